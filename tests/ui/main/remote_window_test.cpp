// Remote requests and live radiotext on the window itself (offscreen, simulated card): what a
// request may change and what it refuses, the frequency values the window accepts, what a
// now-playing file of odd content or an odd thing at its path does to the radiotext, and the
// pacing of a live update between encoder frames.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>
#include <variant>

#include <QTest>

#include "transmitter/skyfon.hpp"
#include "ui/inputs/now_playing.hpp"
#include "ui/inputs/remote_channel.hpp"
#include "ui/main/qt_text.hpp"
#include "ui/main/remote_requests.hpp"
#include "ui/widgets/TVrMatrix.hpp"
#include "ui/widgets/TVrMediaButton.hpp"
#include "ui/widgets/TVrStrEdit.hpp"
#include "ui/widgets/TVrTrayIcon.hpp"
#include "tests/ui/main/window_fixture.hpp"

namespace skyfon::window_test {
namespace {

constexpr bool k2005 = SKYFON_PROFILE == 2005;

struct MHzCase {
  const char* text;
  std::optional<std::uint32_t> khz;  // per build: 2005 first, then 2006+
  std::optional<std::uint32_t> khz2006;
};

TEST(RemoteFrequency, OnlyFrequenciesTheWindowCanShowAndTuneAreTaken) {
  const MHzCase cases[] = {
      {"99.8", 99800, 99800},      {"100", 100000, 100000},
      {"100.05", std::nullopt, 100050},  // between the 2005 program's 100 kHz steps
      {"108", 108000, 108000},     {"108.000", 108000, 108000},
      {"87.5", 87500, 87500},      {"86", std::nullopt, 86000},  // below the 2005 range
      {"85.95", std::nullopt, std::nullopt}, {"108.05", std::nullopt, std::nullopt},
      {"99.83", std::nullopt, std::nullopt},  // between the steps of either program
      {"100.0001", std::nullopt, std::nullopt}, {" 99.8", std::nullopt, std::nullopt},
      {"99,8", std::nullopt, std::nullopt},  {"1e2", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},      {"-99.8", std::nullopt, std::nullopt},
      {"4294967.295", std::nullopt, std::nullopt}};
  for (const MHzCase& c : cases) {
    EXPECT_EQ(skyfon::remote::ParseMHz(QString::fromLatin1(c.text)), k2005 ? c.khz : c.khz2006)
        << "'" << c.text << "'";
  }
}

// --help and the check agree: the step the refusal names is the one --help gives this build.
TEST(RemoteFrequency, HelpNamesTheStepTheCheckTakes) {
  const auto checked = skyfon::remote::CheckRequest({QStringLiteral("freq"), QStringLiteral("1")}, {});
  const QString* refusal = std::get_if<QString>(&checked);
  ASSERT_NE(refusal, nullptr);
  const QString step = refusal->section(QStringLiteral("steps of "), 1);  // "0.1 MHz", "0.05 MHz"
  ASSERT_FALSE(step.isEmpty()) << refusal->toStdString();
  const QString help = skyfon::remote::UsageText(QStringLiteral("Skyfon_RDS"));
  EXPECT_TRUE(help.contains(step + (k2005 ? QStringLiteral(" for the 2005 card")
                                          : QStringLiteral(" for the 2006+ card"))))
      << help.toStdString();
}

class RemoteWindow : public WindowTest {};

TEST_F(RemoteWindow, RefusedRequestsChangeNothing) {
  TfoMain& w = CreateAndActivate();
  ForgetCalls();
  TakeWrites();
  using skyfon::remote::Answer;
  const skyfon::remote::Request refused[] = {
      {QStringLiteral("power"), QStringLiteral("16")},
      {QStringLiteral("freq"), QStringLiteral("120")},
      {QStringLiteral("ps"), QStringLiteral("123456789")},
      {QStringLiteral("rt"), QString(65, QLatin1Char('r'))},
      {QStringLiteral("on"), QStringLiteral("now")},
      {QStringLiteral("shutdown"), {}},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(CarryOutRequest(w, r).kind, Answer::Kind::Refused) << r.command.toStdString();
  }
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(TakeWrites().empty());
}

// What the window makes of a now-playing file's content: the field shows the radiotext, while
// the store keeps the station's RT; a blank title leaves the field as it was and sends nothing.
struct FileContentCase {
  const char* name;
  std::string content;
  QString want;  // the RT afterwards
};

TEST_F(RemoteWindow, NowPlayingFileContentBecomesTheRadiotextOrLeavesItAlone) {
  const QString kept = QStringLiteral("Stored RT");
  const std::string grin = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
  const FileContentCase cases[] = {
      {"a title", "Artist - Title\n", QStringLiteral("Artist - Title")},
      // The card carries no emoji: it is left out before the title is cut.
      {"pair at 63 and 64", std::string(63, 'x') + grin + "\n", QString(63, QLatin1Char('x'))},
      {"pair at 62 and 63", std::string(62, 'x') + grin + "y\n",
       QString(62, QLatin1Char('x')) + QLatin1Char('y')},
      {"empty file", "", kept},
      {"NULs", std::string(200, '\0'), kept},
      {"controls and blanks", "\x01\x02 \x7F\t \r\n", kept},
  };
  Seed("RT", kept.toStdString());
  TfoMain& w = CreateAndActivate();
  auto* nowPlaying = w.findChild<TNowPlaying*>();
  ASSERT_NE(nowPlaying, nullptr);
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("nowplaying.txt"));
  for (const FileContentCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Back to the stored text, then the file's content.
    w.VrStrEdit2->setText(kept);
    std::ofstream(file.toStdString(), std::ios::binary | std::ios::trunc) << c.content;
    TakeWrites();
    QSignalSpy read(nowPlaying, &TNowPlaying::radioTextRead);
    ASSERT_EQ(w.SetNowPlayingFile(file), std::nullopt);
    ASSERT_TRUE(read.wait(60000)) << "the file was never read";
    EXPECT_EQ(w.VrStrEdit2->text(), c.want);
    EXPECT_EQ(QString::fromStdString(Stored("RT")), kept);
    const bool changed = c.want != kept;
    EXPECT_EQ(w.LiveUpdatePending(), changed);
    Writes rtWrites;
    for (const auto& write : TakeWrites()) {
      if (write.first == "RT") rtWrites.push_back(write);
    }
    EXPECT_EQ(rtWrites, Writes{});
    while (w.LiveUpdatePending()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
}

// Titles from the now-playing file as they reach the card: what its character set lacks never as
// '?' but as the nearest letter or not at all; a file in Windows-1252 read as such; a title with
// nothing the card carries leaves the RT on air as it is.
TEST_F(RemoteWindow, NowPlayingFileTitlesReachTheCardWithoutQuestionMarks) {
  const struct {
    const char* name;
    std::string content;
    std::optional<std::string> onAir;  // the RT's bytes on the card; nullopt: no RT sent
  } cases[] = {
      {"CJK artist", "\xE5\x9D\x82\xE6\x9C\xAC\xE9\xBE\x8D\xE4\xB8\x80 - Merry Christmas\n",
       "Merry Christmas"},
      {"emoji and a note", "Happy \xF0\x9F\x98\x80 Song \xE2\x99\xAA\n", "Happy Song"},
      {"letters without their marks", "\xC5\x81\xC3\xB3" "d\xC5\xBA - \xC4\x90or\xC4\x91" "e\n",
       "L\xF3" "dz - Dorde"},
      {"accents, euro and oe kept", "Caf\xC3\xA9 \xE2\x82\xAC \xC5\x93uvre\n", "Caf\xE9 \x80 \x9Cuvre"},
      {"a file in Windows-1252", "Caf\xE9 cr\xE8me\n", "Caf\xE9 cr\xE8me"},
      {"nothing the card carries", "\xE6\x88\xA6\xE5\xA0\xB4 \xF0\x9F\x98\x80\n", std::nullopt},
  };
  Seed("RT", "Stored RT");
  TfoMain& w = CreateAndActivate();
  auto* nowPlaying = w.findChild<TNowPlaying*>();
  ASSERT_NE(nowPlaying, nullptr);
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("nowplaying.txt"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    w.VrStrEdit2->setText(QStringLiteral("Stored RT"));
    std::ofstream(file.toStdString(), std::ios::binary | std::ios::trunc) << c.content;
    ForgetCalls();
    QSignalSpy read(nowPlaying, &TNowPlaying::radioTextRead);
    ASSERT_EQ(w.SetNowPlayingFile(file), std::nullopt);
    ASSERT_TRUE(read.wait(60000)) << "the file was never read";
    while (w.LiveUpdatePending()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const std::optional<std::string> rt = RtOnAir(Calls());
    EXPECT_EQ(rt, c.onAir);
    if (rt) {
      EXPECT_EQ(rt->find('?'), std::string::npos) << *rt;
    }
    EXPECT_EQ(skyfon::text::ToEncoder(w.VrStrEdit2->text()), c.onAir.value_or("Stored RT"));
  }
}

// A template is refused when its own text holds a character the card lacks, as such an RT is:
// it would be in every title. One stored before is followed without those characters.
TEST_F(RemoteWindow, ATemplateWithWhatTheCardLacksIsRefusedAndAStoredOneGoesWithoutThem) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("nowplaying.txt"));
  std::ofstream(file.toStdString(), std::ios::binary) << "Song\n";
  Seed("NowPlayingFile", file.toStdString());
  Seed("NowPlayingTemplate", "\xE2\x99\xAA %s \xE2\x99\xAA");
  TfoMain& w = Create();
  auto* nowPlaying = w.findChild<TNowPlaying*>();
  ASSERT_NE(nowPlaying, nullptr);
  QSignalSpy read(nowPlaying, &TNowPlaying::radioTextRead);
  CreateAndActivate();
  ASSERT_TRUE(read.wait(60000)) << "the file was never read";
  EXPECT_EQ(w.VrStrEdit2->text(), QStringLiteral("Song"));

  const std::optional<QString> refusal =
      w.SetNowPlayingTemplate(QStringLiteral("\u266A %s \u2605 \u266A"));
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(*refusal, QStringLiteral(
                          "the template holds \u266A\u2605, which the card's character set cannot "
                          "carry"));
  EXPECT_EQ(Stored("NowPlayingTemplate"), "\xE2\x99\xAA %s \xE2\x99\xAA");
  // What the card carries is taken as it stands.
  EXPECT_EQ(w.SetNowPlayingTemplate(QStringLiteral("Caf\u00E9 \u20AC %s")), std::nullopt);
  EXPECT_EQ(Stored("NowPlayingTemplate"), "Caf\xC3\xA9 \xE2\x82\xAC %s");
}

// The now-playing file removed between two songs: the readings while it is missing change
// nothing; the file that comes back (a new file renamed over the name) is followed again.
TEST_F(RemoteWindow, RemovedNowPlayingFileKeepsTheRadiotextUntilItIsBack) {
  TfoMain& w = CreateAndActivate();
  auto* nowPlaying = w.findChild<TNowPlaying*>();
  ASSERT_NE(nowPlaying, nullptr);
  QTemporaryDir dir;
  const std::string file = dir.filePath(QStringLiteral("nowplaying.txt")).toStdString();
  std::ofstream(file, std::ios::binary) << "Before\n";
  QSignalSpy read(nowPlaying, &TNowPlaying::radioTextRead);
  ASSERT_EQ(w.SetNowPlayingFile(QString::fromStdString(file)), std::nullopt);
  ASSERT_TRUE(read.wait(60000)) << "the file was never read";
  while (w.LiveUpdatePending()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  ForgetCalls();
  TakeWrites();

  ASSERT_EQ(std::remove(file.c_str()), 0);
  // Two readings after the removal: the one its change brings and a retry.
  const int before = nowPlaying->Attempts();
  QElapsedTimer bound;
  bound.start();
  while (nowPlaying->Attempts() < before + 2 && bound.elapsed() < 60000) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
  }
  ASSERT_GE(nowPlaying->Attempts(), before + 2);
  EXPECT_EQ(read.count(), 1) << "something was read from a missing file";
  EXPECT_EQ(w.VrStrEdit2->text(), QStringLiteral("Before"));
  EXPECT_FALSE(w.LiveUpdatePending());
  EXPECT_TRUE(TakeWrites().empty());
  EXPECT_TRUE(Calls().empty());

  std::ofstream(file + ".new", std::ios::binary) << "After\n";
  ASSERT_EQ(std::rename((file + ".new").c_str(), file.c_str()), 0);
  ASSERT_TRUE(read.wait(60000)) << "the file that came back was never read";
  EXPECT_EQ(w.VrStrEdit2->text(), QStringLiteral("After"));
  EXPECT_TRUE(w.LiveUpdatePending());
}

// A stored now-playing path that names a FIFO, a device or a folder: never opened, so the window
// never waits for it; said once, while it is tried again and again; the radiotext stays.
TEST_F(RemoteWindow, UnsuitableNowPlayingFileIsSaidOnceAndNeverHoldsTheWindowUp) {
  QTemporaryDir dir;
  const std::string fifo = dir.filePath(QStringLiteral("fifo")).toStdString();
  const std::string device = dir.filePath(QStringLiteral("zero")).toStdString();
  const std::string folder = dir.filePath(QStringLiteral("folder")).toStdString();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", device.c_str()), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  struct Case {
    std::string path;
    const char* what;
  };
  const Case cases[] = {{fifo, "is a FIFO"}, {device, "is a device"}, {folder, "is a folder"}};

