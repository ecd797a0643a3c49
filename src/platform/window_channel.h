// What the desktop program and its window process say to each other: one message per packet of
// a SOCK_SEQPACKET socket (a packet arrives whole or not at all), a kind byte and its payload.
//
//   send(fd, Kind::kShowHtml, html);
//   while (std::optional<Message> m = receive(fd)) { ... }   // none: the other end is gone
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/gtk_window_host.h"

namespace zelmor::platform::window_channel {

enum class Kind : char {
  // To the window.
  kOptions = 'O',   // the window's options (encode_options), always the first message
  kShowHtml = 'H',  // a document of the program's own
  kShowPage = 'P',  // the page, loaded anew
  kMinimize = 'M',
  kFullscreen = 'F',     // "1" on, "0" off
  kAskFullscreen = 'Q',  // a question's number; answered kFullscreenIs
  kPresent = 'A',        // raise and focus, with the start-up id of the start that asked
  kQuit = 'X',
  // From the window.
  kShown = 'W',
  kLoaded = 'L',        // the page finished loading
  kEnded = 'T',         // the page's process ended on its own
  kFailed = 'E',        // the page could not be loaded
  kRetry = 'R',         // "Reintentar" on a document of the program's own
  kClose = 'C',         // "Cerrar" on it
  kFullscreenIs = 'q',  // "<number> 1", "<number> 0" or "<number> -" (no answer)
};

struct Message {
  Kind kind;
  std::string payload;
};

// The largest message: a document of the program's own is a few kilobytes.
inline constexpr size_t kMaxMessage = 1 << 20;

// False when the message could not be handed to the socket (the other end is gone, or would
// take nothing more now); never waits.
bool send(int fd, Kind kind, std::string_view payload = {});
// Waits for the next message; none when the other end closed or the socket failed.
std::optional<Message> receive(int fd);

// The options without their callbacks. `icon_png` is copied into the text: a decoded
// options' icon points into `storage`, which must outlive it.
std::string encode_options(const WindowOptions& options);
std::optional<WindowOptions> decode_options(std::string_view text, std::string& storage);

}  // namespace zelmor::platform::window_channel
