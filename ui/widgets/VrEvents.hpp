// Mouse-event helpers that read the same under Qt 6 and Qt 5.15.
#pragma once

#include <QMouseEvent>
#include <QRect>
#include <QtGlobal>

namespace vr {

// The pointer's position in the receiving widget's coordinates.
inline QPointF eventPos(const QMouseEvent* event) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  return event->position();
#else
  return event->localPos();
#endif
}

// A left-button click as the controls take it: pressed on the control and released inside it.
// A press dragged off the control before its release is a cancelled click.
class ClickTracker {
 public:
  enum class Release { NotOurs, Cancelled, Clicked };

  // Takes a left press (and accepts it); false for any other button.
  bool press(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return false;
    m_pressed = true;
    event->accept();
    return true;
  }

  // Ends a press that press() took: Clicked when released inside `area`.
  Release release(QMouseEvent* event, const QRect& area) {
    if (event->button() != Qt::LeftButton || !m_pressed) return Release::NotOurs;
    m_pressed = false;
    event->accept();
    return area.contains(eventPos(event).toPoint()) ? Release::Clicked : Release::Cancelled;
  }

  bool pressed() const { return m_pressed; }

 private:
  bool m_pressed = false;
};

}  // namespace vr
