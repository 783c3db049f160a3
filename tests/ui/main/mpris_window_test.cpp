// The window following a media player (offscreen, simulated card): players of our own on a
// session bus of this test's own, which answer for their properties whatever a case puts there
// (odd types too), or never, and leave the bus mid-way. What the window shows and stores, which
// player it follows, and what a pause or a stop does to the RT.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QCoreApplication>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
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
  // One more name on the same connection (as a player that takes two), or one given up.
  bool AddName(const QString& name) {
    return QDBusConnection(connection_).registerService(QStringLiteral("org.mpris.MediaPlayer2.") + name);
  }
  bool DropName(const QString& name) {
    return QDBusConnection(connection_).unregisterService(QStringLiteral("org.mpris.MediaPlayer2.") + name);
  }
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

// The session bus of this test program: a bus daemon of its own at a socket of its own, started
// before anything in the program looks for a session bus, and ended with the program (also when
// the program dies). A case may end it and start another at the same address.
class PrivateBus {
 public:
  PrivateBus() {
    daemon_ = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon_.isEmpty()) {
      problem_ = "dbus-daemon is not installed (Debian package dbus-daemon): these tests need a "
                 "session bus of their own";
      return;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir_.filePath(QStringLiteral("bus"))).toUtf8());
    Start();
    if (problem_.empty() && !QDBusConnection::sessionBus().isConnected()) {
      problem_ = "the test's session bus cannot be reached";
    }
  }
  ~PrivateBus() { End(); }
  const std::string& Problem() const { return problem_; }

  void Start() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    process_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
    process_.start(daemon_, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                             QStringLiteral("--print-address=1"),
                             QStringLiteral("--address=unix:path=") + dir_.filePath(QStringLiteral("bus"))});
    QByteArray address;
    while (!address.contains('\n') && process_.waitForReadyRead(kBoundMs)) {
      address += process_.readAllStandardOutput();
    }
    if (!address.contains('\n')) {
      problem_ = "dbus-daemon printed no bus address: " + process_.readAllStandardError().toStdString();
    }
  }
  // Ends the bus as a crash would.
  void End() {
    process_.kill();
    process_.waitForFinished(kBoundMs);
    QFile::remove(dir_.filePath(QStringLiteral("bus")));
  }

 private:
  QTemporaryDir dir_;
  QString daemon_;
  QProcess process_;
  std::string problem_;
};

PrivateBus& TheBus() {
  static PrivateBus bus;
  return bus;
}

class PlayerWindow : public WindowTest {
 protected:
  void SetUp() override { ASSERT_TRUE(TheBus().Problem().empty()) << TheBus().Problem(); }

