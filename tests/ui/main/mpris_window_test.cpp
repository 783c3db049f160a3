// The window following a media player (offscreen, simulated card): players of our own on a
// session bus of this test's own, which answer for their properties whatever a case puts there
// (odd types too), or never, and leave the bus mid-way. What the window shows and stores, which
// player it follows, and what a pause or a stop does to the RT.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QCoreApplication>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <sys/prctl.h>

#include <csignal>
#include <memory>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "tests/ui/main/window_fixture.hpp"
#include "ui/inputs/mpris_now_playing.hpp"
#include "ui/main/qt_text.hpp"
#include "ui/widgets/TVrStrEdit.hpp"

// Texts in failure messages as text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace skyfon::window_test {
namespace {

const QString kPlayerPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr int kBoundMs = 60000;

QVariantMap Song(const QString& title, const QStringList& artists = {}) {
  QVariantMap metadata{{QStringLiteral("xesam:title"), title}};
  if (!artists.isEmpty()) metadata[QStringLiteral("xesam:artist")] = artists;
  return metadata;
}

// A media player as the window sees one: the name org.mpris.MediaPlayer2.<name> on a connection
// of its own, its player properties answered to Get and GetAll (when it holds its answers, only
// once Release() lets them go) and each change said with PropertiesChanged.
class FakePlayer : public QDBusVirtualObject {
 public:
  FakePlayer(const QString& name, const QString& status, const QVariant& metadata,
             bool hold = false)
      : connection_(QStringLiteral("fake-player-") + name),
        properties_{{QStringLiteral("PlaybackStatus"), status}, {QStringLiteral("Metadata"), metadata}},
        hold_(hold) {
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection_);
    registered_ = bus.registerVirtualObject(kPlayerPath, this) &&
                  bus.registerService(QStringLiteral("org.mpris.MediaPlayer2.") + name);
  }
  ~FakePlayer() override { Vanish(); }
  FakePlayer(const FakePlayer&) = delete;
  FakePlayer& operator=(const FakePlayer&) = delete;

  bool Registered() const { return registered_; }
  int Asked() const { return asked_; }

  void Change(const QVariantMap& changed) {
    for (auto it = changed.begin(); it != changed.end(); ++it) properties_[it.key()] = it.value();
    QDBusMessage signal =
        QDBusMessage::createSignal(kPlayerPath, kProperties, QStringLiteral("PropertiesChanged"));
    signal << kPlayerInterface << changed << QStringList();
    QDBusConnection(connection_).send(signal);
  }
  void Play(const QVariant& metadata) {
    Change({{QStringLiteral("Metadata"), metadata}, {QStringLiteral("PlaybackStatus"), QStringLiteral("Playing")}});
  }
  void Status(const QString& status) { Change({{QStringLiteral("PlaybackStatus"), status}}); }
  // Ends as a player that quits: its connection closes without giving its name up first.
  void Vanish() {
    if (gone_) return;
    gone_ = true;
    QDBusConnection::disconnectFromBus(connection_);
  }

  QString introspect(const QString&) const override { return {}; }
  bool Answer(const QDBusMessage& message, const QDBusConnection& connection) {
    if (message.member() == QLatin1String("GetAll")) {
      return connection.send(message.createReply(QVariant::fromValue(properties_)));
    }
    if (message.member() == QLatin1String("Get") && message.arguments().size() == 2) {
      const QVariant value = properties_.value(message.arguments().at(1).toString());
      return connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
    }
    return false;
  }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != kProperties) return false;
    ++asked_;
    if (hold_) {
      held_.push_back(message);
      return true;
    }
    return Answer(message, connection);
  }
  // Answers what was held back, and from now on at once.
  void Release() {
    hold_ = false;
    for (const QDBusMessage& message : std::exchange(held_, {})) Answer(message, QDBusConnection(connection_));
  }

 private:
  QString connection_;
  QVariantMap properties_;
  bool hold_ = false;
  std::vector<QDBusMessage> held_;
  bool registered_ = false;
  bool gone_ = false;
  int asked_ = 0;
};

