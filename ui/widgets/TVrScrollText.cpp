// Scrolling banner.
#include "ui/widgets/TVrScrollText.hpp"

#include "ui/widgets/VrEvents.hpp"
#include "ui/widgets/VrPalette.hpp"

#include <QEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

TVrScrollText::TVrScrollText(QWidget* parent) : QWidget(parent) {
  QFont f(QStringLiteral("Orbit-B BT"));
  f.setPixelSize(16);
  setFont(f);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_OpaquePaintEvent);
  m_timer.setInterval(kStepIntervalMs);
  connect(&m_timer, &QTimer::timeout, this, &TVrScrollText::step);
}

void TVrScrollText::setText(const QString& text) {
  if (text == m_text) return;
  m_text = text;
  m_textWidth = -1;
  update();
}

void TVrScrollText::setActive(bool active) {
  m_active = active;
  updateTimer();
}

void TVrScrollText::updateTimer() {
  const bool run = m_active && isVisible();
  if (run == m_timer.isActive()) return;
  if (run)
    m_timer.start();
  else
    m_timer.stop();
}

void TVrScrollText::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  updateTimer();
}

void TVrScrollText::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  updateTimer();
}

int TVrScrollText::textWidth() const {
  if (m_textWidth < 0) m_textWidth = QFontMetrics(font()).horizontalAdvance(m_text);
  return m_textWidth;
}

void TVrScrollText::step() {
  --m_offset;
  // Gone past the left side: come in again from the right.
  if (m_offset + textWidth() <= 0) m_offset = width();
  update();
}

QSize TVrScrollText::sizeHint() const { return {113, 25}; }

void TVrScrollText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), vr::kBlack);
  drawText(p);
  drawEdges(p);
}

void TVrScrollText::drawText(QPainter& p) const {
  p.setPen(vr::kLime);
  p.setFont(font());
  const QFontMetrics fm(font());
  const int baseline = (height() + fm.ascent() - fm.descent()) / 2;
  p.drawText(m_offset, baseline, m_text);
}

void TVrScrollText::drawEdges(QPainter& p) const {
  const int edge = qMin(kEdgeWidth, width() / 2);
  if (edge <= 0) return;
  QColor clear = vr::kBlack;
  clear.setAlpha(0);
  QLinearGradient left(0, 0, edge, 0);
  left.setColorAt(0, vr::kBlack);
  left.setColorAt(1, clear);
  p.fillRect(QRect(0, 0, edge, height()), left);
  QLinearGradient right(width() - edge, 0, width(), 0);
  right.setColorAt(0, clear);
  right.setColorAt(1, vr::kBlack);
  p.fillRect(QRect(width() - edge, 0, edge, height()), right);
}

void TVrScrollText::mousePressEvent(QMouseEvent* event) {
  if (!m_click.press(event)) QWidget::mousePressEvent(event);
}

void TVrScrollText::mouseReleaseEvent(QMouseEvent* event) {
  const auto release = m_click.release(event, rect());
  if (release == vr::ClickTracker::Release::NotOurs) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  if (release == vr::ClickTracker::Release::Clicked) emit clicked();
}

void TVrScrollText::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) m_textWidth = -1;
  QWidget::changeEvent(event);
}
