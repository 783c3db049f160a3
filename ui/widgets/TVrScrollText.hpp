// Scrolling banner: lime text, 16 px high, on black, moving right to left by one pixel every
// 25 ms from the moment it is created. When the text has left the left edge it enters again
// from the right. Along each side runs an edge 10 px wide in which the text fades into the
// background. A left click raises clicked(); the pointer over it is a hand. While the banner is
// hidden (the window in the tray, for instance) its timer rests.
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

#include "ui/widgets/VrEvents.hpp"

class TVrScrollText : public QWidget {
  Q_OBJECT

public:
  static constexpr int kStepIntervalMs = 25;
  static constexpr int kEdgeWidth = 10;

  explicit TVrScrollText(QWidget* parent = nullptr);

  void setText(const QString& text);
  QString text() const { return m_text; }

  // Starts or stops the scrolling; it runs from the start.
  void setActive(bool active);
  bool isActive() const { return m_active; }

  // Moves the text one pixel to the left (what each timer tick does).
  void step();
  // Left edge of the text, in pixels from the widget's left side.
  int offset() const { return m_offset; }

  QSize sizeHint() const override;

signals:
  void clicked();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

private:
  void updateTimer();
  int textWidth() const;
  void drawText(QPainter& p) const;
  void drawEdges(QPainter& p) const;

  QString m_text;
  QTimer m_timer;
  bool m_active = true;
  int m_offset = 0;
  mutable int m_textWidth = -1;  // cached; -1 when the text or font changed
  vr::ClickTracker m_click;
};
