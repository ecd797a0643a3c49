// What a process with a window does when its connection to the display is lost: the X server
// ended, as it does when the desktop session logs out. The toolkit's own handler ends the
// process at once with code 1, cutting whatever it was doing; this one lets the program stop
// as on SIGTERM.
#pragma once

#include <functional>

namespace zelmor::platform {

// `lost` runs once, on the thread that found the connection gone (the toolkit's loop, which
// can no longer run): it may wait there for the rest of the program to stop, and the process
// ends with code 0 once it returns. Without one the process ends with 0 at once (a window
// process, which holds nothing that needs closing). Set it before the display is opened.
void on_display_lost(std::function<void()> lost);

// Called once the toolkit has opened its display: takes over its handler of a lost
// connection. Nothing for a display that is not X11.
void watch_display_loss();

}  // namespace zelmor::platform
