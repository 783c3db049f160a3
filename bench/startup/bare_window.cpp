// The toolkit's own floor for the start-up benchmark: a bare window (one QWidget) shown on the
// platform the environment names, ending at its first activation. It links the same Qt Widgets
// library as the programs and nothing else of this project.
#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace {

class BareWindow : public QWidget {
 protected:
  bool event(QEvent* e) override {
    const bool result = QWidget::event(e);
    if (e->type() == QEvent::WindowActivate) QCoreApplication::quit();
    return result;
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  BareWindow window;
  window.show();
  window.activateWindow();
  return QApplication::exec();
}
