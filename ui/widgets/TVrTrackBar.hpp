// Vertical track bar, range 0..maxValue with 0 at the bottom. Up/Down (and Right/Left) move it
// by frequency() steps, Home to maxValue, End to 0, the wheel by one per notch. A click beside
// the thumb moves it to the position under the pointer; a drag (of the thumb or after such a
// click) follows the pointer. changed() is raised on every real change of position, by mouse,
// keyboard or code: a drag raises it once for each new position it lands on.
#pragma once

#include <QWidget>

class TVrTrackBar : public QWidget {
  Q_OBJECT

public:
  explicit TVrTrackBar(QWidget* parent = nullptr);

  // Upper end of the range (at least 0); a position above it is pulled down to it.
  void setMaxValue(int maxValue);
  int maxValue() const { return m_max; }

  // Tick spacing, and the step of the arrow keys (at least 1).
  void setFrequency(int frequency);
  int frequency() const { return m_frequency; }

  // Clamps to 0..maxValue; raises changed() when the clamped value differs from the position.
  void setPosition(int position);
  int position() const { return m_position; }

  QSize sizeHint() const override;

signals:
  void changed();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

private:
  void stepBy(int delta);
  double trackTop() const;
  double trackLength() const;
  double yOf(int value) const;
  int valueAt(double y) const;
  void drawTicks(QPainter& p) const;
  void drawGroove(QPainter& p) const;
  void drawThumb(QPainter& p) const;
  void drawFocus(QPainter& p) const;

  int m_max = 10;
  int m_frequency = 1;
  int m_position = 0;
  bool m_dragging = false;
  double m_grabOffset = 0;  // pointer's distance from the thumb's centre when the drag began
  int m_wheelRemainder = 0;
};
