// Colours shared by the LED-style controls, and the conversion between the colour value the
// settings use (lowest byte red, then green, then blue) and QColor.
#pragma once

#include <QColor>

#include <cstdint>

// Colour value as the settings and the colour boxes carry it: 0x00BBGGRR.
using TColor = std::uint32_t;

namespace vr {

inline const QColor kLime{0, 255, 0};
inline const QColor kGreen{0, 128, 0};
inline const QColor kDarkGreen{0, 72, 0};
inline const QColor kBlack{0, 0, 0};
inline const QColor kFaceBlue{0, 0, 255};

inline QColor toQColor(TColor c) {
  return QColor(static_cast<int>(c & 0xFFu), static_cast<int>((c >> 8) & 0xFFu),
                static_cast<int>((c >> 16) & 0xFFu));
}

inline TColor fromQColor(const QColor& c) {
  const QColor rgb = c.toRgb();
  return static_cast<TColor>(rgb.red()) | (static_cast<TColor>(rgb.green()) << 8) |
         (static_cast<TColor>(rgb.blue()) << 16);
}

}  // namespace vr