// The session bus of this test program: a bus daemon of its own, started before anything in the
// program looks for a session bus, and ended with the program (also when the program dies).
class PrivateBus {
 public:
  PrivateBus() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
      problem_ = "dbus-daemon is not installed (Debian package dbus-daemon): these tests need a "
                 "session bus of their own";
      return;
    }
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    process_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
    process_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                            QStringLiteral("--print-address=1")});
    QByteArray address;
    while (!address.contains('\n') && process_.waitForReadyRead(kBoundMs)) {
      address += process_.readAllStandardOutput();
    }
    if (!address.contains('\n')) {
      problem_ = "dbus-daemon printed no bus address: " + process_.readAllStandardError().toStdString();
      return;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.trimmed());
    if (!QDBusConnection::sessionBus().isConnected()) problem_ = "the test's session bus cannot be reached";
  }
  ~PrivateBus() {
    process_.kill();
    process_.waitForFinished(kBoundMs);
  }
  const std::string& Problem() const { return problem_; }

 private:
  QProcess process_;
  std::string problem_;
};

class PlayerWindow : public WindowTest {
 protected:
  void SetUp() override {
    static PrivateBus bus;
    ASSERT_TRUE(bus.Problem().empty()) << bus.Problem();
  }

  // The window, active, with the RT "Stored RT" and its choice for a stopped player.
  TfoMain& Start(const char* whenStopped = "keep") {
    Seed("RT", "Stored RT");
    TfoMain& w = CreateAndActivate();
    EXPECT_EQ(w.SetNowPlayingWhenStopped(QString::fromLatin1(whenStopped)), std::nullopt);
    player_ = w.findChild<TMprisNowPlaying*>();
    EXPECT_NE(player_, nullptr);
    texts_ = std::make_unique<QSignalSpy>(player_, &TMprisNowPlaying::radioTextRead);
    stops_ = std::make_unique<QSignalSpy>(player_, &TMprisNowPlaying::stopped);
    return w;
  }
  // Waits for the player's radiotext `text`; the texts sent since the last wait.
  QStringList AwaitText(const QString& text) {
    QElapsedTimer bound;
    bound.start();
    auto seen = [this, &text] {
      for (const QList<QVariant>& args : *texts_) {
        if (args.at(0).toString() == text) return true;
      }
      return false;
    };
    while (!seen() && bound.elapsed() < kBoundMs) texts_->wait(kBoundMs);
    return TakeTexts();
  }
  // The texts sent since the last look.
  QStringList TakeTexts() {
    QStringList all;
    for (const QList<QVariant>& args : *texts_) all << args.at(0).toString();
    texts_->clear();
    return all;
  }
  bool AwaitStop() {
    const bool stopped = !stops_->isEmpty() || stops_->wait(kBoundMs);
    stops_->clear();
    return stopped;
  }
  QString Rt() { return Window().VrStrEdit2->text(); }
  bool StatusHas(const QString& line) { return Window().StatusLines().contains(line); }

  TMprisNowPlaying* player_ = nullptr;
  std::unique_ptr<QSignalSpy> texts_;
  std::unique_ptr<QSignalSpy> stops_;
};

// A named player: its title (with its artist) becomes the RT, through the template; another
// player that plays is never followed; a pause and a stop keep the title or go back to the RT
// from before the player, as the setting says.
class PlayerStop : public PlayerWindow, public ::testing::WithParamInterface<const char*> {};

