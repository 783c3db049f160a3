// Arrow button. The arrow is drawn pointing right in a 33 x 25 logical box and mirrored for
// pdLeft, then scaled to the widget.
#include "ui/widgets/TVrArrow.hpp"

#include "ui/widgets/VrEvents.hpp"
#include "ui/widgets/VrPalette.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>

namespace {
// A push button painted in three layers: background, arrow, then focus frame. Mouse and key events
// go first to the trackers m_click and m_keys, which decide whether an event completes a click;
// clicked() is emitted here on their answer, and events they don't claim go to QWidget. The
// trackers keep state between press and release, so each needs to see both halves.
constexpr double kLogicalW = 33;
constexpr double kLogicalH = 25;
}  // namespace

TVrArrow::TVrArrow(QWidget* parent) : QWidget(parent) {
  // Qt doesn't erase the background of an opaque widget, so drawBackground has to fill the whole
  // rectangle on each paint.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::TabFocus);
}

void TVrArrow::setDirection(Direction direction) {
  if (direction == m_direction) return;
  m_direction = direction;
  update();
}

QSize TVrArrow::sizeHint() const { return {33, 25}; }

void TVrArrow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  drawBackground(p);
  drawArrow(p);
  drawFocus(p);
}

void TVrArrow::drawBackground(QPainter& p) const { p.fillRect(rect(), vr::kGreen); }

void TVrArrow::drawArrow(QPainter& p) const {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // Width and height scale separately, so the arrow stretches with the widget; at 66 x 25 it is
  // twice as wide but no taller.
  p.scale(width() / kLogicalW, height() / kLogicalH);
  if (m_direction == Direction::pdLeft) {
    // Together with the negative scale this maps x to 33 - x: the tip moves from 27 to 6 and the
    // tail from 6 to 27.
    p.translate(kLogicalW, 0);
    p.scale(-1, 1);
  }
  // Shaft and head of an arrow pointing right.
  const QPolygonF arrow({QPointF(6, 9.5), QPointF(16, 9.5), QPointF(16, 4), QPointF(27, 12.5),
                         QPointF(16, 21), QPointF(16, 15.5), QPointF(6, 15.5)});
  p.setPen(QPen(vr::kBlack, 0.8));
  p.setBrush(vr::kLime);
  p.drawPolygon(arrow);
  // Drops the scaling, mirroring and smoothing, so that drawFocus works in plain widget pixels.
  p.restore();
}

void TVrArrow::drawFocus(QPainter& p) const {
  if (!hasFocus()) return;
  p.setPen(QPen(vr::kLime, 1, Qt::DotLine));
  p.drawRect(rect().adjusted(1, 1, -2, -2));
}

void TVrArrow::mousePressEvent(QMouseEvent* event) {
  if (!m_click.press(event)) QWidget::mousePressEvent(event);
}

void TVrArrow::mouseReleaseEvent(QMouseEvent* event) {
  const auto release = m_click.release(event, rect());
  if (release == vr::ClickTracker::Release::NotOurs) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  if (release == vr::ClickTracker::Release::Clicked) emit clicked();
}

void TVrArrow::keyPressEvent(QKeyEvent* event) {
  switch (m_keys.press(event)) {
    case vr::KeyClickTracker::Key::NotOurs:
      QWidget::keyPressEvent(event);
      return;
    case vr::KeyClickTracker::Key::Clicked:
      emit clicked();
      return;
    // The key belongs to the button but completes no click at this point, so it is not passed on.
    default:
      return;
  }
}

void TVrArrow::keyReleaseEvent(QKeyEvent* event) {
  switch (m_keys.release(event)) {
    case vr::KeyClickTracker::Key::NotOurs:
      QWidget::keyReleaseEvent(event);
      return;
    case vr::KeyClickTracker::Key::Clicked:
      emit clicked();
      return;
    default:
      return;
  }
}

void TVrArrow::focusOutEvent(QFocusEvent* event) {
  // Once the focus is gone, the release of a held key may go to another widget; forgetting the
  // press keeps it from pairing with a later release.
  m_keys.forget();
  QWidget::focusOutEvent(event);
}
