// The public menu: what a customer's phone reads (the business and the products for sale by
// category) and the QR code of the menu's address. No session is needed; nothing here touches
// the database.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/api_router.h"
#include "api/core_state.h"
#include "api/error.h"
#include "catalog/catalog_item.h"
#include "catalog/product_cache.h"
#include "json/query_records.h"
#include "storage/users_store.h"

namespace zelmor::catalog {

// GET /api/public/menu: {business, categories} as JSON, every object's keys in byte order.
// `business` is {address, branch, brand_color, logo, name, phone} from `config`, texts as
// stored (null when unset). `categories` lists {items, name} in byte order of the name: a
// product's stored category, or "Otros" when it has none or only white space; each item is
// {emoji, name, price_minor, unit}, unit "kg" for "weight", "L" for "volume" and "" otherwise,
// in `products` order. Discontinued products and supplies are left out.
std::string handle_get_public_menu(const storage::BusinessConfigRow& config,
                                   const ItemList& products);

// A QR code drawn as SVG.
struct MenuQr {
  int version = 0;   // 1 to 40
  int width_px = 0;  // the image is square
  std::string svg;
};

// `data` as a QR code with error correction M in the smallest version that holds it, the data
// split into the numeric, alphanumeric and byte segments that give the shortest bit stream.
// Drawn with a quiet zone of 4 modules, max(1, ceil(240 / (modules + 8))) px per module, dark
// "#000" on "#fff". None when even version 40 cannot hold it.
std::optional<MenuQr> encode_menu_qr(std::string_view data);

// GET /api/public/menu/qr?url=: the SVG of `url` (1 to 512 bytes; otherwise 400 "url
// inválida"; 400 "no se pudo generar el QR" when the encoder fails).
api::ApiResult<std::string> handle_get_menu_qr(const json::MenuQrQuery& query);

// Attaches GET /menu, GET /api/public/menu and GET /api/public/menu/qr. The menu copies the
// configuration, then (after letting it go) the product cache, each under its own lock.
void register_menu_routes(api::ApiRouter& router, std::shared_ptr<api::CoreState> core,
                          std::shared_ptr<ProductCache> cache);

}  // namespace zelmor::catalog
