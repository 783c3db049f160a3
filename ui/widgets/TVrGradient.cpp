// Gradient background. Painted column by column so that every column has exactly the colour
// colorAt() names, with no dithering.
#include "ui/widgets/TVrGradient.hpp"

#include <QPainter>
#include <QPaintEvent>

#include <cmath>

TVrGradient::TVrGradient(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TVrGradient::setStartColor(const QColor& color) {
  if (color == m_start) return;
  m_start = color;
  repaint();
}

void TVrGradient::setEndColor(const QColor& color) {
  if (color == m_end) return;
  m_end = color;
  repaint();
}

QColor TVrGradient::colorAt(int x) const {
  const int w = qMax(1, width());
  // Distance from the middle, 0 in the middle and 1 at either edge (pixel centres).
  const double half = w / 2.0;
  const double t = half > 0 ? qBound(0.0, std::abs((x + 0.5) - half) / half, 1.0) : 0.0;
  const QColor a = m_end.toRgb();
  const QColor b = m_start.toRgb();
  auto mix = [t](int from, int to) {
    return static_cast<int>(std::lround(from + (to - from) * t));
  };
  return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

void TVrGradient::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  const QRect dirty = event->rect();
  for (int x = dirty.left(); x <= dirty.right(); ++x)
    p.fillRect(QRect(x, dirty.top(), 1, dirty.height()), colorAt(x));
}
