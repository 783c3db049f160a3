// Tray icon: minimising with and without a notification area, hiding to and restoring from the
// tray, the hint, and double clicks with any button.
#include "ui/widgets/TVrTrayIcon.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <memory>

namespace {

class TrayIconTest : public ::testing::Test {
protected:
  void SetUp() override {
    window = std::make_unique<QWidget>();
    window->resize(235, 160);
    tray.setMainWindow(window.get());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  void TearDown() override { TVrTrayIcon::setTrayAvailableForTesting(std::nullopt); }

  // Minimises as the title-bar button does and lets the event loop run.
  void minimise() {
    window->setWindowState(window->windowState() | Qt::WindowMinimized);
    QTest::qWait(20);
  }

  std::unique_ptr<QWidget> window;
  TVrTrayIcon tray;
};

TEST_F(TrayIconTest, MinimisingWithANotificationAreaGoesToTheTray) {
  TVrTrayIcon::setTrayAvailableForTesting(true);
  ASSERT_FALSE(tray.isIconVisible());
  minimise();
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(tray.isIconVisible());

  tray.setIconVisible(false);
  tray.RestoreFromTray();
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->isMinimized());
}

TEST_F(TrayIconTest, MinimisingWithoutANotificationAreaStaysAnOrdinaryMinimise) {
  TVrTrayIcon::setTrayAvailableForTesting(false);
  minimise();
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->isMinimized());
  EXPECT_FALSE(tray.isIconVisible());

  tray.RestoreFromTray();
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->isMinimized());
}

TEST_F(TrayIconTest, RestoredBeforeTheDeferredHideStaysShown) {
  TVrTrayIcon::setTrayAvailableForTesting(true);
  window->setWindowState(window->windowState() | Qt::WindowMinimized);
  window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  QTest::qWait(20);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(tray.isIconVisible());
}

TEST_F(TrayIconTest, HideToTrayAndRestoreFromTray) {
  tray.HideToTray();
  EXPECT_FALSE(window->isVisible());
  tray.RestoreFromTray();
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->isMinimized());
  EXPECT_TRUE(window->isActiveWindow() || QTest::qWaitForWindowActive(window.get()));
}

TEST_F(TrayIconTest, HintAndVisibilityReadBackWhatWasSet) {
  tray.setHint(QStringLiteral("Skyfon at 100.000MHz"));
  EXPECT_EQ(tray.hint(), QStringLiteral("Skyfon at 100.000MHz"));
  tray.setIconVisible(true);
  tray.setHint(QStringLiteral("Skyfon at 87.500MHz"));  // also while shown
  EXPECT_EQ(tray.hint(), QStringLiteral("Skyfon at 87.500MHz"));
  tray.setIconVisible(true);
  EXPECT_TRUE(tray.isIconVisible());
  tray.setIconVisible(false);
  tray.setIconVisible(false);
  EXPECT_FALSE(tray.isIconVisible());
}

TEST_F(TrayIconTest, WindowGoneLeavesTheIconSafe) {
  window.reset();
  EXPECT_EQ(tray.mainWindow(), nullptr);
  tray.HideToTray();
  tray.RestoreFromTray();
}

using Reason = QSystemTrayIcon::ActivationReason;

struct ClickCase {
  const char* name;
  std::vector<Reason> activations;
  int doubleClicks;
};

void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

class TrayDoubleClick : public ::testing::TestWithParam<ClickCase> {};

// The double click reaches its handler only after the click that made it has been delivered: the
// handler hides the icon, and on X11 that destroys the window still delivering the click.
TEST_P(TrayDoubleClick, AnyButtonDoubleClickRaisesItAfterTheClickSingleClicksDoNot) {
  const ClickCase& c = GetParam();
  TVrTrayIcon tray;
  bool delivering = false;
  int raisedWhileDelivering = 0, raised = 0;
  QObject::connect(&tray, &TVrTrayIcon::dblClick, [&] {
    ++raised;
    if (delivering) ++raisedWhileDelivering;
  });
  for (Reason r : c.activations) {
    delivering = true;
    tray.simulateActivation(r);
    delivering = false;
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(raised, c.doubleClicks);
  EXPECT_EQ(raisedWhileDelivering, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Activations, TrayDoubleClick,
    ::testing::Values(
        ClickCase{"LeftDouble", {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick}, 1},
        ClickCase{"LeftSingle", {QSystemTrayIcon::Trigger}, 0},
        ClickCase{"RightDouble", {QSystemTrayIcon::Context, QSystemTrayIcon::Context}, 1},
        ClickCase{"RightSingle", {QSystemTrayIcon::Context}, 0},
        ClickCase{"MiddleDouble", {QSystemTrayIcon::MiddleClick, QSystemTrayIcon::MiddleClick}, 1},
        ClickCase{"RightThenMiddle", {QSystemTrayIcon::Context, QSystemTrayIcon::MiddleClick}, 0},
        ClickCase{"RightLeftRight",
                  {QSystemTrayIcon::Context, QSystemTrayIcon::Trigger, QSystemTrayIcon::Context},
                  0},
        ClickCase{"RightThrice",
                  {QSystemTrayIcon::Context, QSystemTrayIcon::Context, QSystemTrayIcon::Context},
                  1}),
    [](const ::testing::TestParamInfo<ClickCase>& p) { return std::string(p.param.name); });

TEST(TrayIcon, SimulatedDoubleClickRaisesDblClick) {
  TVrTrayIcon tray;
  QSignalSpy spy(&tray, &TVrTrayIcon::dblClick);
  tray.simulateDoubleClick();
  EXPECT_TRUE(spy.wait(1000));
  EXPECT_EQ(spy.count(), 1);
}


}  // namespace
