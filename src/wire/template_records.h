// Records of the built-in catalogue templates: one ready-made product list per business type
// ("giro"), decoded from the embedded template files.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "wire/catalog_records.h"

namespace zelmor::wire {

// One item of a template. Only `category` and `emoji` take null; the array form needs only
// the name, the later elements taking the defaults below.
struct CatalogProduct {
  std::string name;
  std::optional<std::string> category;
  int64_t price_minor = 0;
  // Kept as written; mapping it to a unit of sale is the import's business.
  std::string sold_by = default_sold_by();
  std::optional<std::string> emoji;
  bool is_supply = false;
  bool track_stock = true;

  friend bool operator==(const CatalogProduct&, const CatalogProduct&) = default;

  static constexpr auto kJsonRecord =
      json::record("CatalogProduct", json::required<&CatalogProduct::name>("name"),
                   json::defaulted<&CatalogProduct::category>("category"),
                   json::defaulted<&CatalogProduct::price_minor>("price_minor"),
                   json::defaulted<&CatalogProduct::sold_by>("sold_by"),
                   json::defaulted<&CatalogProduct::emoji>("emoji"),
                   json::defaulted<&CatalogProduct::is_supply>("is_supply"),
                   json::defaulted<&CatalogProduct::track_stock>("track_stock"));
};

// One template file: every field is required.
struct GiroCatalog {
  std::string key;  // equals the file name without ".json"
  std::string label;
  std::string emoji;
  std::string desc;
  std::vector<CatalogProduct> products;  // in file order

  friend bool operator==(const GiroCatalog&, const GiroCatalog&) = default;

  static constexpr auto kJsonRecord = json::record(
      "GiroCatalog", json::required<&GiroCatalog::key>("key"),
      json::required<&GiroCatalog::label>("label"), json::required<&GiroCatalog::emoji>("emoji"),
      json::required<&GiroCatalog::desc>("desc"),
      json::required<&GiroCatalog::products>("products"));
};

// Decodes a template file: one GiroCatalog followed by nothing but white space, nesting
// budget 128. Any failure fails the whole file; callers treat it as a missing template.
std::expected<GiroCatalog, json::DecodeError> decode_giro_catalog(std::string_view file_bytes);

}  // namespace zelmor::wire
