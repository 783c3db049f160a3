// Tooltips drawn in the tooltip palette's text colour. A style may give each tooltip a text
// colour of its own when it shows it: Windows' visual style takes the colour of the system theme's
// tooltip part, which under Wine is a pale grey on white (about 2.4:1), while the palette, and
// what the toolkit reports, keep black.
#pragma once

class QApplication;

namespace skyfon::look {

// From now on every tooltip of the application is drawn in QToolTip::palette()'s text colour
// (black on the pale background of the tooltip's panel).
void KeepToolTipText(QApplication& app);

}  // namespace skyfon::look