  // A window that waits in open() for a FIFO writer would never come back: after a generous
  // bound the FIFO gets a writer, which ends that wait, and the case fails instead of hanging.
  std::mutex m;
  std::condition_variable cv;
  bool done = false, rescued = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(m);
    if (cv.wait_for(lock, std::chrono::seconds(120), [&] { return done; })) return;
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      rescued = true;
      close(fd);
    }
  });

  Seed("RT", "Stored RT");
  TfoMain& w = CreateAndActivate();
  auto* nowPlaying = w.findChild<TNowPlaying*>();
  ASSERT_NE(nowPlaying, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TakeWrites();
    QSignalSpy said(nowPlaying, &TNowPlaying::unsuitable);
    QSignalSpy read(nowPlaying, &TNowPlaying::radioTextRead);
    nowPlaying->SetSource(QString::fromStdString(c.path), {});
    // Three readings: the first one and two of its retries.
    QElapsedTimer bound;
    bound.start();
    while (nowPlaying->Attempts() < 3 && bound.elapsed() < 60000) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    EXPECT_GE(nowPlaying->Attempts(), 3);
    ASSERT_EQ(said.count(), 1);
    const QString problem = said.at(0).at(0).toString();
    EXPECT_TRUE(problem.contains(QString::fromStdString(c.path))) << problem.toStdString();
    EXPECT_TRUE(problem.contains(QLatin1String(c.what))) << problem.toStdString();
    EXPECT_EQ(read.count(), 0) << "read from something that is no regular file";
    EXPECT_EQ(w.VrStrEdit2->text(), QStringLiteral("Stored RT"));
    EXPECT_TRUE(TakeWrites().empty());
    EXPECT_FALSE(w.LiveUpdatePending());
  }
  {
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  cv.notify_one();
  watchdog.join();
  EXPECT_FALSE(rescued) << "the window waited for a writer of the FIFO";
}

