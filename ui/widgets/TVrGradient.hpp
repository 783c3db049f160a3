// Gradient background, direction gdLeftRightHalf: the start colour at the left and right edges,
// the end colour in the middle, blended evenly in between. Meant to lie behind the other
// controls; it takes no input.
#pragma once

#include <QColor>
#include <QWidget>

class TVrGradient : public QWidget {
  Q_OBJECT

public:
  explicit TVrGradient(QWidget* parent = nullptr);

  // Both repaint at once.
  void setStartColor(const QColor& color);
  QColor startColor() const { return m_start; }
  void setEndColor(const QColor& color);
  QColor endColor() const { return m_end; }

  // The colour painted at horizontal position x (0 <= x < width).
  QColor colorAt(int x) const;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QColor m_start{255, 0, 0};
  QColor m_end{255, 0, 255};
};
