// Draws the control window as a user sees it with the options and RDS panels open, on the
// simulated card and a private, empty settings store, and saves the picture.
//   window_picture_<year> <file.png>
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include "hw/busy_wait.hpp"
#include "sim/scenarios.hpp"
#include "sim/sim_driver.hpp"
#include "ui/main/unMain.hpp"
#include "ui/widgets/TVrArrow.hpp"
#include "ui/widgets/TVrCheckLed.hpp"
#include "ui/widgets/TVrScrollText.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <file.png>\n", argv[0]);
    return 2;
  }
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  QApplication app(argc, argv);
  skyfon::sim::ScopedActiveDriver driver(skyfon::sim::MakeScenario("io"));
  skyfon::busy::CountingObserver waits;  // the pictures need no real pauses

  TfoMain window;
  window.show();
  window.activateWindow();
  if (!QTest::qWaitFor([&window] { return window.HasActivated(); }, 30000)) {
    std::fprintf(stderr, "the window was never activated\n");
    return 1;
  }
  QTest::mouseClick(window.VrCheckLed7, Qt::LeftButton);  // RDS on: the panel opens in full
  QTest::mouseClick(window.VrArrow1, Qt::LeftButton);
  window.VrScrollText1->setActive(false);
  for (int i = 0; i < 40; ++i) window.VrScrollText1->step();  // the banner a little way in
  QTest::qWait(50);
  const QPixmap picture = window.grab();
  if (!picture.save(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%s: %dx%d\n", argv[1], picture.width(), picture.height());
  window.close();
  return 0;
}
