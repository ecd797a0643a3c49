// Options travel as fields of "<length>:<bytes>", in a fixed order; numbers as decimal text.
#include "platform/window_channel.h"

#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <vector>

namespace zelmor::platform::window_channel {

// Carries messages between two processes as single packets, a kind byte followed by the payload,
// and turns window options into such a payload and back. The encoder appends length-prefixed
// fields to one string; the decoder takes them off the front in the same order, so the two lists
// must change together. Decoding is all or nothing: a malformed, missing or surplus field yields
// no options.
bool send(int fd, Kind kind, std::string_view payload) {
  std::string packet;
  packet.reserve(payload.size() + 1);
  packet.push_back(static_cast<char>(kind));
  packet.append(payload);
  while (true) {
    // MSG_NOSIGNAL turns a closed other end into an EPIPE error, where SIGPIPE would by default
    // end the process.
    ssize_t n = ::send(fd, packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return static_cast<size_t>(n) == packet.size();
    if (errno != EINTR) return false;
  }
}

std::optional<Message> receive(int fd) {
  // The extra byte holds the kind. A packet socket discards whatever exceeds the buffer, so a
  // payload must stay within kMaxMessage.
  std::vector<char> buffer(kMaxMessage + 1);
  while (true) {
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    // Past this check n is at least 1, so the kind byte exists and n - 1 cannot go negative; a
    // bare kind gives an empty payload.
    if (n <= 0) return std::nullopt;
    return Message{static_cast<Kind>(buffer[0]), std::string(buffer.data() + 1, n - 1)};
  }
}

namespace {

// The length counts bytes, so a field may itself hold colons or binary data: "a:b" becomes
// "3:a:b".
void put(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
}

// Reads the next field off the front of `text`.
std::optional<std::string_view> take(std::string_view& text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  size_t length = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + colon, length);
  // Subtracting from the size, rather than adding to `length`, keeps a huge length from
  // overflowing. With "3:abc1:x", 3 is within the 6 bytes after the colon; "abc" is returned and
  // "1:x" remains.
  if (ec != std::errc() || end != text.data() + colon || length > text.size() - colon - 1) {
    return std::nullopt;
  }
  std::string_view field = text.substr(colon + 1, length);
  text.remove_prefix(colon + 1 + length);
  return field;
}

bool take_int(std::string_view& text, int& value) {
  std::optional<std::string_view> field = take(text);
  if (!field) return false;
  auto [end, ec] = std::from_chars(field->data(), field->data() + field->size(), value);
  return ec == std::errc() && end == field->data() + field->size();
}

bool take_text(std::string_view& text, std::string& value) {
  std::optional<std::string_view> field = take(text);
  if (!field) return false;
  value = *field;
  return true;
}

}  // namespace

std::string encode_options(const WindowOptions& o) {
  std::string out;
  for (std::string_view text :
       {std::string_view(o.app_id), std::string_view(o.program_name),
        std::string_view(o.program_class), std::string_view(o.title), std::string_view(o.url)}) {
    put(out, text);
  }
  for (int number : {o.width, o.height, o.min_width, o.min_height})
    put(out, std::to_string(number));
  put(out, o.web_data_dir.string());
  put(out, o.retry_handler);
  put(out, o.close_handler);
  put(out, o.startup_id);
  put(out, o.fullscreen ? "1" : "0");
  put(out, o.icon_png);
  return out;
}

std::optional<WindowOptions> decode_options(std::string_view text, std::string& storage) {
  WindowOptions o;
  std::string dir, fullscreen;
  // The || chain reads strictly left to right and stops at the first failure.
  if (!take_text(text, o.app_id) || !take_text(text, o.program_name) ||
      !take_text(text, o.program_class) || !take_text(text, o.title) || !take_text(text, o.url) ||
      !take_int(text, o.width) || !take_int(text, o.height) || !take_int(text, o.min_width) ||
      !take_int(text, o.min_height) || !take_text(text, dir) || !take_text(text, o.retry_handler) ||
      !take_text(text, o.close_handler) || !take_text(text, o.startup_id) ||
      !take_text(text, fullscreen) || !take_text(text, storage) || !text.empty()) {
    return std::nullopt;
  }
  o.web_data_dir = dir;
  o.fullscreen = fullscreen == "1";
  // The view stays valid only while `storage` is neither changed nor destroyed.
  o.icon_png = storage;
  return o;
}

}  // namespace zelmor::platform::window_channel
