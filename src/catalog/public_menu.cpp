// The public menu's data, its QR code and their routes.
//
// Segmenting the QR data: each byte can go in byte mode (8 bits), and digits also in numeric
// mode (10 bits per 3) and the 45 alphanumeric characters in alphanumeric mode (11 bits per 2);
// every segment costs a 4-bit mode and a character count whose width depends on the version
// group (1-9, 10-26, 27-40). A dynamic program over the bytes finds the cheapest split for a
// group, counting in sixths of a bit so that 10/3 and 11/2 bits per character stay exact; a
// segment's partial bits are only rounded up where it closes.
#include "catalog/public_menu.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <qrcodegen.hpp>
#include <stdexcept>
#include <utility>
#include <vector>

#include "api/ui_files.h"
#include "base/text.h"
#include "json/value.h"
#include "json/writer.h"
#include "wire/row_views.h"

namespace zelmor::catalog {

namespace {

using http::Method;
using qrcodegen::QrCode;
using qrcodegen::QrSegment;

constexpr std::string_view kOtros = "Otros";
constexpr size_t kMaxUrlBytes = 512;
constexpr int kQuietZone = 4;
constexpr int kMinImagePx = 240;

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

std::string_view menu_unit(std::string_view sold_by) {
  if (sold_by == "weight") return "kg";
  if (sold_by == "volume") return "L";
  return "";
}

// ---- QR segmentation ----

enum Mode : int { kNumeric = 0, kAlphanumeric = 1, kByte = 2 };
constexpr int kModeCount = 3;

// Bits per character in sixths of a bit.
constexpr std::array<int64_t, kModeCount> kCharSixths = {20, 33, 48};

bool is_alphanumeric(unsigned char c) {
  constexpr std::string_view kSet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
  return c != '\0' && kSet.find(static_cast<char>(c)) != std::string_view::npos;
}

bool fits_mode(int mode, unsigned char c) {
  switch (mode) {
    case kNumeric:
      return c >= '0' && c <= '9';
    case kAlphanumeric:
      return is_alphanumeric(c);
    default:
      return true;
  }
}

const QrSegment::Mode& library_mode(int mode) {
  switch (mode) {
    case kNumeric:
      return QrSegment::Mode::NUMERIC;
    case kAlphanumeric:
      return QrSegment::Mode::ALPHANUMERIC;
    default:
      return QrSegment::Mode::BYTE;
  }
}

int64_t round_up_to_bit(int64_t sixths) { return (sixths + 5) / 6 * 6; }

// The mode of every byte of `data` in the cheapest split at `version` (any version of its
// group gives the same split). `data` is not empty.
std::vector<int> cheapest_modes(std::string_view data, int version) {
  constexpr int64_t kNone = std::numeric_limits<int64_t>::max() / 4;
  std::array<int64_t, kModeCount> header{};
  for (int m = 0; m < kModeCount; ++m) {
    header[m] = (4 + library_mode(m).numCharCountBits(version)) * int64_t{6};
  }
  // cost[m]: the cheapest bits so far with the current byte in mode m (its segment open);
  // from[i][m]: the mode of byte i-1 on that cheapest way.
  std::array<int64_t, kModeCount> cost{};
  std::vector<std::array<int8_t, kModeCount>> from(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    std::array<int64_t, kModeCount> next;
    for (int m = 0; m < kModeCount; ++m) {
      next[m] = kNone;
      from[i][m] = static_cast<int8_t>(m);
      if (!fits_mode(m, c)) continue;
      if (i == 0) {
        next[m] = header[m] + kCharSixths[m];
        continue;
      }
      for (int k = 0; k < kModeCount; ++k) {
        if (cost[k] >= kNone) continue;
        int64_t before = k == m ? cost[k] : round_up_to_bit(cost[k]) + header[m];
        if (before + kCharSixths[m] < next[m]) {
          next[m] = before + kCharSixths[m];
          from[i][m] = static_cast<int8_t>(k);
        }
      }
    }
    cost = next;
  }
  int best = kByte;
  for (int m = 0; m < kModeCount; ++m) {
    if (round_up_to_bit(cost[m]) < round_up_to_bit(cost[best])) best = m;
  }
  std::vector<int> modes(data.size());
  modes.back() = best;
  for (size_t i = data.size() - 1; i > 0; --i) modes[i - 1] = from[i][modes[i]];
  return modes;
}

std::vector<QrSegment> segments_for(std::string_view data, int version) {
  std::vector<int> modes = cheapest_modes(data, version);
  std::vector<QrSegment> segments;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = start;
    while (end < data.size() && modes[end] == modes[start]) ++end;
    std::string part(data.substr(start, end - start));
    switch (modes[start]) {
      case kNumeric:
        segments.push_back(QrSegment::makeNumeric(part.c_str()));
        break;
      case kAlphanumeric:
        segments.push_back(QrSegment::makeAlphanumeric(part.c_str()));
        break;
      default:
        segments.push_back(QrSegment::makeBytes(std::vector<uint8_t>(part.begin(), part.end())));
        break;
    }
    start = end;
  }
  return segments;
}

// The dark modules as one path: a rectangle per horizontal run, in image pixels.
std::string render_svg(const QrCode& qr, int module_px) {
  const int modules = qr.getSize();
  const int width = (modules + 2 * kQuietZone) * module_px;
  const std::string w = std::to_string(width);
  const std::string px = std::to_string(module_px);
  std::string svg;
  svg.reserve(static_cast<size_t>(modules) * modules * 6 + 400);
  svg += "<?xml version=\"1.0\" standalone=\"yes\"?><svg xmlns=\"http://www.w3.org/2000/svg\"";
  svg += " version=\"1.1\" width=\"" + w + "\" height=\"" + w + "\" viewBox=\"0 0 " + w + " " + w +
         "\" shape-rendering=\"crispEdges\">";
  svg += "<rect x=\"0\" y=\"0\" width=\"" + w + "\" height=\"" + w + "\" fill=\"#fff\"/>";
  svg += "<path fill=\"#000\" d=\"";
  for (int y = 0; y < modules; ++y) {
    int x = 0;
    while (x < modules) {
      if (!qr.getModule(x, y)) {
        ++x;
        continue;
      }
      int run = 1;
      while (x + run < modules && qr.getModule(x + run, y)) ++run;
      const std::string len = std::to_string(run * module_px);
      svg += "M" + std::to_string((x + kQuietZone) * module_px) + " " +
             std::to_string((y + kQuietZone) * module_px) + "h" + len + "v" + px + "h-" + len + "z";
      x += run;
    }
  }
  svg += "\"/></svg>";
  return svg;
}

}  // namespace

