// GTK's start, shared by the window and the program that runs it in a process of its own.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <string>

#include "platform/gtk_window_host.h"

namespace zelmor::platform {

// Opens the display (with the window's class as the toolkit's option) and registers the
// application under `options.app_id`, unique or not as `options.unique` says. None when another
// process holds the id: it was activated (with the launcher's start-up id), and the caller has
// nothing more to show. Fails, with the reason, when the display cannot be opened or the id
// cannot be claimed.
std::expected<GtkApplication*, std::string> claim_application(const WindowOptions& options);

}  // namespace zelmor::platform
