// The toolkit's own floor of the Windows start-up benchmark (wine-startup-bench.sh): one empty
// QWidget, titled so that the benchmark finds it, built against the same Qt for Windows as the
// programs and started the same way. It stays until it is closed (Alt+F4), as the programs do.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Bare Qt window"));
  window.resize(320, 200);
  window.show();
  return QApplication::exec();
}
