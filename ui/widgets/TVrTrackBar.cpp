// Vertical track bar.
#include "ui/widgets/TVrTrackBar.hpp"

#include "ui/widgets/VrEvents.hpp"
#include "ui/widgets/VrPalette.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

namespace {
constexpr double kThumbHeight = 8;
constexpr double kThumbMargin = 3;  // between the widget's side and the thumb
const QColor kGrooveDark{0, 40, 0};
}  // namespace

TVrTrackBar::TVrTrackBar(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
}

void TVrTrackBar::setMaxValue(int maxValue) {
  maxValue = qMax(0, maxValue);
  if (maxValue == m_max) return;
  m_max = maxValue;
  update();
  if (m_position > m_max) {
    m_position = m_max;
    emit changed();
  }
}

void TVrTrackBar::setFrequency(int frequency) {
  frequency = qMax(1, frequency);
  if (frequency == m_frequency) return;
  m_frequency = frequency;
  update();
}

void TVrTrackBar::setPosition(int position) {
  position = qBound(0, position, m_max);
  if (position == m_position) return;
  m_position = position;
  update();
  emit changed();
}

void TVrTrackBar::stepBy(int delta) {
  // Wide arithmetic: a large step near the ends must clamp, not overflow.
  const long long target = static_cast<long long>(m_position) + delta;
  setPosition(static_cast<int>(qBound(0LL, target, static_cast<long long>(m_max))));
}

QSize TVrTrackBar::sizeHint() const { return {25, 57}; }

double TVrTrackBar::trackTop() const { return kThumbHeight / 2 + 1; }

double TVrTrackBar::trackLength() const {
  return qMax(1.0, height() - 2 * trackTop());
}

double TVrTrackBar::yOf(int value) const {
  if (m_max == 0) return trackTop() + trackLength();
  return trackTop() + trackLength() * (m_max - value) / m_max;
}

int TVrTrackBar::valueAt(double y) const {
  const double fromBottom = trackTop() + trackLength() - y;
  return qBound(0, static_cast<int>(std::lround(fromBottom / trackLength() * m_max)), m_max);
}

void TVrTrackBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  drawTicks(p);
  drawGroove(p);
  drawThumb(p);
  drawFocus(p);
}

void TVrTrackBar::drawTicks(QPainter& p) const {
  p.setPen(vr::kLime);
  auto tick = [&](int value) {
    const int y = static_cast<int>(std::lround(yOf(value)));
    p.drawLine(1, y, 3, y);
  };
  for (int v = 0; v <= m_max; v += m_frequency) tick(v);
  tick(m_max);  // the top end always has its tick
}

void TVrTrackBar::drawGroove(QPainter& p) const {
  const int cx = width() / 2;
  const int top = static_cast<int>(trackTop());
  const int bottom = static_cast<int>(trackTop() + trackLength());
  p.fillRect(QRect(cx - 2, top, 4, bottom - top + 1), kGrooveDark);
  p.setPen(vr::kBlack);
  p.drawLine(cx - 2, top, cx - 2, bottom);
  p.drawLine(cx - 2, top, cx + 1, top);
  p.setPen(vr::kGreen);
  p.drawLine(cx + 1, top, cx + 1, bottom);
  p.drawLine(cx - 2, bottom, cx + 1, bottom);
}

void TVrTrackBar::drawThumb(QPainter& p) const {
  const double y = yOf(m_position);
  const QRectF thumb(kThumbMargin + 2, y - kThumbHeight / 2, width() - 2 * kThumbMargin - 2,
                     kThumbHeight);
  p.fillRect(thumb, vr::kLime);
  p.setPen(vr::kGreen);
  p.drawLine(QPointF(thumb.left(), y), QPointF(thumb.right(), y));
}

void TVrTrackBar::drawFocus(QPainter& p) const {
  if (!hasFocus()) return;
  p.setPen(QPen(vr::kLime, 1, Qt::DotLine));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TVrTrackBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  m_dragging = true;
  const double y = vr::eventPos(event).y();
  const double fromThumb = y - yOf(m_position);
  if (std::abs(fromThumb) <= kThumbHeight / 2) {
    // Taken by the thumb: it keeps its place under the pointer and moves only with the drag.
    m_grabOffset = fromThumb;
  } else {
    m_grabOffset = 0;
    setPosition(valueAt(y));
  }
  event->accept();
}

void TVrTrackBar::mouseMoveEvent(QMouseEvent* event) {
  if (!m_dragging) {
    QWidget::mouseMoveEvent(event);
    return;
  }
  setPosition(valueAt(vr::eventPos(event).y() - m_grabOffset));
  event->accept();
}

void TVrTrackBar::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !m_dragging) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  m_dragging = false;
  event->accept();
}

void TVrTrackBar::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Right:
      stepBy(m_frequency);
      break;
    case Qt::Key_Down:
    case Qt::Key_Left:
      stepBy(-m_frequency);
      break;
    case Qt::Key_Home:
      setPosition(m_max);
      break;
    case Qt::Key_End:
      setPosition(0);
      break;
    default:
      QWidget::keyPressEvent(event);
      return;
  }
  event->accept();
}

void TVrTrackBar::wheelEvent(QWheelEvent* event) {
  // One position per notch (120 units); smooth-scrolling devices send smaller parts.
  m_wheelRemainder += event->angleDelta().y();
  const int notches = m_wheelRemainder / 120;
  m_wheelRemainder -= notches * 120;
  if (notches != 0) stepBy(notches);
  event->accept();
}
