// Now-playing from the desktop's media player: follows a player on the session bus through its
// MPRIS names (org.mpris.MediaPlayer2.*) and turns the title it plays into a radiotext, with the
// same template as the now-playing file. Only asynchronous calls, each bounded by a timeout: a
// player that never answers, or one that leaves the bus mid-way, holds nothing up.
//
// Which player is followed: with a name, only the players whose bus name ends in ".<name>";
// without one, any player. Among those, the followed player is kept while it plays; when it does
// not play (paused, stopped, gone), the first one that plays (in bus-name order) is followed in
// its place; while none plays, the one followed last stays followed, or else the first one.
//
// Players change several properties at once and some say a passing state first (the file name
// as the title until the file's own title is read, Stopped between two tracks): what is sent is
// the state once the players have been quiet for a moment.
#pragma once

#include <QDBusConnection>
#include <QMap>
#include <QObject>
#include <QString>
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
  // The bus name of the player followed now; empty: none.
  QString Followed() const { return followed_; }
  // Outcomes worked out since the start (each may send nothing). For the window tests, which
  // wait for outcomes instead of for a time.
  int Settled() const { return settled_; }

 signals:
  // The followed player plays: the radiotext of its title (sent again when the title or the
  // template changes). A blank title sends nothing.
  void radioTextRead(const QString& text);
  // The followed player no longer plays and nothing else plays in its place: it paused, stopped
  // or left the bus after a title was sent.
  void stopped();
  // No session bus to follow a player on ("no session bus: <reason>"): said once for a source.
  void unavailable(const QString& problem);

 private slots:
  void NameOwnerChanged(const QDBusMessage& message);
  void PropertiesChanged(const QDBusMessage& message);

 private:
  struct Player {
    QString owner;   // the player's unique connection name
    QString status;  // PlaybackStatus; empty until known
    QString title;   // MprisTitle of its Metadata
  };

  bool Matches(const QString& busName) const;
  void Appeared(const QString& busName, const QString& owner);
  void Fetch(const QString& busName);
  void Take(Player& player, const QVariantMap& properties);
  void Decide();
  void Settle();
  // Runs `done` with the reply when the call was answered for the source still followed.
  void Await(const QDBusPendingCall& call, std::function<void(const QDBusMessage&)> done);

  QDBusConnection bus_;
  bool connected_ = false;   // the bus's signals reach the slots
  bool active_ = false;
  int session_ = 0;          // counts the sources: replies of an earlier one are dropped
  QString name_;
  QString pattern_;
  QMap<QString, Player> players_;  // by bus name
  QString followed_;
  QTimer settle_;
  int settled_ = 0;
  bool told_ = false;  // a player's radiotext was sent, and it has not stopped since
  QString lastText_;
};
