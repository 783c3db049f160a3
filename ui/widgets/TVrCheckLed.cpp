// LED check box.
#include "ui/widgets/TVrCheckLed.hpp"

#include "ui/widgets/VrEvents.hpp"
#include "ui/widgets/VrPalette.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {
// A two-state check box that draws its own face, LED and caption from left to right. Mouse clicks
// and the Space key both end in setChecked, the one place where the state changes, the repaint is
// requested and changed() is emitted. The constants below set the layout that sizeHint, ledRect
// and drawCaption share, so the hinted width agrees with what is painted.
constexpr int kMargin = 4;      // between the face's edge and the LED
constexpr int kLedWidth = 8;
constexpr int kLedHeight = 12;
constexpr int kCaptionGap = 5;  // between the LED and the caption
}  // namespace

TVrCheckLed::TVrCheckLed(QWidget* parent) : QWidget(parent) {
  QFont f = font();
  f.setBold(true);
  f.setPointSize(8);
  // sizeHint measures with this same font that drawCaption paints with, so the caption fits its
  // hinted width.
  setFont(f);
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TVrCheckLed::setCaption(const QString& caption) {
  if (caption == m_caption) return;
  m_caption = caption;
  // The hinted width depends on the caption, so the layout has to ask for it again.
  updateGeometry();
  update();
}

void TVrCheckLed::setChecked(bool checked) {
  if (checked == m_checked) return;
  m_checked = checked;
  update();
  // Emitted after the state is stored, so a handler calling isChecked() sees the new value. Calls
  // from code raise it as well.
  emit changed();
}

QSize TVrCheckLed::sizeHint() const {
  const QFontMetrics fm(font());
  // The fixed parts add up to 4 + 8 + 5 + 4 = 21 pixels beside the caption's own width.
  return {kMargin + kLedWidth + kCaptionGap + fm.horizontalAdvance(m_caption) + kMargin,
          qMax(25, fm.height() + 2 * kMargin)};
}

QRect TVrCheckLed::ledRect() const {
  return {kMargin, (height() - kLedHeight) / 2, kLedWidth, kLedHeight};
}

void TVrCheckLed::paintEvent(QPaintEvent*) {
  QPainter p(this);
  drawFace(p);
  drawLed(p);
  drawCaption(p);
}

void TVrCheckLed::drawFace(QPainter& p) const {
  p.fillRect(rect(), vr::kFaceBlue);
  if (hasFocus()) {
    p.setPen(QPen(palette().color(QPalette::Base), 1, Qt::DotLine));
    p.drawRect(rect().adjusted(1, 1, -2, -2));
  }
}

void TVrCheckLed::drawLed(QPainter& p) const {
  const QRect led = ledRect();
  p.fillRect(led, m_checked ? vr::kLime : vr::kDarkGreen);
  p.setPen(vr::kBlack);
  // drawRect reaches one pixel beyond the rectangle's width and height, so this outline surrounds
  // the LED without covering it: the LED spans x 4 to 11, the outline x 3 to 12.
  p.drawRect(led.adjusted(-1, -1, 0, 0));
}

void TVrCheckLed::drawCaption(QPainter& p) const {
  // QRect::right() is the last pixel inside, here 11, hence the + 1; the caption starts at x = 17.
  const int left = ledRect().right() + 1 + kCaptionGap;
  p.setPen(palette().color(QPalette::Base));
  p.setFont(font());
  p.drawText(QRect(left, 0, width() - left, height()), Qt::AlignLeft | Qt::AlignVCenter,
             m_caption);
}

void TVrCheckLed::mousePressEvent(QMouseEvent* event) {
  if (!m_click.press(event)) QWidget::mousePressEvent(event);
}

void TVrCheckLed::mouseReleaseEvent(QMouseEvent* event) {
  const auto release = m_click.release(event, rect());
  if (release == vr::ClickTracker::Release::NotOurs) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  if (release == vr::ClickTracker::Release::Clicked) setChecked(!m_checked);
}

void TVrCheckLed::keyPressEvent(QKeyEvent* event) {
  // Space together with a modifier is left to QWidget, as are all other keys.
  if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
    setChecked(!m_checked);
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}
