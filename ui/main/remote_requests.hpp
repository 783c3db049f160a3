// The window's side of the remote channel (the channel itself lives in ui/inputs/).
#pragma once

#include "ui/inputs/remote_text.hpp"

class TfoMain;

// Carries out one request on the window: checked as the channel's rules say, then set through
// the window's own controls, so that it is stored and reaches the card as a click would.
skyfon::remote::Answer CarryOutRequest(TfoMain& window, const skyfon::remote::Request& request);
