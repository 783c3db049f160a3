// Media button. The glyph is drawn in a 33 x 25 logical box and scaled to the button.
#include "ui/widgets/TVrMediaButton.hpp"

#include "ui/widgets/VrEvents.hpp"
#include "ui/widgets/VrPalette.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>

namespace {
constexpr double kLogicalW = 33;
constexpr double kLogicalH = 25;
const QColor kFace{32, 32, 32};
const QColor kLight{112, 112, 112};
const QColor kShadow{0, 0, 0};

// A triangle pointing left or right, with its tip at x = tip.
QPolygonF triangle(double tip, double base, double top, double bottom) {
  return QPolygonF({QPointF(tip, (top + bottom) / 2), QPointF(base, top), QPointF(base, bottom)});
}
}  // namespace

TVrMediaButton::TVrMediaButton(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::TabFocus);
}

void TVrMediaButton::setGlyph(Glyph glyph) {
  if (glyph == m_glyph) return;
  m_glyph = glyph;
  update();
}

QSize TVrMediaButton::sizeHint() const { return {33, 25}; }

void TVrMediaButton::setDown(bool down) {
  if (down == m_down) return;
  m_down = down;
  update();
}

void TVrMediaButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  drawFace(p);
  drawGlyph(p);
  drawFocus(p);
}

void TVrMediaButton::drawFace(QPainter& p) const {
  p.fillRect(rect(), kFace);
  const QRect r = rect();
  // Raised bevel; swapped when pressed.
  p.setPen(m_down ? kShadow : kLight);
  p.drawLine(r.topLeft(), r.topRight());
  p.drawLine(r.topLeft(), r.bottomLeft());
  p.setPen(m_down ? kLight : kShadow);
  p.drawLine(r.bottomLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomRight());
}

void TVrMediaButton::drawGlyph(QPainter& p) const {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(width() / kLogicalW, height() / kLogicalH);
  if (m_down) p.translate(1, 1);
  p.setPen(Qt::NoPen);
  p.setBrush(vr::kLime);
  constexpr double top = 7.5, bottom = 17.5;
  switch (m_glyph) {
    case Glyph::btPrev:  // |<<
      p.drawRect(QRectF(8, top, 2, bottom - top));
      p.drawPolygon(triangle(10, 17, top, bottom));
      p.drawPolygon(triangle(17, 24, top, bottom));
      break;
    case Glyph::btBack:  // <<
      p.drawPolygon(triangle(9.5, 16.5, top, bottom));
      p.drawPolygon(triangle(16.5, 23.5, top, bottom));
      break;
    case Glyph::btStep:  // >>
      p.drawPolygon(triangle(16.5, 9.5, top, bottom));
      p.drawPolygon(triangle(23.5, 16.5, top, bottom));
      break;
    case Glyph::btNext:  // >>|
      p.drawPolygon(triangle(16, 9, top, bottom));
      p.drawPolygon(triangle(23, 16, top, bottom));
      p.drawRect(QRectF(23, top, 2, bottom - top));
      break;
  }
  p.restore();
}

void TVrMediaButton::drawFocus(QPainter& p) const {
  if (!hasFocus()) return;
  p.setPen(QPen(vr::kLime, 1, Qt::DotLine));
  p.drawRect(rect().adjusted(2, 2, -3, -3));
}

void TVrMediaButton::mousePressEvent(QMouseEvent* event) {
  if (!m_click.press(event)) {
    QWidget::mousePressEvent(event);
    return;
  }
  setDown(true);
}

void TVrMediaButton::mouseMoveEvent(QMouseEvent* event) {
  if (!m_click.pressed()) {
    QWidget::mouseMoveEvent(event);
    return;
  }
  setDown(rect().contains(vr::eventPos(event).toPoint()));
  event->accept();
}

void TVrMediaButton::mouseReleaseEvent(QMouseEvent* event) {
  const auto release = m_click.release(event, rect());
  if (release == vr::ClickTracker::Release::NotOurs) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  setDown(false);
  if (release == vr::ClickTracker::Release::Clicked) emit clicked();
}

void TVrMediaButton::keyPressEvent(QKeyEvent* event) {
  switch (m_keys.press(event)) {
    case vr::KeyClickTracker::Key::NotOurs:
      QWidget::keyPressEvent(event);
      return;
    case vr::KeyClickTracker::Key::SpaceDown:
      setDown(true);
      return;
    case vr::KeyClickTracker::Key::Clicked:
      emit clicked();
      return;
    case vr::KeyClickTracker::Key::Taken:
      return;
  }
}

void TVrMediaButton::keyReleaseEvent(QKeyEvent* event) {
  switch (m_keys.release(event)) {
    case vr::KeyClickTracker::Key::NotOurs:
      QWidget::keyReleaseEvent(event);
      return;
    case vr::KeyClickTracker::Key::Clicked:
      setDown(false);
      emit clicked();
      return;
    default:
      return;
  }
}

void TVrMediaButton::focusOutEvent(QFocusEvent* event) {
  m_keys.forget();
  if (!m_click.pressed()) setDown(false);
  QWidget::focusOutEvent(event);
}