TEST_F(RemoteWindow, LiveRadioTextIsSentOneFrameAtATimeFromTheEventLoop) {
  TfoMain& w = CreateAndActivate();
  ForgetCalls();
  TakeWrites();
  w.LiveRadioText(QStringLiteral("On air now"));
  // Shown at once, not stored (a title is no station's RT); nothing sent inside the call.
  EXPECT_EQ(w.VrStrEdit2->text(), QStringLiteral("On air now"));
  EXPECT_EQ(TakeWrites(), Writes{});
  EXPECT_TRUE(Calls().empty());
  ASSERT_TRUE(w.LiveUpdatePending());

  // Each turn of the loop sends at most one frame.
  std::size_t turns = 0, frames = 0;
  QElapsedTimer bound;
  bound.start();
  while (w.LiveUpdatePending() && bound.elapsed() < 60000) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ++turns;
    const std::size_t now = Calls().size();
    EXPECT_LE(now - frames, 1u) << "frames sent in one turn";
    frames = now;
  }
  EXPECT_EQ(frames, k2005 ? 64u : 1u);
  const CardCalls calls = Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), k2005 ? "i2c A0 01 00 4F" : "i2c AC 00 52 54 01 4F 6E 20 61 69 72 20 6E 6F 77 02");

  // The same text again sends nothing.
  w.LiveRadioText(QStringLiteral("On air now"));
  EXPECT_FALSE(w.LiveUpdatePending());
}

