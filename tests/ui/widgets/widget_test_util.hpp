// Small helpers for the control tests: showing a widget and looking at what it painted.
#pragma once

#include <QColor>
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <functional>

namespace widget_test {

// Shows the widget at the given size and waits until it is exposed.
inline void showAt(QWidget& w, int width, int height) {
  w.resize(width, height);
  w.show();
  (void)QTest::qWaitForWindowExposed(&w);
}

// Moves the pointer over the widget with the left button held, as during a drag. Sent directly:
// QTest::mouseMove does not carry the held button on every Qt version.
inline void dragTo(QWidget& w, QPoint pos) {
  QMouseEvent e(QEvent::MouseMove, QPointF(pos), QPointF(w.mapToGlobal(pos)), Qt::NoButton,
                Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&w, &e);
}

inline QImage render(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }

inline bool near(const QColor& a, const QColor& b, int tolerance = 8) {
  return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
         qAbs(a.blue() - b.blue()) <= tolerance;
}

// Number of pixels in the rectangle for which the predicate holds.
inline int countPixels(const QImage& img, const QRect& r, const std::function<bool(QColor)>& pred) {
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (pred(img.pixelColor(x, y))) ++n;
  return n;
}

inline bool isLime(const QColor& c) { return c.green() > 160 && c.red() < 100 && c.blue() < 100; }

}  // namespace widget_test
