// An application that times each event its loop delivers, for the benchmarks of how long the
// window's event loop stays blocked.
#pragma once

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <functional>

namespace skyfon::bench {

// Events sent from inside a handler count with it. After each event, `after` runs (outside the
// timing).
class TimedApp : public QApplication {
 public:
  using QApplication::QApplication;
  double longestMs = 0;
  std::function<void()> after;

  bool notify(QObject* receiver, QEvent* event) override {
    if (depth_ > 0) return QApplication::notify(receiver, event);
    ++depth_;
    QElapsedTimer t;
    t.start();
    const bool result = QApplication::notify(receiver, event);
    longestMs = std::max(longestMs, static_cast<double>(t.nsecsElapsed()) / 1e6);
    --depth_;
    if (after) after();
    return result;
  }

 private:
  int depth_ = 0;
};

}  // namespace skyfon::bench