// A start without a command while the window sits in the tray: the window comes back, the icon
// goes, as after a double click on it.
TEST_F(RemoteWindow, RaiseBringsTheWindowBackFromTheTray) {
  TfoMain& w = CreateAndActivate();
  w.VrTrayIcon2->setIconVisible(true);
  w.VrTrayIcon2->HideToTray();
  ASSERT_FALSE(w.isVisible());
  EXPECT_EQ(CarryOutRequest(w, {QStringLiteral("raise"), {}}).kind,
            skyfon::remote::Answer::Kind::Ok);
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.isMinimized());
  EXPECT_FALSE(w.VrTrayIcon2->isIconVisible());
}

// A store that refuses every write (its file made read-only by its owner): each change reaches
// the card and the window shows what the card got; the answer says it is not stored, and the
// store still holds what it held. A click does the same and reports the store's failure.
struct UnstoredCase {
  const char* command;
  const char* argument;
  CardCalls calls;
  const char* statusLine;
};

TEST_F(RemoteWindow, AStoreThatRefusesKeepsWindowAndCardTogether) {
  Seed("Freq", "99.800MHz");
  Seed("Power", "6");
  Seed("PowerOn", "Yes");
  Seed("Stereo", "Yes");
  TfoMain& w = CreateAndActivate();
  const std::string before = Stored("Freq") + Stored("Power") + Stored("PowerOn") + Stored("Stereo");
  const QByteArray file = qgetenv("XDG_CONFIG_HOME") + "/Velmora/Skyfon ULTRA.ini";
  ASSERT_EQ(chmod(file.constData(), 0444), 0);
  const UnstoredCase cases[] = {
      {"freq", "101.5", {"SetFrequency(101500,6)"}, "frequency=101.500MHz"},
      {"power", "9", {"SetFrequency(101500,9)"}, "power=9"},
      {"off", "", {"PowerOff"}, "transmitter=off"},
      {"on", "", {"PowerOn", "SetFrequency(101500,6)"}, "transmitter=on"},
      {"mono", "", {"Mono"}, "stereo=off"},
      {"stereo", "", {"Stereo"}, "stereo=on"},
      {"ps", "NEW", {}, "ps=NEW"},
  };
  for (const UnstoredCase& c : cases) {
    SCOPED_TRACE(c.command);
    ForgetCalls();
    const skyfon::remote::Answer a =
        CarryOutRequest(w, {QString::fromLatin1(c.command), QString::fromLatin1(c.argument)});
    EXPECT_EQ(a.kind, skyfon::remote::Answer::Kind::NotStored) << a.reason.toStdString();
    EXPECT_EQ(Calls(), c.calls);
    EXPECT_TRUE(w.StatusLines().contains(QString::fromLatin1(c.statusLine)))
        << w.StatusLines().join(QLatin1Char(' ')).toStdString();
  }
  // A click: the card is tuned to what the display shows, and the failure is reported.
  ForgetCalls();
  reports_.clear();
  QTest::mouseClick(w.VrMediaButton3, Qt::LeftButton);
  EXPECT_EQ(Calls(), CardCalls{"SetFrequency(102500,6)"});
  EXPECT_EQ(w.VrMatrix1->text(), QStringLiteral("102.500MHz"));
  EXPECT_EQ(reports_.size(), 1u);
  EXPECT_EQ(Stored("Freq") + Stored("Power") + Stored("PowerOn") + Stored("Stereo"), before);
  chmod(file.constData(), 0644);
}

