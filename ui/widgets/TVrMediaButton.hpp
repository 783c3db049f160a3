// Media button with a glyph drawn in code: |<< (btPrev), << (btBack), >> (btStep), >>| (btNext).
// clicked() is raised exactly once per press, when the left button is released over the
// button; holding it down does not repeat. From the keyboard, as a push button: Tab reaches it
// (a click does not take the focus), Space presses it and its release clicks, Enter or Return
// clicks; a held key clicks once. A dotted frame shows the focus, and only the focus.
#pragma once

#include <QWidget>

#include "ui/widgets/VrEvents.hpp"

class TVrMediaButton : public QWidget {
  Q_OBJECT

public:
  enum class Glyph { btPrev, btBack, btStep, btNext };

  explicit TVrMediaButton(QWidget* parent = nullptr);

  void setGlyph(Glyph glyph);
  Glyph glyph() const { return m_glyph; }

  bool isDown() const { return m_down; }

  QSize sizeHint() const override;

signals:
  void clicked();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

private:
  void drawFace(QPainter& p) const;
  void drawGlyph(QPainter& p) const;
  void drawFocus(QPainter& p) const;
  void setDown(bool down);

  Glyph m_glyph = Glyph::btPrev;
  vr::ClickTracker m_click;  // the left button went down on us and is still held
  vr::KeyClickTracker m_keys;
  bool m_down = false;     // drawn pressed: held and over the button
};
