// The page-file lookup and the two page handlers; the tables themselves are generated at build
// time (cmake/embed_files.cmake, ui/ui_files.cmake).
#include "api/ui_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/env.h"
#include "base/text.h"

namespace zelmor::api {

namespace {

// Answers page requests from tables of files held in memory, found by binary search on the path.
// The fallback handler turns the request path into a table key and falls back to the index page.
// The menu handler tries the given folder first, reading the disk at each call, then the embedded
// copy.
constexpr std::string_view kHtmlUtf8 = "text/html; charset=utf-8";

http::Response file_response(std::string_view content_type, std::string_view bytes) {
  http::Response res;
  res.headers.add("content-type", std::string(content_type));
  res.body = std::string(bytes);
  return res;
}

// The whole file as UTF-8 text; none when it is not a regular file, cannot be read or is not
// UTF-8.
std::optional<std::string> read_utf8_file(const std::string& path) {
  // With an error code passed, a missing path gives false instead of throwing.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !base::is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

const UiFile* find_embedded_file(std::span<const UiFile> files, std::string_view path) {
  std::string key(path);
  std::replace(key.begin(), key.end(), '\\', '/');
  // Needs the table in byte order of path; in an unsorted one the search could miss entries that
  // exist.
  auto it = std::lower_bound(files.begin(), files.end(), key,
                             [](const UiFile& f, const std::string& k) { return f.path < k; });
  // The search stops at the first path not below the key, which may be another file: "index" can
  // land on "index.html".
  if (it == files.end() || it->path != key) return nullptr;
  return &*it;
}

const UiFile* find_ui_asset(std::string_view path) { return find_embedded_file(ui_files(), path); }

http::Response handle_get_ui_file(const http::Request& req) {
  std::string_view path = req.path;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  if (const UiFile* f = find_ui_asset(path)) return file_response(f->content_type, f->bytes);
  if (const UiFile* index = find_ui_asset("index.html")) {
    return file_response(kHtmlUtf8, index->bytes);
  }
  return http::Response::text(404, "UI no encontrada");
}

std::optional<std::string> ui_dir_from_env() {
  std::optional<std::string> dir = base::env_text("CAJA_UI_DIR");
  // An empty folder would otherwise make the menu handler read "/menu.html" from the root.
  if (dir && dir->empty()) return std::nullopt;
  return dir;
}

http::Response handle_get_menu_page(const std::optional<std::string>& ui_dir) {
  if (ui_dir) {
    // A file that is missing or not UTF-8 is no error here: control falls through to the embedded
    // page.
    if (auto text = read_utf8_file(*ui_dir + "/menu.html")) {
      return file_response(kHtmlUtf8, *text);
    }
  }
  if (const UiFile* menu = find_ui_asset("menu.html")) return file_response(kHtmlUtf8, menu->bytes);
  return http::Response::text(404, "Menú no disponible");
}

}  // namespace zelmor::api
