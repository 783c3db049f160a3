// LED check box: a blue face with a small LED (dark green off, lime on) and a bold caption.
// A left click toggles it; changed() is raised on every real change of the checked state.
#pragma once

#include <QString>
#include <QWidget>

#include "ui/widgets/VrEvents.hpp"

class TVrCheckLed : public QWidget {
  Q_OBJECT

public:
  explicit TVrCheckLed(QWidget* parent = nullptr);

  void setCaption(const QString& caption);
  QString caption() const { return m_caption; }

  // Raises changed() only when the state really changes.
  void setChecked(bool checked);
  bool isChecked() const { return m_checked; }

  QSize sizeHint() const override;

signals:
  void changed();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  QRect ledRect() const;
  void drawFace(QPainter& p) const;
  void drawLed(QPainter& p) const;
  void drawCaption(QPainter& p) const;

  QString m_caption;
  bool m_checked = false;
  vr::ClickTracker m_click;
};
