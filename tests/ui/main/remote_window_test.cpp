// Remote requests and live radiotext on the window itself (offscreen, simulated card): what a
// request may change and what it refuses, the frequency values the window accepts, the radiotext
// made of a now-playing file's bytes, and the pacing of a live update between encoder frames.
#include <QCoreApplication>
#include <QElapsedTimer>

#include "ui/main/now_playing.hpp"
#include "ui/main/remote_server.hpp"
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
      {"99.8", 99800, 99800},      {"100", 100000, 100000},   {"100.05", 100050, 100050},
      {"108", 108000, 108000},     {"108.000", 108000, 108000},
      {"87.5", 87500, 87500},      {"86", std::nullopt, 86000},  // below the 2005 range
      {"85.95", std::nullopt, std::nullopt}, {"108.05", std::nullopt, std::nullopt},
      {"99.83", std::nullopt, std::nullopt},  // between the synthesizer's 50 kHz steps
      {"100.0001", std::nullopt, std::nullopt}, {" 99.8", std::nullopt, std::nullopt},
      {"99,8", std::nullopt, std::nullopt},  {"1e2", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},      {"-99.8", std::nullopt, std::nullopt},
      {"4294967.295", std::nullopt, std::nullopt}};
  for (const MHzCase& c : cases) {
    EXPECT_EQ(TRemoteServer::ParseMHz(QString::fromLatin1(c.text)), k2005 ? c.khz : c.khz2006)
        << "'" << c.text << "'";
  }
}

struct RadioTextCase {
  const char* content;
  const char* pattern;
  QString want;
};

TEST(NowPlayingText, FirstLineInTheTemplateCutToTheField) {
  const RadioTextCase cases[] = {
      {"Artist - Title\nsecond line\n", "", QStringLiteral("Artist - Title")},
      {"  Padded\r\n", "", QStringLiteral("Padded")},
      {"No line end", "", QStringLiteral("No line end")},
      {"", "", QString()},
      {"Song\n", "Now playing: %s", QStringLiteral("Now playing: Song")},
      // Only %s is special: a printf-like template must not be read as one.
      {"Song\n", "%d %n %s %x %s%%", QStringLiteral("%d %n Song %x Song%%")},
      {"Tab\there\n", "", QStringLiteral("Tab here")},
      {"Caf\xC3\xA9\n", "", QStringLiteral("Caf\u00E9")},
  };
  for (const RadioTextCase& c : cases) {
    EXPECT_EQ(TNowPlaying::RadioText(QByteArray(c.content), QString::fromLatin1(c.pattern), 64), c.want)
        << c.content;
  }
  const QString cut = TNowPlaying::RadioText(QByteArray(80, 'x') + "\n", QStringLiteral("> %s"), 64);
  EXPECT_EQ(cut, QStringLiteral("> ") + QString(62, QLatin1Char('x')));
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
    EXPECT_EQ(TRemoteServer::Execute(w, r).kind, Answer::Kind::Refused) << r.command.toStdString();
  }
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(TakeWrites().empty());
}

TEST_F(RemoteWindow, LiveRadioTextIsSentOneFrameAtATimeFromTheEventLoop) {
  TfoMain& w = CreateAndActivate();
  ForgetCalls();
  TakeWrites();
  w.LiveRadioText(QStringLiteral("On air now"));
  // Shown and stored at once; nothing sent inside the call.
  EXPECT_EQ(w.VrStrEdit2->text(), QStringLiteral("On air now"));
  EXPECT_EQ(TakeWrites(), (Writes{{"RT", "On air now"}}));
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
  EXPECT_EQ(TRemoteServer::Execute(w, {QStringLiteral("raise"), {}}).kind,
            skyfon::remote::Answer::Kind::Ok);
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.isMinimized());
  EXPECT_FALSE(w.VrTrayIcon2->isIconVisible());
}

}  // namespace
}  // namespace skyfon::window_test
