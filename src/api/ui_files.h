// The page files compiled into the program, and the fallback handler that serves them: any
// path without a file of its own gets the till page.
#pragma once

#include <span>
#include <string_view>

#include "http/message.h"

namespace zelmor::api {

struct UiFile {
  std::string_view path;          // relative, no leading "/"
  std::string_view content_type;  // as answered
  std::string_view bytes;
};

// The embedded files, sorted by path (byte order).
std::span<const UiFile> ui_files();

// The embedded file at `path` ("\" read as "/"; exact, case-sensitive), or null.
const UiFile* find_ui_asset(std::string_view path);

// The fallback when no page folder is set: the file named by the request path (leading "/"
// removed, empty meaning "index.html") with its content type; any other path the till page as
// "text/html; charset=utf-8"; 404 "UI no encontrada" only when there is no till page.
http::Response handle_get_ui_file(const http::Request& req);

}  // namespace zelmor::api
