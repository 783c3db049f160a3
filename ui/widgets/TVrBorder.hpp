// Lowered frame: a sunken bevel around an area that it leaves unpainted, so whatever lies
// behind shows through. It takes no mouse input; clicks reach the controls beneath.
#pragma once

#include <QWidget>

class TVrBorder : public QWidget {
  Q_OBJECT

public:
  explicit TVrBorder(QWidget* parent = nullptr);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void drawBevel(QPainter& p, const QRect& r, const QColor& topLeft,
                 const QColor& bottomRight) const;
};