  // The window, active, with the RT "Stored RT" and its choice for a stopped player.
  TfoMain& Start(const char* whenStopped = "keep") {
    Seed("RT", "Stored RT");
    TfoMain& w = CreateAndActivate();
    EXPECT_EQ(w.SetNowPlayingWhenStopped(QString::fromLatin1(whenStopped)), std::nullopt);
    Watch();
    OnAir();  // what the start sent
    return w;
  }
  // A new window in place of the one there (as after a restart), active.
  TfoMain& Restart() {
    Create();
    TfoMain& w = CreateAndActivate();
    Watch();
    OnAir();
    return w;
  }
  void Watch() {
    player_ = Window().findChild<TMprisNowPlaying*>();
    EXPECT_NE(player_, nullptr);
    texts_ = std::make_unique<QSignalSpy>(player_, &TMprisNowPlaying::radioTextRead);
    stops_ = std::make_unique<QSignalSpy>(player_, &TMprisNowPlaying::stopped);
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
  // Waits until the window has sent what it had for the card; the radiotexts that went on air
  // since the last look, as the card's trace holds them.
  QStringList OnAir() {
    QElapsedTimer bound;
    bound.start();
    while (Window().LiveUpdatePending() && bound.elapsed() < kBoundMs) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    QStringList texts;
    QByteArray rt2005(64, '\0');
    auto bytes = [](const std::string& line, std::size_t from) {
      QByteArray out;
      for (const QByteArray& hex : QByteArray::fromStdString(line.substr(from)).split(' ')) {
        if (!hex.isEmpty()) out += static_cast<char>(hex.toUInt(nullptr, 16));
      }
      return out;
    };
    for (const std::string& call : Calls()) {
      if (call.rfind("i2c AC 00 52 54 01 ", 0) == 0) {  // one RT command
        const QByteArray text = bytes(call, 19);
        texts << QString::fromLatin1(text.left(text.size() - 1));
      } else if (call.rfind("i2c A0 01 ", 0) == 0 || call.rfind("i2c A0 02 ", 0) == 0) {
        // One of the 64 RT positions; the text is whole with the last one written.
        const QByteArray write = bytes(call, 7);  // bank, position, character
        const int at = (write.at(0) - 1) * 32 + write.at(1);
        rt2005[at] = write.at(2);
        if (at == 63) texts << QString::fromLatin1(rt2005.left(rt2005.indexOf('\0') < 0 ? 64 : rt2005.indexOf('\0')));
      }
    }
    ForgetCalls();
    return texts;
  }
  static QString SettingsFile() {
    return QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/Velmora/Skyfon ULTRA.ini");
  }
  static QByteArray FileContent(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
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
  EXPECT_EQ(Stored("RT"), "Stored RT");  // a title is no station's RT
  EXPECT_TRUE(w.LiveUpdatePending());  // on its way to the encoder
  EXPECT_TRUE(StatusHas(QStringLiteral("now_playing_player=org.mpris.MediaPlayer2.test")));

  ASSERT_EQ(w.SetNowPlayingTemplate(QStringLiteral("On air: %s")), std::nullopt);
  EXPECT_EQ(AwaitText(QStringLiteral("On air: Artist - Song")),
            QStringList{QStringLiteral("On air: Artist - Song")});

  const QString afterStop = keep ? QStringLiteral("On air: Artist - Song") : QStringLiteral("Stored RT");
  test.Status(QStringLiteral("Paused"));
  ASSERT_TRUE(AwaitStop());
  EXPECT_EQ(Rt(), afterStop);
  EXPECT_EQ(Stored("RT"), "Stored RT");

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
    EXPECT_EQ(Stored("RT"), "Stored RT");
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

// Titles go on air and into the field, but the settings keep the station's RT: the settings
// file is not written for a title. A restart during a song comes back with the station's RT,
// which a stop then puts on air again.
TEST_F(PlayerWindow, TitlesNeverReplaceTheStationsRtInTheStore) {
  TfoMain& w = Start("stored");
  FakePlayer test(QStringLiteral("test"), QStringLiteral("Playing"), Song(QStringLiteral("Song One")));
  ASSERT_TRUE(test.Registered());
  ASSERT_EQ(w.SetNowPlayingFile(QStringLiteral("mpris:test")), std::nullopt);
  ASSERT_EQ(AwaitText(QStringLiteral("Song One")), QStringList{QStringLiteral("Song One")});
  EXPECT_EQ(OnAir(), QStringList{QStringLiteral("Song One")});
  const QByteArray content = FileContent(SettingsFile());
  const QDateTime modified = QFileInfo(SettingsFile()).lastModified();
  ASSERT_TRUE(content.contains("RT=Stored RT")) << content.toStdString();
  TakeWrites();

  test.Play(Song(QStringLiteral("Song Two")));
  ASSERT_EQ(AwaitText(QStringLiteral("Song Two")), QStringList{QStringLiteral("Song Two")});
  EXPECT_EQ(OnAir(), QStringList{QStringLiteral("Song Two")});
  EXPECT_EQ(Rt(), QStringLiteral("Song Two"));
  EXPECT_TRUE(TakeWrites().empty());
  EXPECT_EQ(FileContent(SettingsFile()), content);
  EXPECT_EQ(QFileInfo(SettingsFile()).lastModified(), modified);

  // Restarted during the song: the station's RT first, then the song, and the station's RT
  // again when the player stops.
  Restart();
  EXPECT_EQ(Rt(), QStringLiteral("Stored RT"));
  TakeWrites();  // what a start writes
  ASSERT_EQ(AwaitText(QStringLiteral("Song Two")), QStringList{QStringLiteral("Song Two")});
  EXPECT_EQ(OnAir(), QStringList{QStringLiteral("Song Two")});
  test.Status(QStringLiteral("Stopped"));
  ASSERT_TRUE(AwaitStop());
  EXPECT_EQ(OnAir(), QStringList{QStringLiteral("Stored RT")});
  EXPECT_EQ(Stored("RT"), "Stored RT");
  EXPECT_TRUE(TakeWrites().empty());
  EXPECT_EQ(FileContent(SettingsFile()), content);

  // What the station sets is its RT: stored, and what a stop gives back.
  ASSERT_EQ(Window().SetNowPlayingWhenStopped(QStringLiteral("stored")), std::nullopt);
  test.Play(Song(QStringLiteral("Song Three")));
  ASSERT_EQ(AwaitText(QStringLiteral("Song Three")), QStringList{QStringLiteral("Song Three")});
  Window().VrStrEdit2->setText(QStringLiteral("Typed RT"));
  EXPECT_EQ(Stored("RT"), "Typed RT");
  test.Play(Song(QStringLiteral("Song Four")));
  ASSERT_EQ(AwaitText(QStringLiteral("Song Four")), QStringList{QStringLiteral("Song Four")});
  test.Status(QStringLiteral("Paused"));
  ASSERT_TRUE(AwaitStop());
  EXPECT_EQ(Rt(), QStringLiteral("Typed RT"));
  EXPECT_EQ(Stored("RT"), "Typed RT");
  EXPECT_TRUE(reports_.empty());
}

// A busy bus does not hold the title back: the followed player's new title goes out while the
// storm goes on (only the followed player's state and metadata count, and those at most up to
// the longest wait from their first change).
struct StormCase {
  const char* name;
  bool followed;       // the followed player storms, else a second, paused one
  QVariantMap change;  // said every 50 ms, far more often than the quiet time
};

TEST_F(PlayerWindow, AStormOfChangesNeverHoldsTheTitleBack) {
  const StormCase cases[] = {
      {"another player's volume", false, {{QStringLiteral("Volume"), 0.5}}},
      {"another player's title", false, {{QStringLiteral("Metadata"), Song(QStringLiteral("Elsewhere"))}}},
      {"the followed player's volume", true, {{QStringLiteral("Volume"), 0.5}}},
      {"the followed player's title said again", true, {}},
  };
  TfoMain& w = Start();
  FakePlayer test(QStringLiteral("test"), QStringLiteral("Playing"), Song(QStringLiteral("Before")));
  FakePlayer other(QStringLiteral("other"), QStringLiteral("Paused"), Song(QStringLiteral("Elsewhere")));
  ASSERT_TRUE(test.Registered() && other.Registered());
  ASSERT_EQ(w.SetNowPlayingFile(QStringLiteral("mpris:")), std::nullopt);
  ASSERT_EQ(AwaitText(QStringLiteral("Before")), QStringList{QStringLiteral("Before")});
  int n = 0;
  for (const StormCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QString title = QStringLiteral("New %1").arg(++n);
    FakePlayer& stormer = c.followed ? test : other;
    const QVariantMap change = c.change.isEmpty()
                                   ? QVariantMap{{QStringLiteral("Metadata"), Song(title)}}
                                   : c.change;
    QTimer storm;
    storm.setInterval(50);
    int said = 0;
    QObject::connect(&storm, &QTimer::timeout, [&stormer, &change, &said] {
      stormer.Change(change);
      ++said;
    });
    storm.start();
    test.Play(Song(title));
    EXPECT_EQ(AwaitText(title), QStringList{title});
    storm.stop();
    // The storm's own changes as the clock (a loaded machine slows both alike): about 20 fit in
    // the longest wait; a title that waits for a quiet bus comes after hundreds, if ever.
    EXPECT_LT(said, 100) << "the title came only after " << said << " changes of the storm";
    EXPECT_TRUE(StatusHas(QStringLiteral("now_playing_player=org.mpris.MediaPlayer2.test")));
  }
}

// A title that is the playing file's name is a passing state while the track is new: the
// track's own title replaces it before it is ever sent, however late that comes within
// kProvisionalMs. A file's name that stays, or a track with only a URL, goes out as the name
// without its extension; a track with neither a title nor a URL counts as stopped.
TEST_F(PlayerWindow, AFilesNameWaitsForTheTracksTitleAndATrackWithoutATitleIsItsName) {
  TfoMain& w = Start("stored");
  auto track = [](const QString& title, const QString& url) {
    QVariantMap metadata;
    if (!title.isEmpty()) metadata[QStringLiteral("xesam:title")] = title;
    if (!url.isEmpty()) metadata[QStringLiteral("xesam:url")] = url;
    return metadata;
  };
  FakePlayer test(QStringLiteral("test"), QStringLiteral("Playing"), Song(QStringLiteral("Before")));
  ASSERT_TRUE(test.Registered());
  ASSERT_EQ(w.SetNowPlayingFile(QStringLiteral("mpris:test")), std::nullopt);
  ASSERT_EQ(AwaitText(QStringLiteral("Before")), QStringList{QStringLiteral("Before")});
  EXPECT_EQ(OnAir(), QStringList{QStringLiteral("Before")});

  // The name first, the title after the quiet time has passed.
  int settled = player_->Settled();
  test.Play(track(QStringLiteral("song2.ogg"), QStringLiteral("file:///music/song2.ogg")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return player_->Settled() > settled; }, kBoundMs));
  EXPECT_EQ(TakeTexts(), QStringList{});
  test.Play(track(QStringLiteral("Tagged Title"), QStringLiteral("file:///music/song2.ogg")));
  EXPECT_EQ(AwaitText(QStringLiteral("Tagged Title")), QStringList{QStringLiteral("Tagged Title")});
  EXPECT_EQ(OnAir(), QStringList{QStringLiteral("Tagged Title")});

  // A name that stays; a URL alone (a path, or a URL with escapes).
  test.Play(track(QStringLiteral("untagged.flac"), QStringLiteral("/music/untagged.flac")));
  EXPECT_EQ(AwaitText(QStringLiteral("untagged")), QStringList{QStringLiteral("untagged")});
  EXPECT_EQ(OnAir(), QStringList{QStringLiteral("untagged")});
  test.Play(track({}, QStringLiteral("file:///music/No%20Tags.v2.ogg")));
  EXPECT_EQ(AwaitText(QStringLiteral("No Tags.v2")), QStringList{QStringLiteral("No Tags.v2")});
  EXPECT_EQ(OnAir(), QStringList{QStringLiteral("No Tags.v2")});

  // Nothing to show: as a stop, which gives the station's RT back.
  test.Play(track({}, {}));
  ASSERT_TRUE(AwaitStop());
  EXPECT_EQ(OnAir(), QStringList{QStringLiteral("Stored RT")});
  EXPECT_TRUE(reports_.empty());
}

// The session bus goes away: said once, no player followed, the title given back as for a
// stop; a bus there again is found (by looking again, and when the source is set again).
TEST_F(PlayerWindow, ALostSessionBusIsSaidOnceAndABusThatIsBackIsFollowed) {
  TfoMain& w = Start("stored");
  QSignalSpy said(player_, &TMprisNowPlaying::unavailable);
  auto test = std::make_unique<FakePlayer>(QStringLiteral("test"), QStringLiteral("Playing"),
                                           Song(QStringLiteral("Before")));
  ASSERT_TRUE(test->Registered());
  ASSERT_EQ(w.SetNowPlayingFile(QStringLiteral("mpris:")), std::nullopt);
  ASSERT_EQ(AwaitText(QStringLiteral("Before")), QStringList{QStringLiteral("Before")});
  EXPECT_TRUE(StatusHas(QStringLiteral("now_playing_player=org.mpris.MediaPlayer2.test")));
  EXPECT_EQ(OnAir(), QStringList{QStringLiteral("Before")});

  TheBus().End();
  ASSERT_TRUE(AwaitStop());
  ASSERT_EQ(said.count(), 1);
  EXPECT_EQ(said.at(0).at(0).toString(), QStringLiteral("the session bus went away"));
  EXPECT_TRUE(StatusHas(QStringLiteral("now_playing_player=")));
  EXPECT_TRUE(StatusHas(QStringLiteral("now_playing=mpris:")));
  EXPECT_EQ(OnAir(), QStringList{QStringLiteral("Stored RT")});
  test.reset();

  TheBus().Start();
  ASSERT_TRUE(TheBus().Problem().empty()) << TheBus().Problem();
  FakePlayer back(QStringLiteral("back"), QStringLiteral("Playing"), Song(QStringLiteral("On a new bus")));
  ASSERT_TRUE(back.Registered());
  EXPECT_EQ(AwaitText(QStringLiteral("On a new bus")), QStringList{QStringLiteral("On a new bus")});
  EXPECT_TRUE(StatusHas(QStringLiteral("now_playing_player=org.mpris.MediaPlayer2.back")));
  EXPECT_EQ(said.count(), 1);

  // Once more, with the source set again at once.
  TheBus().End();
  ASSERT_TRUE(AwaitStop());
  TheBus().Start();
  FakePlayer again(QStringLiteral("again"), QStringLiteral("Playing"), Song(QStringLiteral("Set again")));
  ASSERT_TRUE(again.Registered());
  ASSERT_EQ(w.SetNowPlayingFile(QStringLiteral("mpris:again")), std::nullopt);
  EXPECT_EQ(AwaitText(QStringLiteral("Set again")), QStringList{QStringLiteral("Set again")});
  EXPECT_EQ(said.count(), 2);
  EXPECT_TRUE(reports_.empty());
}

// Two names on one connection are one player: named by the first of them whatever is asked,
// and its pause is its pause (neither name plays on for it).
TEST_F(PlayerWindow, NamesOfOneConnectionAreOnePlayer) {
  TfoMain& w = Start("stored");
  FakePlayer test(QStringLiteral("test"), QStringLiteral("Paused"), Song(QStringLiteral("Waiting")));
  ASSERT_TRUE(test.Registered());
  ASSERT_TRUE(test.AddName(QStringLiteral("test.instance42")));
  ASSERT_EQ(w.SetNowPlayingFile(QStringLiteral("mpris:")), std::nullopt);
  const QString named = QStringLiteral("now_playing_player=org.mpris.MediaPlayer2.test");
  for (const QString& title : {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")}) {
    test.Play(Song(title));
    EXPECT_EQ(AwaitText(title), QStringList{title});
    EXPECT_EQ(OnAir(), QStringList{title});
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(StatusHas(named));
  }
  test.Status(QStringLiteral("Paused"));
  ASSERT_TRUE(AwaitStop());
  EXPECT_EQ(OnAir(), QStringList{QStringLiteral("Stored RT")});
  EXPECT_TRUE(StatusHas(named));
  // Its first name given up: the same player under its other name.
  ASSERT_TRUE(test.DropName(QStringLiteral("test")));
  test.Play(Song(QStringLiteral("Four")));
  EXPECT_EQ(AwaitText(QStringLiteral("Four")), QStringList{QStringLiteral("Four")});
  EXPECT_TRUE(StatusHas(QStringLiteral("now_playing_player=org.mpris.MediaPlayer2.test.instance42")));
  EXPECT_EQ(OnAir(), QStringList{QStringLiteral("Four")});
}

// "Stopped" is what the player says: the source changed and the choice set to "stored" at once
// (before the new source's players have answered) leaves the playing title on air.
TEST_F(PlayerWindow, AChangeOfSourceThenStoredKeepsThePlayingTitle) {
  TfoMain& w = Start("keep");
  FakePlayer test(QStringLiteral("test"), QStringLiteral("Playing"), Song(QStringLiteral("Playing Song")));
  ASSERT_TRUE(test.Registered());
  ASSERT_EQ(w.SetNowPlayingFile(QStringLiteral("mpris:test")), std::nullopt);
  ASSERT_EQ(AwaitText(QStringLiteral("Playing Song")), QStringList{QStringLiteral("Playing Song")});
  EXPECT_EQ(OnAir(), QStringList{QStringLiteral("Playing Song")});

  ASSERT_EQ(w.SetNowPlayingFile(QStringLiteral("mpris:")), std::nullopt);
  ASSERT_EQ(w.SetNowPlayingWhenStopped(QStringLiteral("stored")), std::nullopt);
  EXPECT_EQ(Rt(), QStringLiteral("Playing Song"));
  const int settled = player_->Settled();
  ASSERT_TRUE(QTest::qWaitFor([&] { return player_->Settled() > settled; }, kBoundMs));
  EXPECT_EQ(Rt(), QStringLiteral("Playing Song"));
  EXPECT_EQ(OnAir(), QStringList{});
  EXPECT_EQ(stops_->count(), 0);

  // A real pause after that still gives the station's RT back.
  test.Status(QStringLiteral("Paused"));
  ASSERT_TRUE(AwaitStop());
  EXPECT_EQ(OnAir(), QStringList{QStringLiteral("Stored RT")});
}

}  // namespace
}  // namespace skyfon::window_test
