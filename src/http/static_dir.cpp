// Static files. The path is decoded once, split at "/", and rebuilt from plain segments only;
// then the real (symlink-resolved) location must still lie inside the real folder.
#include "http/static_dir.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "base/text.h"

namespace zelmor::http {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes = {{
    {"css", "text/css"},          {"csv", "text/csv"},
    {"gif", "image/gif"},         {"htm", "text/html"},
    {"html", "text/html"},        {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},       {"jpg", "image/jpeg"},
    {"js", "text/javascript"},    {"json", "application/json"},
    {"map", "application/json"},  {"mjs", "text/javascript"},
    {"pdf", "application/pdf"},   {"png", "image/png"},
    {"svg", "image/svg+xml"},     {"txt", "text/plain"},
    {"wasm", "application/wasm"}, {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},       {"woff", "font/woff"},
    {"woff2", "font/woff2"},      {"xml", "text/xml"},
}};

// Files larger than this are not served from the page folder.
constexpr uintmax_t kMaxFileSize = 64u << 20;

// The path below the folder made of plain segments, or nothing when the path tries to climb
// out, names a device-like segment or is not UTF-8.
std::optional<fs::path> relative_path(std::string_view raw_path) {
  std::string decoded = base::percent_decode(raw_path);
  if (!base::is_valid_utf8(decoded)) return std::nullopt;
  fs::path rel;
  std::string_view rest = decoded;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == ".." || seg.find('\\') != std::string_view::npos ||
        seg.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    rel /= fs::path(std::string(seg));
  }
  return rel;
}

bool inside(const fs::path& real, const fs::path& real_root) {
  auto r = real_root.begin();
  auto p = real.begin();
  for (; r != real_root.end(); ++r, ++p) {
    if (p == real.end() || *p != *r) return false;
  }
  return true;
}

// The real location of `candidate` when it is a regular file inside `real_root`.
std::optional<fs::path> resolve_file(const fs::path& candidate, const fs::path& real_root) {
  std::error_code ec;
  fs::path real = fs::canonical(candidate, ec);
  if (ec || !inside(real, real_root)) return std::nullopt;
  if (fs::is_directory(real, ec)) {
    real = fs::canonical(real / "index.html", ec);
    if (ec || !inside(real, real_root)) return std::nullopt;
  }
  if (!fs::is_regular_file(real, ec) || ec) return std::nullopt;
  return real;
}

}  // namespace

std::string_view content_type_for(std::string_view file_name) {
  size_t dot = file_name.rfind('.');
  size_t slash = file_name.rfind('/');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string_view ext = file_name.substr(dot + 1);
    for (const auto& [e, type] : kTypes) {
      if (iequals(e, ext)) return type;
    }
  }
  return "application/octet-stream";
}

Response serve_static_dir(const std::string& root, const Request& req) {
  if (req.method != Method::kGet && req.method != Method::kHead) {
    Response res = Response::empty(405);
    res.headers.add("allow", "GET,HEAD");
    return res;
  }
  std::optional<fs::path> rel = relative_path(req.path);
  if (!rel) return Response::empty(404);
  std::error_code ec;
  fs::path real_root = fs::canonical(root, ec);
  if (ec) return Response::empty(404);
  std::optional<fs::path> file = resolve_file(real_root / *rel, real_root);
  if (!file) return Response::empty(404);
  uintmax_t size = fs::file_size(*file, ec);
  if (ec || size > kMaxFileSize) return Response::empty(404);
  std::ifstream in(*file, std::ios::binary);
  if (!in) return Response::empty(404);
  std::string bytes(static_cast<size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.gcount() != static_cast<std::streamsize>(bytes.size())) return Response::empty(404);
  Response res;
  res.status = 200;
  res.headers.add("content-type", std::string(content_type_for(file->filename().string())));
  res.body = std::move(bytes);
  return res;
}

}  // namespace zelmor::http
