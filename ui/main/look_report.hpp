// What the window looks like to its user, in words: the face each control's text is drawn in,
// the tooltips' and message boxes' faces and colours, the drawn colour of a push button's
// caption. Printed when SKYFON_REPORT_FONTS is set (README), so that a check can see the faces
// the platform really gave, which may differ from the ones asked for.
#pragma once

#include <ostream>

class QWidget;

namespace skyfon::look {

// Whether the environment asks for the report.
bool Requested();

// One line per item:
//   font <control> <family>            each text-drawing control (a list's line edit: <list>.edit)
//   font tooltip <family>
//   font messagebox.text <family>      and messagebox.button
//   tooltip text=#rrggbb base=#rrggbb
//   button <control> caption=#rrggbb normal=#rrggbb
// where caption is the darkest colour drawn inside the button, normal its palette's button
// text colour of the active window.
void Report(const QWidget& window, std::ostream& out);

}  // namespace skyfon::look
