// Colours shared by the LED-style controls, and the conversion between the colour value the
// settings use (lowest byte red, then green, then blue) and QColor.
#pragma once

#include <QColor>
#include <QGuiApplication>
#include <QPalette>

#include <cstdint>
#include <iterator>

// Colour value as the settings and the colour boxes carry it: 0x00BBGGRR.
using TColor = std::uint32_t;

namespace vr {

inline const QColor kLime{0, 255, 0};
inline const QColor kGreen{0, 128, 0};
inline const QColor kDarkGreen{0, 72, 0};
inline const QColor kBlack{0, 0, 0};
inline const QColor kFaceBlue{0, 0, 255};

// A system colour (0x80000000 + the system colour index, as the toolkit's colour table names
// clBtnFace and the like) stands for a colour of the platform's palette: the application palette's
// colour of the role that plays that part. An index the table does not name paints as the window.
inline QColor systemColor(TColor c) {
  struct Role {
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
  };
  constexpr QPalette::ColorGroup A = QPalette::Active, I = QPalette::Inactive, D = QPalette::Disabled;
  static const Role roles[] = {
      {A, QPalette::Button},          // 0 scroll bar
      {A, QPalette::Window},          // 1 desktop background
      {A, QPalette::Highlight},       // 2 active caption
      {I, QPalette::Highlight},       // 3 inactive caption
      {A, QPalette::Window},          // 4 menu
      {A, QPalette::Base},            // 5 window
      {A, QPalette::WindowText},      // 6 window frame
      {A, QPalette::WindowText},      // 7 menu text
      {A, QPalette::Text},            // 8 window text
      {A, QPalette::HighlightedText}, // 9 caption text
      {A, QPalette::Window},          // 10 active border
      {A, QPalette::Window},          // 11 inactive border
      {A, QPalette::Dark},            // 12 application work space
      {A, QPalette::Highlight},       // 13 highlight
      {A, QPalette::HighlightedText}, // 14 highlighted text
      {A, QPalette::Button},          // 15 button face
      {A, QPalette::Dark},            // 16 button shadow
      {D, QPalette::Text},            // 17 grey text
      {A, QPalette::ButtonText},      // 18 button text
      {I, QPalette::HighlightedText}, // 19 inactive caption text
      {A, QPalette::Light},           // 20 button highlight
      {A, QPalette::Shadow},          // 21 3D dark shadow
      {A, QPalette::Midlight},        // 22 3D light
      {A, QPalette::ToolTipText},     // 23 info text
      {A, QPalette::ToolTipBase},     // 24 info background
      {A, QPalette::Window},          // 25 (unnamed)
      {A, QPalette::Link},            // 26 hot light
      {A, QPalette::Highlight},       // 27 gradient of the active caption
      {I, QPalette::Highlight},       // 28 gradient of the inactive caption
      {A, QPalette::Highlight},       // 29 menu highlight
      {A, QPalette::Window},          // 30 menu bar
  };
  const TColor index = c & 0x00FFFFFFu;
  const Role role = index < std::size(roles) ? roles[index] : Role{A, QPalette::Window};
  return QGuiApplication::palette().color(role.group, role.role);
}

// The colour a setting's value paints: red, green and blue from its three low bytes, or for a
// system colour the platform's colour that it names.
inline QColor toQColor(TColor c) {
  if ((c & 0xFF000000u) == 0x80000000u) return systemColor(c);
  return QColor(static_cast<int>(c & 0xFFu), static_cast<int>((c >> 8) & 0xFFu),
                static_cast<int>((c >> 16) & 0xFFu));
}

inline TColor fromQColor(const QColor& c) {
  const QColor rgb = c.toRgb();
  return static_cast<TColor>(rgb.red()) | (static_cast<TColor>(rgb.green()) << 8) |
         (static_cast<TColor>(rgb.blue()) << 16);
}

}  // namespace vr