// Without an open card a command that drives the card changes nothing and says so; the fields
// that only the window holds still take theirs.
class RemoteWithoutCard : public WindowTest {
 protected:
  RemoteWithoutCard() : WindowTest("absent") {}
};

TEST_F(RemoteWithoutCard, CommandsForTheCardAnswerNoCard) {
  TfoMain& w = CreateAndActivate();
  ASSERT_EQ(w.Card() != nullptr && w.Card()->IsOpen(), false);
  const QStringList statusBefore = w.StatusLines();
  TakeWrites();
  using Kind = skyfon::remote::Answer::Kind;
  const skyfon::remote::Request cardCommands[] = {
      {QStringLiteral("on"), {}},          {QStringLiteral("off"), {}},
      {QStringLiteral("freq"), QStringLiteral("101.5")}, {QStringLiteral("power"), QStringLiteral("3")},
      {QStringLiteral("stereo"), {}},      {QStringLiteral("mono"), {}},
      {QStringLiteral("update-rds"), {}}};
  for (const auto& r : cardCommands) {
    const skyfon::remote::Answer a = CarryOutRequest(w, r);
    EXPECT_EQ(a.kind, Kind::NoCard) << r.command.toStdString();
    EXPECT_TRUE(a.reason.contains(QLatin1String("could not open the card"))) << a.reason.toStdString();
  }
  EXPECT_EQ(w.StatusLines(), statusBefore);
  EXPECT_TRUE(TakeWrites().empty());
  EXPECT_EQ(CarryOutRequest(w, {QStringLiteral("ps"), QStringLiteral("NEW")}).kind, Kind::Ok);
  EXPECT_EQ(CarryOutRequest(w, {QStringLiteral("status"), {}}).kind, Kind::Ok);
}