TEST_P(PlayerStop, NamedPlayersTitleIsTheRadiotextAndAPauseKeepsItOrGoesBack) {
  const bool keep = QLatin1String(GetParam()) == QLatin1String("keep");
  TfoMain& w = Start(GetParam());
  EXPECT_EQ(Stored("NowPlayingWhenStopped"), GetParam());
  FakePlayer other(QStringLiteral("other"), QStringLiteral("Playing"), Song(QStringLiteral("Elsewhere")));
  FakePlayer test(QStringLiteral("test"), QStringLiteral("Paused"), Song(QStringLiteral("Waiting")));
  ASSERT_TRUE(other.Registered() && test.Registered());

  ASSERT_EQ(w.SetNowPlayingFile(QStringLiteral("mpris:test")), std::nullopt);
  EXPECT_EQ(Stored("NowPlayingFile"), "mpris:test");
  EXPECT_TRUE(StatusHas(QStringLiteral("now_playing=mpris:test")));
  test.Play(Song(QStringLiteral("Song"), {QStringLiteral("Artist")}));
  EXPECT_EQ(AwaitText(QStringLiteral("Artist - Song")), QStringList{QStringLiteral("Artist - Song")});
  EXPECT_EQ(Rt(), QStringLiteral("Artist - Song"));
  EXPECT_EQ(Stored("RT"), "Artist - Song");
  EXPECT_TRUE(w.LiveUpdatePending());  // on its way to the encoder
  EXPECT_TRUE(StatusHas(QStringLiteral("now_playing_player=org.mpris.MediaPlayer2.test")));

  ASSERT_EQ(w.SetNowPlayingTemplate(QStringLiteral("On air: %s")), std::nullopt);
  EXPECT_EQ(AwaitText(QStringLiteral("On air: Artist - Song")),
            QStringList{QStringLiteral("On air: Artist - Song")});

  const QString afterStop = keep ? QStringLiteral("On air: Artist - Song") : QStringLiteral("Stored RT");
  test.Status(QStringLiteral("Paused"));
  ASSERT_TRUE(AwaitStop());
  EXPECT_EQ(Rt(), afterStop);
  EXPECT_EQ(QString::fromStdString(Stored("RT")), afterStop);

  test.Play(Song(QStringLiteral("Next")));
  EXPECT_EQ(AwaitText(QStringLiteral("On air: Next")), QStringList{QStringLiteral("On air: Next")});
  EXPECT_EQ(Rt(), QStringLiteral("On air: Next"));
  test.Status(QStringLiteral("Stopped"));
  ASSERT_TRUE(AwaitStop());
  EXPECT_EQ(Rt(), keep ? QStringLiteral("On air: Next") : QStringLiteral("Stored RT"));
  EXPECT_TRUE(reports_.empty());
}

INSTANTIATE_TEST_SUITE_P(Window, PlayerStop, ::testing::Values("keep", "stored"));

// Without a name: the first player that plays is followed while it plays, even when another
// starts too; when it pauses, the one that plays then.
TEST_F(PlayerWindow, WithoutANameTheFirstPlayerThatPlaysIsFollowedUntilItPauses) {
  TfoMain& w = Start();
  // "other" comes first by name: only the order of playing may decide.
  FakePlayer first(QStringLiteral("test"), QStringLiteral("Stopped"), Song(QStringLiteral("waits")));
  FakePlayer second(QStringLiteral("other"), QStringLiteral("Paused"), Song(QStringLiteral("waits")));
  ASSERT_TRUE(first.Registered() && second.Registered());
  ASSERT_EQ(w.SetNowPlayingFile(QStringLiteral("mpris:")), std::nullopt);
  EXPECT_EQ(Stored("NowPlayingFile"), "mpris:");

  first.Play(Song(QStringLiteral("First one")));
  EXPECT_EQ(AwaitText(QStringLiteral("First one")), QStringList{QStringLiteral("First one")});
  EXPECT_TRUE(StatusHas(QStringLiteral("now_playing_player=org.mpris.MediaPlayer2.test")));
  // The second starts as well: the first stays followed (its next title is the next RT).
  second.Play(Song(QStringLiteral("Second one")));
  first.Play(Song(QStringLiteral("First two")));
  EXPECT_EQ(AwaitText(QStringLiteral("First two")), QStringList{QStringLiteral("First two")});
  // The first pauses: the second, which plays, takes over.
  first.Status(QStringLiteral("Paused"));
  EXPECT_EQ(AwaitText(QStringLiteral("Second one")), QStringList{QStringLiteral("Second one")});
  EXPECT_TRUE(StatusHas(QStringLiteral("now_playing_player=org.mpris.MediaPlayer2.other")));
  first.Play(Song(QStringLiteral("First three")));
  second.Play(Song(QStringLiteral("Second two")));
  EXPECT_EQ(AwaitText(QStringLiteral("Second two")), QStringList{QStringLiteral("Second two")});
  EXPECT_EQ(Rt(), QStringLiteral("Second two"));
}

