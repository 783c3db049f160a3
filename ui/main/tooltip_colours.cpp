#include "ui/main/tooltip_colours.hpp"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QPalette>
#include <QToolTip>
#include <QWidget>

namespace skyfon::look {

namespace {

// The style colours a tooltip's label as it polishes it, before the label is shown: at its show
// the palette's text colour is put back (the panel behind it stays the style's).
class ToolTipTextKeeper final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType() && watched->inherits("QTipLabel")) {
      auto* label = static_cast<QWidget*>(watched);
      const QColor wanted = QToolTip::palette().color(QPalette::Active, QPalette::ToolTipText);
      QPalette palette = label->palette();
      if (palette.color(QPalette::Active, QPalette::ToolTipText) != wanted ||
          palette.color(QPalette::Inactive, QPalette::ToolTipText) != wanted) {
        palette.setColor(QPalette::ToolTipText, wanted);
        palette.setColor(QPalette::WindowText, wanted);
        label->setPalette(palette);
      }
    }
    return false;
  }
};

}  // namespace

void KeepToolTipText(QApplication& app) { app.installEventFilter(new ToolTipTextKeeper(&app)); }

}  // namespace skyfon::look
