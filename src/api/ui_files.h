// The files compiled into the program (the page files, and apart from them the built-in
// catalogue templates), the fallback handler that serves the page files (any path without a
// file of its own gets the till page), and the public menu page.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "http/message.h"

namespace zelmor::api {

struct UiFile {
  std::string_view path;           // relative, no leading "/"
  std::string_view content_type;   // as answered
  std::array<uint8_t, 32> sha256;  // of `bytes`; carried, never sent
  std::string_view bytes;
};

// The embedded page files, sorted by path (byte order): the till page (index.html, joined at
// build time from ui/src), its manifest, offline script and icons, and the menu page.
std::span<const UiFile> ui_files();

// The embedded file at `path` ("\" read as "/"; exact, case-sensitive), or null.
const UiFile* find_ui_asset(std::string_view path);

// The built-in catalogue templates ("abarrotes.json", ...), sorted by file name (byte order);
// generated at build time from ui/catalogs. They are not page files and are never served.
std::span<const UiFile> catalog_files();

// The entry of `files` (sorted by path) whose path equals `path` once every "\" is read as
// "/", byte for byte; null when there is none. Binary search.
const UiFile* find_embedded_file(std::span<const UiFile> files, std::string_view path);

// The fallback when no page folder is set: the file named by the request path (not
// percent-decoded, every leading "/" removed, empty meaning "index.html") with its content
// type; any other path the till page as "text/html; charset=utf-8"; 404 "UI no encontrada"
// only when there is no till page.
http::Response handle_get_ui_file(const http::Request& req);

// CAJA_UI_DIR as it reads now: set, UTF-8 and not empty (not trimmed); none otherwise.
std::optional<std::string> ui_dir_from_env();

// GET /menu: the text of `<ui_dir>/menu.html` when a folder is given and that file reads as
// UTF-8; otherwise the embedded menu page; both as "text/html; charset=utf-8". 404 "Menú no
// disponible" when neither exists. The route passes ui_dir_from_env() at every request.
http::Response handle_get_menu_page(const std::optional<std::string>& ui_dir);

}  // namespace zelmor::api
