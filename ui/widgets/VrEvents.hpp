// Mouse- and key-event helpers that read the same under Qt 6 and Qt 5.15.
#pragma once

#include <QKeyEvent>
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

// A click from the keyboard on a focused control, as on a push button: Space clicks on its
// release, Enter or Return on the press; held keys click once. A press by Space that loses the
// focus before its release (forget()) is no click.
class KeyClickTracker {
 public:
  enum class Key { NotOurs, SpaceDown, Taken, Clicked };

  // A key press: SpaceDown the first time Space goes down, Clicked for Enter or Return, Taken for
  // their repeats; NotOurs for any other key or a modifier (the caller passes it on).
  Key press(QKeyEvent* event) {
    const bool plain =
        event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    const int key = plain ? event->key() : Qt::Key_unknown;
    if (key == Qt::Key_Space) {
      event->accept();
      if (event->isAutoRepeat()) return Key::Taken;
      m_spaceHeld = true;
      return Key::SpaceDown;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      event->accept();
      return event->isAutoRepeat() ? Key::Taken : Key::Clicked;
    }
    return Key::NotOurs;
  }

  // A key release: Clicked when Space that press() took comes up; NotOurs for anything else.
  Key release(QKeyEvent* event) {
    if (event->key() != Qt::Key_Space || !m_spaceHeld) return Key::NotOurs;
    event->accept();
    if (event->isAutoRepeat()) return Key::Taken;
    m_spaceHeld = false;
    return Key::Clicked;
  }

  void forget() { m_spaceHeld = false; }

 private:
  bool m_spaceHeld = false;
};

}  // namespace vr
