// The catalogue item as the API caches it (`CatalogItem`: the stored row with both ids held as
// 16-byte values) and the two conversions to and from the stored row.
#pragma once

#include <boost/iterator/indirect_iterator.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "api/ids.h"
#include "storage/catalog_store.h"
#include "storage/database.h"

namespace zelmor::catalog {

using api::RecordId;

// One cached catalogue item: the 20 fields of `CatalogItemRow` in the same order.
struct CatalogItem {
  RecordId id{};          // variant id: what sale lines, components and the page name
  RecordId product_id{};  // stock-ledger and expiry-lot key
  std::string sku;
  std::string name;
  std::optional<std::string> category;
  std::optional<std::string> barcode;
  int64_t price_minor = 0;
  std::optional<std::string> emoji;
  std::string sold_by = "piece";
  int64_t cost_minor = 0;
  std::optional<std::string> reference;
  bool discontinued = false;
  std::optional<int64_t> seq_no;
  bool is_package = false;
  bool is_supply = false;
  std::optional<int64_t> expires_ms;
  bool track_stock = true;
  std::optional<std::string> presentacion_de;
  std::optional<std::string> compra_unidad;
  int64_t compra_contenido_milli = 0;
};

using SharedItem = std::shared_ptr<const CatalogItem>;

// A read-only list of items held by pointer, walked and indexed as items: catalogue states
// share every item they do not change, so a write copies pointers, not the catalogue.
class ItemList {
 public:
  using iterator = boost::indirect_iterator<const CatalogItem* const*>;

  ItemList() = default;
  explicit ItemList(std::span<const CatalogItem* const> items) : items_(items) {}

  iterator begin() const { return iterator(items_.data()); }
  iterator end() const { return iterator(items_.data() + items_.size()); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const CatalogItem& operator[](size_t i) const { return *items_[i]; }

 private:
  std::span<const CatalogItem* const> items_;
};

// The row with both ids as lower-case hyphenated text; every other field copied.
storage::CatalogItemRow product_to_row(const CatalogItem& item);

// The item, or none when `id` or `product_id` is not a record id text.
std::optional<CatalogItem> row_to_product(storage::CatalogItemRow row);

// As row_to_product, into `item`, moving the row's texts out; false (both left part-moved)
// when an id does not parse.
bool take_row(storage::CatalogItemRow& row, CatalogItem& item);

}  // namespace zelmor::catalog
