// Colour drop-down offering the 16 standard colours (swatch and name) in their fixed order.
// Colours are TColor values: lowest byte red, then green, then blue.
//
// changed() is raised only when the user picks a colour other than the one selected; selecting
// from code with selectColor() raises nothing. A colour that is not one of the 16, selected from
// code, gets one extra entry at the end of the list named by its identifier ("$00BBGGRR"); a
// later such colour reuses that entry.
#pragma once

#include "ui/widgets/VrPalette.hpp"

#include <QComboBox>
#include <QString>

#include <array>
#include <optional>
#include <string_view>

class TColorBox : public QComboBox {
  Q_OBJECT

public:
  struct StandardColor {
    std::string_view identifier;  // "clBlack" ...
    TColor value;
  };
  static const std::array<StandardColor, 16>& standardColors();

  // "clRed" for a standard colour, else "$" and eight hexadecimal digits ("$00804020").
  static QString colorIdentifier(TColor color);
  // The colour of a standard identifier (exact spelling); nothing for any other text.
  static std::optional<TColor> standardColor(std::string_view identifier);

  explicit TColorBox(QWidget* parent = nullptr);

  // Selects the colour from code; raises nothing.
  void selectColor(TColor color);
  // The selected colour; 0 (black) when nothing is selected.
  TColor selectedColor() const;
  QString selectedIdentifier() const { return colorIdentifier(selectedColor()); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

signals:
  void changed();

protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  void addEntry(const QString& name, TColor color);
  void onActivated(int index);
  void drawSwatch(QPainter& p, const QRect& r) const;
  void drawDropArrow(QPainter& p, const QRect& r) const;

  int m_customIndex = -1;
  std::optional<TColor> m_reported;  // the colour as of the last change or code selection
};
