// Arrow button pointing left or right, always drawn lit: a lime arrow on green.
// clicked() is raised once per left click (press and release over the arrow). From the keyboard,
// as a push button: Tab reaches it (a click does not take the focus), Space clicks when released,
// Enter or Return when pressed; a held key clicks once. A dotted frame shows the focus, and only
// the focus.
#pragma once

#include <QWidget>

#include "ui/widgets/VrEvents.hpp"

class TVrArrow : public QWidget {
  Q_OBJECT

public:
  enum class Direction { pdLeft, pdRight };

  explicit TVrArrow(QWidget* parent = nullptr);

  void setDirection(Direction direction);
  Direction direction() const { return m_direction; }

  QSize sizeHint() const override;

signals:
  void clicked();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

private:
  void drawBackground(QPainter& p) const;
  void drawArrow(QPainter& p) const;
  void drawFocus(QPainter& p) const;

  Direction m_direction = Direction::pdRight;
  vr::ClickTracker m_click;
  vr::KeyClickTracker m_keys;
};
