// Dot-matrix text display: a row of character cells, each a 5 x 7 grid of LEDs, lime on black.
// The text is shown left-aligned, one character per cell; characters past the last cell are not
// shown, but text() always returns exactly what was set.
#pragma once

#include <QString>
#include <QWidget>

class TVrMatrix : public QWidget {
  Q_OBJECT

public:
  explicit TVrMatrix(QWidget* parent = nullptr);

  // Number of character cells (at least 1).
  void setLeds(int cells);
  int leds() const { return m_cells; }

  void setText(const QString& text);
  QString text() const { return m_text; }

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void drawCell(QPainter& p, int cell, char32_t ch) const;

  QString m_text;
  int m_cells = 10;
};