// The activation stops at a stored value that does not convert and reports it (a box, whose
// loop serves requests): until the box is closed the activation has not ended, so requests are
// answered busy and reach no control and no card; a raise is carried out. Afterwards they work.
TEST_F(RemoteWindow, RequestsAreBusyUntilTheActivationHasEndedAlsoWhileItsErrorBoxIsUp) {
  using skyfon::remote::Answer;
  Seed("PTY", "abc");
  TfoMain& w = Create();
  std::vector<std::pair<std::string, Answer::Kind>> whileUp;
  CardCalls callsWhileUp;
  TfoMain::SetReporter([&](QWidget*, const ErrorReport& r) {
    reports_.push_back(r);
    ForgetCalls();
    for (const char* command : {"update-rds", "status", "power", "raise"}) {
      const QString argument = QString::fromLatin1(command) == QLatin1String("power")
                                   ? QStringLiteral("3")
                                   : QString();
      whileUp.emplace_back(command,
                           CarryOutRequest(w, {QString::fromLatin1(command), argument}).kind);
    }
    callsWhileUp = Calls();
  });
  w.show();
  w.FormActivate();
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(whileUp, (std::vector<std::pair<std::string, Answer::Kind>>{
                         {"update-rds", Answer::Kind::Busy},
                         {"status", Answer::Kind::Busy},
                         {"power", Answer::Kind::Busy},
                         {"raise", Answer::Kind::Ok}}));
  EXPECT_EQ(callsWhileUp, CardCalls{}) << "sent while the box was up";
  EXPECT_TRUE(w.HasActivated());
  EXPECT_EQ(CarryOutRequest(w, {QStringLiteral("status"), {}}).kind, Answer::Kind::Ok);
  EXPECT_EQ(CarryOutRequest(w, {QStringLiteral("power"), QStringLiteral("3")}).kind,
            Answer::Kind::Ok);
}

}  // namespace
}  // namespace skyfon::window_test
