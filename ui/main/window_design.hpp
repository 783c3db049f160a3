// The window's design as data: one table of its controls, and what goes with it.
#pragma once

#include <QFont>
#include <QStringList>

#include <vector>

namespace design {

enum class Kind {
  Gradient, Border, CheckLed, Arrow, Matrix, MediaButton, TrackBar, ScrollText, ColorBox,
  Image, Label, StrEdit, PickList, EditList, Button
};

// One control. Places are left, top, width, height in the client area. text: caption, design
// text or selected colour; hint: nullptr for none. param/param2 by kind: Matrix cells;
// MediaButton glyph; TrackBar MaxValue and Frequency; StrEdit MaxLength.
struct Control {
  const char* name;
  Kind kind;
  int left, top, width, height;
  const char* text;
  const char* hint;
  int param = 0;
  int param2 = 0;
};

const std::vector<Control>& Controls();
// The control of that name; throws std::logic_error when the design has none.
const Control& Find(const char* name);

// The entries of ComboBox1 .. ComboBox6 (list = 1..6), in their order.
QStringList ListEntries(int list);

// The window's font: the design's 8-point sans serif, 11 pixels high (see the definition for the
// faces that stand in for it).
QFont WindowFont();
// The sans faces the window's fonts ask for, in order (on Windows from the first one present).
QStringList SansFaces();
#ifdef Q_OS_WIN
// Whether the system has a face of this name (the font list read once).
bool FacePresent(const QString& face);
#endif
// The width a caption (a label) may take: up to its neighbour on the right, or the window's edge.
int CaptionRoom(const Control& caption);

// Outer window sizes (frame and title bar included).
inline constexpr int kCompactWidth = 235;
inline constexpr int kCompactHeight = 160;
inline constexpr int kOptionsWidth = 392;
inline constexpr int kOptionsRdsHeight = 340;

}  // namespace design