// A player that holds its answer back holds neither the window nor the other players up, and is
// followed once it has answered; one that leaves the bus while it plays gives the RT back (when
// the setting says so).
TEST_F(PlayerWindow, APlayerThatAnswersLateOrVanishesHoldsNothingUp) {
  TfoMain& w = Start("stored");
  FakePlayer slow(QStringLiteral("slow"), QStringLiteral("Playing"), Song(QStringLiteral("Slow Song")),
                  /*hold=*/true);
  ASSERT_TRUE(slow.Registered());
  ASSERT_EQ(w.SetNowPlayingFile(QStringLiteral("mpris:")), std::nullopt);
  FakePlayer test(QStringLiteral("test"), QStringLiteral("Playing"), Song(QStringLiteral("Song")));
  ASSERT_TRUE(test.Registered());
  EXPECT_EQ(AwaitText(QStringLiteral("Song")), QStringList{QStringLiteral("Song")});
  ASSERT_TRUE(QTest::qWaitFor([&slow] { return slow.Asked() >= 1; }, kBoundMs));

  // The slow one answers now that it plays too; the one followed plays on, until it quits.
  slow.Release();
  test.Vanish();
  EXPECT_EQ(AwaitText(QStringLiteral("Slow Song")), QStringList{QStringLiteral("Slow Song")});
  stops_->clear();
  slow.Vanish();
  ASSERT_TRUE(AwaitStop());
  EXPECT_EQ(Rt(), QStringLiteral("Stored RT"));
  EXPECT_EQ(Stored("RT"), "Stored RT");
  EXPECT_TRUE(reports_.empty());
}

// What odd metadata makes, each case after the title "Before": the case's radiotext, or nothing
// (the RT stays "Before").
struct MetadataCase {
  const char* name;
  QVariant metadata;
  std::optional<QString> want;
};

TEST_F(PlayerWindow, OddMetadataGivesACleanRadiotextOrLeavesTheRtAlone) {
  const MetadataCase cases[] = {
      {"title not a string", QVariantMap{{QStringLiteral("xesam:title"), 42}}, std::nullopt},
      {"title a list", QVariantMap{{QStringLiteral("xesam:title"), QStringList{QStringLiteral("A")}}},
       std::nullopt},
      {"no title, an artist", QVariantMap{{QStringLiteral("xesam:artist"), QStringList{QStringLiteral("Band")}}},
       std::nullopt},
      {"metadata no dictionary", QStringLiteral("Song"), std::nullopt},
      {"title of blanks", Song(QStringLiteral(" \t \u00A0 ")), std::nullopt},
      {"control characters", Song(QStringLiteral("\x01Un\tdeux\ntrois\x7F")),
       QStringLiteral("Un deux trois")},
      {"overlong title", Song(QString(5000, QLatin1Char('L'))), QString(64, QLatin1Char('L'))},
      {"one artist as a string",
       QVariantMap{{QStringLiteral("xesam:title"), QStringLiteral("Song")},
                   {QStringLiteral("xesam:artist"), QStringLiteral("Solo")}},
       QStringLiteral("Solo - Song")},
      {"artists, one blank",
       Song(QStringLiteral("Song"), {QStringLiteral("A"), QStringLiteral("  "), QStringLiteral("B\tC")}),
       QStringLiteral("A, B C - Song")},
      {"artist not a string",
       QVariantMap{{QStringLiteral("xesam:title"), QStringLiteral("Song")}, {QStringLiteral("xesam:artist"), 7}},
       QStringLiteral("Song")},
  };
  TfoMain& w = Start();
  FakePlayer test(QStringLiteral("test"), QStringLiteral("Playing"), Song(QStringLiteral("Before")));
  ASSERT_TRUE(test.Registered());
  ASSERT_EQ(w.SetNowPlayingFile(QStringLiteral("mpris:test")), std::nullopt);
  ASSERT_EQ(AwaitText(QStringLiteral("Before")), QStringList{QStringLiteral("Before")});
  for (const MetadataCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int settled = player_->Settled();
    test.Play(c.metadata);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player_->Settled() > settled; }, kBoundMs));
    // Sent when the outcome was worked out, or never.
    EXPECT_EQ(TakeTexts(), c.want ? QStringList{*c.want} : QStringList{});
    EXPECT_EQ(Rt(), c.want.value_or(QStringLiteral("Before")));
    EXPECT_EQ(QString::fromStdString(Stored("RT")), c.want.value_or(QStringLiteral("Before")));
    if (!c.want) continue;
    test.Play(Song(QStringLiteral("Before")));
    ASSERT_EQ(AwaitText(QStringLiteral("Before")), QStringList{QStringLiteral("Before")});
  }
  EXPECT_TRUE(reports_.empty());
}

