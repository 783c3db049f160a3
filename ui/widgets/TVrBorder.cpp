// Lowered frame: two nested bevels, dark at the top and left, light at the bottom and right.
#include "ui/widgets/TVrBorder.hpp"

#include <QPainter>

TVrBorder::TVrBorder(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
}

void TVrBorder::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect outer = rect();
  drawBevel(p, outer, QColor(128, 128, 128), QColor(255, 255, 255));
  drawBevel(p, outer.adjusted(1, 1, -1, -1), QColor(64, 64, 64), QColor(192, 192, 192));
}

void TVrBorder::drawBevel(QPainter& p, const QRect& r, const QColor& topLeft,
                          const QColor& bottomRight) const {
  p.setPen(topLeft);
  p.drawLine(r.topLeft(), r.topRight());
  p.drawLine(r.topLeft(), r.bottomLeft());
  p.setPen(bottomRight);
  p.drawLine(r.bottomLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomRight());
}
