// Now-playing from the desktop's media player: follows a player on the session bus through its
// MPRIS names (org.mpris.MediaPlayer2.*) and turns the title it plays into a radiotext, with the
// same template as the now-playing file. Only asynchronous calls, each bounded by a timeout: a
// player that never answers, or one that leaves the bus mid-way, holds nothing up.
//
// Which player is followed: with a name, only the players whose bus name ends in ".<name>";
// without one, any player. A player is a connection to the bus: the names one connection owns
// (a player may take two) are one player, named by the first of them in order. Among those, the
// followed player is kept while it plays; when it does not play (paused, stopped, gone), the
// first one that plays (in name order) is followed in its place; while none plays, the one
// followed last stays followed, or else the first one.
//
// Players change several properties at once and some say a passing state first (the file name
// as the title until the file's own title is read, Stopped between two tracks): what is sent is
// the state once the followed player's PlaybackStatus and Metadata have been quiet for a moment,
// and at the latest kMaxWaitMs after the first change (other players, and other properties, do
// not hold it up). A title that is only the playing file's name, or a track without a title,
// is the file's name without its extension, sent only once the track has played kProvisionalMs
// without a title of its own; a track with neither a title nor a URL counts as stopped.
// "Stopped" is decided on what the followed player says of itself, never on a player whose
// state is not known yet.
//
// When the session bus goes away, that is said once and no player is followed; the bus is
// looked for again every kBusCheckMs, and at once when a source is set.
#pragma once

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <functional>

class QDBusMessage;
class QDBusPendingCall;

namespace skyfon::inputs {

// The radiotext source of a player's Metadata: its "xesam:title" (a string) with its
// "xesam:artist" (a list of strings, or one string) in front as "Artist - Title" when one is
// known, several artists joined by ", ". Control characters become blanks, surrounding blanks go;
// empty when the title is missing, of another type or blank (the artist alone is no title).
// Longer than any radiotext only up to a bound: the rest is never looked at.
QString MprisTitle(const QVariantMap& metadata);

// Whether `name` (after "mpris:") can end a bus name: letters, digits, '_', '-' and '.' between
// elements; empty is fine (any player).
bool IsPlayerName(const QString& name);

}  // namespace skyfon::inputs

class TMprisNowPlaying : public QObject {
  Q_OBJECT

 public:
  // How long a call to the bus or a player may go unanswered before it counts as failed.
  static constexpr int kCallTimeoutMs = 20000;
  // Quiet time after the last change before the outcome is sent.
  static constexpr int kSettleMs = 300;
  // Most time from the first change to its outcome, however often the player changes meanwhile.
  static constexpr int kMaxWaitMs = 800;
  // How long a new track's file name waits for the track's own title.
  static constexpr int kProvisionalMs = 1500;
  // How often the session bus is looked at (gone, or back).
  static constexpr int kBusCheckMs = 1000;

  explicit TMprisNowPlaying(QObject* parent = nullptr);

  // Starts following the player named `name` (see the file comment; empty: the first that
  // plays). `pattern` makes the radiotext of the title as for the now-playing file. The same name
  // again only takes the new pattern, which applies to the title playing now.
  void SetSource(const QString& name, const QString& pattern);
  // Follows nothing any more; says nothing.
  void Stop();

  bool Active() const { return active_; }
  QString Name() const { return name_; }
  // A title of the followed player was sent, and it plays.
  bool Playing() const { return told_; }
  // The followed player is known not to play (paused, stopped, gone, or a track without a title
  // or a file), as last worked out; false while that is not known yet.
  bool Stopped() const { return outcome_ == Outcome::Stopped; }
  // The bus name of the player followed now (the first of its names); empty: none.
  QString Followed() const;
  // Outcomes worked out since the start (each may send nothing; a file's name that waits for
  // its track's title is one too). For the window tests, which
  // wait for outcomes instead of for a time.
  int Settled() const { return settled_; }

 signals:
  // The followed player plays: the radiotext of its title (sent again when the title or the
  // template changes). A blank title sends nothing.
  void radioTextRead(const QString& text);
  // The followed player no longer plays and nothing else plays in its place: it paused, stopped
  // or left the bus after a title was sent.
  void stopped();
  // No session bus to follow a player on ("no session bus: <reason>"), or the bus went away
  // ("the session bus went away"): said once, until a bus is there again.
  void unavailable(const QString& problem);

 private slots:
  void NameOwnerChanged(const QDBusMessage& message);
  void PropertiesChanged(const QDBusMessage& message);

 private:
  struct Player {
    QStringList names;  // the matching bus names its connection owns, in order
    QString status;     // PlaybackStatus; empty until known
    QString title;      // MprisTitle of its Metadata
    QString ownTitle;   // its xesam:title alone
    QString fileName;   // the last part of its xesam:url; empty without one
    QElapsedTimer trackSince;  // since its xesam:url last changed
  };
  enum class Outcome { Unknown, Title, Stopped };

  void Connect();
  void CheckBus();
  void Reset();
  bool Matches(const QString& busName) const;
  void Appeared(const QString& busName, const QString& owner);
  void Fetch(const QString& owner);
  // Whether the properties held the player's PlaybackStatus or Metadata.
  bool Take(Player& player, const QVariantMap& properties);
  // Works out the player to follow; `changed`: the followed player's state changed (the quiet
  // time starts again, up to the longest wait).
  void Decide(bool changed);
  void Settle();
  // The title to send for `player`; empty while a file's name waits for the track's own title
  // (then `waitMs` is how much longer) or when there is none (`none`).
  QString TitleOf(const Player& player, int* waitMs, bool* none) const;
  // Runs `done` with the reply when the call was answered for the source still followed, and
  // `failed` (when given) when it was not answered or answered with an error.
  void Await(const QDBusPendingCall& call, std::function<void(const QDBusMessage&)> done,
             std::function<void()> failed = {});

  QDBusConnection bus_;
  QString busConnection_;    // the name of bus_ among this program's connections
  int busConnections_ = 0;   // connections made so far
  bool saidUnavailable_ = false;
  bool active_ = false;
  int session_ = 0;          // counts the sources and buses: replies for earlier ones are dropped
  int pending_ = 0;          // lookups of the players on the bus not answered yet
  QString name_;
  QString pattern_;
  QMap<QString, Player> players_;  // by unique connection name
  QString followed_;               // a key of players_; empty: none
  QTimer settle_;
  QElapsedTimer firstChange_;      // since the first change the pending outcome waits on
  QTimer busCheck_;
  int settled_ = 0;
  Outcome outcome_ = Outcome::Unknown;
  bool told_ = false;  // a player's radiotext was sent, and it has not stopped since
  QString lastText_;
};