// A player's titles as they reach the card: what its character set lacks never as '?' but as the
// nearest letter or not at all, the separators tidied; a title with nothing the card carries
// leaves the RT on air as it is.
TEST_F(PlayerWindow, TitlesReachTheCardWithoutQuestionMarks) {
  const struct {
    const char* name;
    QVariantMap metadata;
    std::optional<std::string> onAir;  // the RT's bytes on the card; nullopt: no RT sent
  } cases[] = {
      {"CJK artist", Song(QStringLiteral("Merry Christmas"), {QStringLiteral("\u5742\u672C\u9F8D\u4E00")}),
       "Merry Christmas"},
      {"one of two artists, an emoji",
       Song(QStringLiteral("Sunflower \U0001F33B"),
            {QStringLiteral("Post Malone"), QStringLiteral("\u5B87\u591A\u7530\u30D2\u30AB\u30EB")}),
       "Post Malone - Sunflower"},
      {"letters without their marks", Song(QStringLiteral("\u0141\u00F3d\u017A"), {QStringLiteral("\u0110or\u0111e")}),
       "Dorde - L\xF3" "dz"},
      {"accents, euro and oe kept", Song(QStringLiteral("Caf\u00E9 \u20AC \u0153uvre")), "Caf\xE9 \x80 \x9Cuvre"},
      {"nothing the card carries",
       Song(QStringLiteral("\u6226\u5834 \u266A"), {QStringLiteral("\u5742\u672C\u9F8D\u4E00")}), std::nullopt},
  };
  TfoMain& w = Start();
  FakePlayer test(QStringLiteral("test"), QStringLiteral("Playing"), Song(QStringLiteral("Before")));
  ASSERT_TRUE(test.Registered());
  ASSERT_EQ(w.SetNowPlayingFile(QStringLiteral("mpris:test")), std::nullopt);
  ASSERT_EQ(AwaitText(QStringLiteral("Before")), QStringList{QStringLiteral("Before")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    while (w.LiveUpdatePending()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ForgetCalls();
    const QString before = Rt();
    const int settled = player_->Settled();
    test.Play(c.metadata);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player_->Settled() > settled; }, kBoundMs));
    while (w.LiveUpdatePending()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const std::optional<std::string> rt = RtOnAir(Calls());
    EXPECT_EQ(rt, c.onAir);
    if (rt) {
      EXPECT_EQ(rt->find('?'), std::string::npos) << *rt;
    }
    EXPECT_EQ(skyfon::text::ToEncoder(Rt()), c.onAir.value_or(skyfon::text::ToEncoder(before)));
  }
  EXPECT_TRUE(reports_.empty());
}

// A source that names no player is refused and changes nothing.
TEST_F(PlayerWindow, ABadPlayerNameOrChoiceIsRefused) {
  TfoMain& w = Start();
  for (const char* bad : {"mpris:a b", "mpris:.test", "mpris:te/st", "mpris:test."}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(w.SetNowPlayingFile(QString::fromLatin1(bad)), std::nullopt);
  }
  EXPECT_NE(w.SetNowPlayingWhenStopped(QStringLiteral("forget")), std::nullopt);
  EXPECT_EQ(Stored("NowPlayingFile"), "empty");
  EXPECT_EQ(Stored("NowPlayingWhenStopped"), "keep");
  EXPECT_TRUE(StatusHas(QStringLiteral("now_playing=")));
}

}  // namespace
}  // namespace skyfon::window_test
