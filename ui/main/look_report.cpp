#include "ui/main/look_report.hpp"

#include <QAbstractButton>
#include <QComboBox>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolTip>
#include <QWidget>

namespace skyfon::look {

namespace {

std::string Family(const QFont& font) { return QFontInfo(font).family().toStdString(); }

std::string Hex(const QColor& c) { return c.name(QColor::HexRgb).toStdString(); }

// The darkest pixel inside the frame of a button as drawn now: its caption's colour where the
// caption is darker than the face (the ink of a glyph's stem).
QColor DarkestInside(QWidget& button) {
  const QImage image = button.grab().toImage();
  QColor darkest(Qt::white);
  for (int y = 3; y < image.height() - 3; ++y) {
    for (int x = 3; x < image.width() - 3; ++x) {
      const QColor c = image.pixelColor(x, y);
      if (qGray(c.rgb()) < qGray(darkest.rgb())) darkest = c;
    }
  }
  return darkest;
}

}  // namespace

bool Requested() { return qEnvironmentVariableIsSet("SKYFON_REPORT_FONTS"); }

void Report(const QWidget& window, std::ostream& out) {
  for (QWidget* w : window.findChildren<QWidget*>()) {
    if (w->objectName().isEmpty()) continue;
    const bool drawsText = qobject_cast<QLabel*>(w) || qobject_cast<QComboBox*>(w) ||
                           qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                           w->inherits("TVrCheckLed") || w->inherits("TVrScrollText");
    if (!drawsText) continue;
    out << "font " << w->objectName().toStdString() << " " << Family(w->font()) << "\n";
    if (auto* list = qobject_cast<QComboBox*>(w); list && list->lineEdit()) {
      out << "font " << w->objectName().toStdString() << ".edit "
          << Family(list->lineEdit()->font()) << "\n";
    }
  }
  out << "font tooltip " << Family(QToolTip::font()) << "\n";
  {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), QStringLiteral("text"),
                    QMessageBox::Ok);
    box.ensurePolished();
    if (auto* text = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
      text->ensurePolished();
      out << "font messagebox.text " << Family(text->font()) << "\n";
    }
    if (QAbstractButton* ok = box.button(QMessageBox::Ok)) {
      ok->ensurePolished();
      out << "font messagebox.button " << Family(ok->font()) << "\n";
    }
  }
  const QPalette tips = QToolTip::palette();
  out << "tooltip text=" << Hex(tips.color(QPalette::Active, QPalette::ToolTipText))
      << " base=" << Hex(tips.color(QPalette::Active, QPalette::ToolTipBase)) << "\n";
  for (QPushButton* button : window.findChildren<QPushButton*>()) {
    if (button->objectName().isEmpty()) continue;
    out << "button " << button->objectName().toStdString()
        << " caption=" << Hex(DarkestInside(*button))
        << " normal=" << Hex(button->palette().color(QPalette::Active, QPalette::ButtonText))
        << "\n";
  }
  out.flush();
}

}  // namespace skyfon::look
