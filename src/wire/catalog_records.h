// Request records of the catalogue routes: products, their bills of materials, assembly,
// discontinuing, categories and template import.
//
// Every record is read by the JSON record engine (json/record.h) in object or array form; the
// readers deliver values exactly as sent, and every trim, clamp or refusal is the handler's.
//
//   auto req = json::read_json_body<wire::ProductReq>(body);  // 400/422 answer on failure
//   auto list = json::read_json_body<wire::ComponentReqList>(body);  // bare array body
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"

namespace zelmor::wire {

// The unit of sale a catalogue record takes when its `sold_by` key is absent.
inline std::string default_sold_by() { return "piece"; }

// One component of the bill of materials inside a product body.
struct ComponentIn {
  std::string component_variant_id;
  int64_t qty_milli = 0;  // per one unit of the parent, in thousandths of the component's unit
  bool per_line = false;  // used once per sale line, whatever the quantity sold

  friend bool operator==(const ComponentIn&, const ComponentIn&) = default;

  static constexpr auto kJsonRecord = json::record(
      "ComponentIn", json::required<&ComponentIn::component_variant_id>("component_variant_id"),
      json::required<&ComponentIn::qty_milli>("qty_milli"),
      json::defaulted<&ComponentIn::per_line>("per_line"));
};

// Body of POST /api/products and PUT /api/products/:id.
struct ProductReq {
  std::string name;
  int64_t price_minor = 0;  // tax included
  std::optional<std::string> category;
  std::optional<std::string> barcode;
  std::optional<std::string> emoji;
  std::string sold_by = default_sold_by();
  int64_t cost_minor = 0;
  std::optional<std::string> reference;
  std::optional<int64_t> initial_stock_milli;  // create only
  bool is_package = false;
  bool is_supply = false;
  std::optional<int64_t> expires_ms;        // create only: dates the opening lot
  std::optional<int64_t> expiry_qty_milli;  // create only
  bool track_stock = true;
  // None and an empty list differ: an edit replaces the components only when given.
  std::optional<std::vector<ComponentIn>> components;
  std::optional<std::string> presentacion_de;  // variant id of the bulk item
  std::optional<std::string> compra_unidad;
  int64_t compra_contenido_milli = 0;  // 0: bought as sold

  friend bool operator==(const ProductReq&, const ProductReq&) = default;

  static constexpr auto kJsonRecord =
      json::record("ProductReq", json::required<&ProductReq::name>("name"),
                   json::required<&ProductReq::price_minor>("price_minor"),
                   json::defaulted<&ProductReq::category>("category"),
                   json::defaulted<&ProductReq::barcode>("barcode"),
                   json::defaulted<&ProductReq::emoji>("emoji"),
                   json::defaulted<&ProductReq::sold_by>("sold_by"),
                   json::defaulted<&ProductReq::cost_minor>("cost_minor"),
                   json::defaulted<&ProductReq::reference>("reference"),
                   json::defaulted<&ProductReq::initial_stock_milli>("initial_stock_milli"),
                   json::defaulted<&ProductReq::is_package>("is_package"),
                   json::defaulted<&ProductReq::is_supply>("is_supply"),
                   json::defaulted<&ProductReq::expires_ms>("expires_ms"),
                   json::defaulted<&ProductReq::expiry_qty_milli>("expiry_qty_milli"),
                   json::defaulted<&ProductReq::track_stock>("track_stock"),
                   json::defaulted<&ProductReq::components>("components"),
                   json::defaulted<&ProductReq::presentacion_de>("presentacion_de"),
                   json::defaulted<&ProductReq::compra_unidad>("compra_unidad"),
                   json::defaulted<&ProductReq::compra_contenido_milli>("compra_contenido_milli"));
};

// One element of the bare array body of PUT /api/products/:id/components. The same fields as
// ComponentIn, but a record of its own so that its messages name it.
struct ComponentReq {
  std::string component_variant_id;
  int64_t qty_milli = 0;
  bool per_line = false;

  friend bool operator==(const ComponentReq&, const ComponentReq&) = default;

  static constexpr auto kJsonRecord = json::record(
      "ComponentReq", json::required<&ComponentReq::component_variant_id>("component_variant_id"),
      json::required<&ComponentReq::qty_milli>("qty_milli"),
      json::defaulted<&ComponentReq::per_line>("per_line"));
};

// The body of PUT /api/products/:id/components: a JSON array (an empty one included); any
// other value is refused expecting "a sequence".
using ComponentReqList = std::vector<ComponentReq>;

// Body of POST /api/products/:id/assemble.
struct AssembleReq {
  int64_t qty = 0;  // whole packages
  bool disassemble = false;

  friend bool operator==(const AssembleReq&, const AssembleReq&) = default;

  static constexpr auto kJsonRecord =
      json::record("AssembleReq", json::required<&AssembleReq::qty>("qty"),
                   json::defaulted<&AssembleReq::disassemble>("disassemble"));
};

// Body of POST /api/products/:id/discontinue.
struct DiscontinueReq {
  bool discontinued = false;

  friend bool operator==(const DiscontinueReq&, const DiscontinueReq&) = default;

  static constexpr auto kJsonRecord =
      json::record("DiscontinueReq", json::required<&DiscontinueReq::discontinued>("discontinued"));
};

// Body of POST /api/categories.
struct CategoryReq {
  std::string name;

  friend bool operator==(const CategoryReq&, const CategoryReq&) = default;

  static constexpr auto kJsonRecord =
      json::record("CategoryReq", json::required<&CategoryReq::name>("name"));
};

// Body of POST /api/catalogs/import: the key of a built-in catalogue template.
struct ImportReq {
  std::string key;

  friend bool operator==(const ImportReq&, const ImportReq&) = default;

  static constexpr auto kJsonRecord =
      json::record("ImportReq", json::required<&ImportReq::key>("key"));
};

}  // namespace zelmor::wire

// Body entries, compiled once in the wire library for every handler that reads them.
namespace zelmor::json {
extern template std::expected<wire::ProductReq, DecodeError> decode_json_body<wire::ProductReq>(
    std::string_view);
extern template std::expected<wire::ComponentReqList, DecodeError>
    decode_json_body<wire::ComponentReqList>(std::string_view);
extern template std::expected<wire::AssembleReq, DecodeError> decode_json_body<wire::AssembleReq>(
    std::string_view);
extern template std::expected<wire::DiscontinueReq, DecodeError>
    decode_json_body<wire::DiscontinueReq>(std::string_view);
extern template std::expected<wire::CategoryReq, DecodeError> decode_json_body<wire::CategoryReq>(
    std::string_view);
extern template std::expected<wire::ImportReq, DecodeError> decode_json_body<wire::ImportReq>(
    std::string_view);
}  // namespace zelmor::json
