// The page-file table and its lookup; a placeholder till page stands in until the real page
// files are embedded (the catalogue table is generated: cmake/embed_files.cmake).
#include "api/ui_files.h"

#include <algorithm>
#include <array>
#include <string>

namespace zelmor::api {

namespace {

constexpr std::string_view kPlaceholderIndex = R"(<!doctype html>
<html lang="es-MX">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Zelmor POS</title>
</head>
<body>
<main>
<h1>Zelmor POS</h1>
<p>El servidor de la caja está funcionando. La pantalla de venta estará disponible pronto.</p>
</main>
</body>
</html>
)";

constexpr std::array<UiFile, 1> kFiles = {{
    {"index.html", "text/html", kPlaceholderIndex},
}};

}  // namespace

std::span<const UiFile> ui_files() { return kFiles; }

const UiFile* find_embedded_file(std::span<const UiFile> files, std::string_view path) {
  std::string key(path);
  std::replace(key.begin(), key.end(), '\\', '/');
  auto it = std::lower_bound(files.begin(), files.end(), key,
                             [](const UiFile& f, const std::string& k) { return f.path < k; });
  if (it == files.end() || it->path != key) return nullptr;
  return &*it;
}

const UiFile* find_ui_asset(std::string_view path) { return find_embedded_file(ui_files(), path); }

http::Response handle_get_ui_file(const http::Request& req) {
  std::string_view path = req.path;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  if (const UiFile* f = find_ui_asset(path)) {
    http::Response res;
    res.headers.add("content-type", std::string(f->content_type));
    res.body = std::string(f->bytes);
    return res;
  }
  if (const UiFile* index = find_ui_asset("index.html")) {
    http::Response res;
    res.headers.add("content-type", "text/html; charset=utf-8");
    res.body = std::string(index->bytes);
    return res;
  }
  return http::Response::text(404, "UI no encontrada");
}

}  // namespace zelmor::api