std::string handle_get_public_menu(const storage::BusinessConfigRow& config,
                                   const ItemList& products) {
  std::map<std::string, json::Value::Array, std::less<>> by_category;
  for (const CatalogItem& p : products) {
    if (p.discontinued || p.is_supply) continue;
    std::string category =
        p.category && !base::trim(*p.category).empty() ? *p.category : std::string(kOtros);
    by_category[category].push_back(json::Value::object({{"emoji", optional_text(p.emoji)},
                                                         {"name", p.name},
                                                         {"price_minor", p.price_minor},
                                                         {"unit", menu_unit(p.sold_by)}}));
  }
  json::Value::Array categories;
  categories.reserve(by_category.size());
  for (auto& [name, items] : by_category) {
    categories.push_back(wire::menu_category_view(name, std::move(items)));
  }
  json::Value business = json::Value::object({{"address", optional_text(config.address)},
                                              {"branch", config.branch},
                                              {"brand_color", optional_text(config.brand_color)},
                                              {"logo", optional_text(config.logo)},
                                              {"name", config.business_name},
                                              {"phone", optional_text(config.phone)}});
  return json::to_json(json::Value::object(
      {{"business", std::move(business)}, {"categories", json::Value(std::move(categories))}}));
}

std::optional<MenuQr> encode_menu_qr(std::string_view data) {
  if (data.empty()) return std::nullopt;
  // The version groups within which the character-count widths, and so the split, stay fixed.
  constexpr std::array<std::pair<int, int>, 3> kGroups = {{{1, 9}, {10, 26}, {27, 40}}};
  for (auto [low, high] : kGroups) {
    try {
      QrCode qr = QrCode::encodeSegments(segments_for(data, low), QrCode::Ecc::MEDIUM, low, high,
                                         -1, /*boostEcl=*/false);
      const int side = qr.getSize() + 2 * kQuietZone;
      const int module_px = std::max(1, (kMinImagePx + side - 1) / side);
      return MenuQr{qr.getVersion(), side * module_px, render_svg(qr, module_px)};
    } catch (const qrcodegen::data_too_long&) {
      // Too long for this group: the next one has wider counts and more room.
    }
  }
  return std::nullopt;
}

api::ApiResult<std::string> handle_get_menu_qr(const json::MenuQrQuery& query) {
  if (!query.url || query.url->empty() || query.url->size() > kMaxUrlBytes) {
    return std::unexpected(api::ApiError::bad_request("url inválida"));
  }
  std::optional<MenuQr> qr = encode_menu_qr(*query.url);
  if (!qr) return std::unexpected(api::ApiError::bad_request("no se pudo generar el QR"));
  return std::move(qr->svg);
}

void register_menu_routes(api::ApiRouter& router, std::shared_ptr<api::CoreState> core,
                          std::shared_ptr<ProductCache> cache) {
  router.on(Method::kGet, "/menu", [](api::Call&) -> api::Reply {
    return api::handle_get_menu_page(api::ui_dir_from_env());
  });
  router.on(Method::kGet, "/api/public/menu", [core, cache](api::Call&) -> api::Reply {
    storage::BusinessConfigRow config = core->config.copy();
    const ProductCache::Snapshot products = cache->snapshot();
    return api::json_reply(handle_get_public_menu(config, products->items()));
  });
  router.on_query<json::MenuQrQuery>(
      Method::kGet, "/api/public/menu/qr", [](api::Call&, json::MenuQrQuery& q) -> api::Reply {
        api::ApiResult<std::string> svg = handle_get_menu_qr(q);
        if (!svg) return std::unexpected(std::move(svg.error()));
        http::Response res;
        res.headers.add("content-type", "image/svg+xml; charset=utf-8");
        res.body = std::move(*svg);
        return res;
      });
}

}  // namespace zelmor::catalog
