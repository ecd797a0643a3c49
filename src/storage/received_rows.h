// The rows a received change record writes, read from its payload, and the small helpers the
// checks, waits and apply of such a record share. Inside the storage library only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "storage/catalog_store.h"
#include "storage/change_payload.h"
#include "storage/change_payloads.h"
#include "storage/database.h"

namespace zelmor::storage::apply_detail {

// A received product: the item's applied keys, and those the record may lack (an older
// writer's), each none when absent so that the stored value stays.
struct ProductRecord {
  CatalogItemRow row;
  std::optional<int64_t> track_stock;
  std::optional<int64_t> is_package;
  std::optional<int64_t> is_supply;
  bool has_reference = false;  // "reference" present: its text, or null to clear it
  // "components" present as a list: the bill of materials that takes the stored one's place;
  // none for a record without the key (or with null), which keeps the stored one.
  std::optional<std::vector<NewComponent>> components;
  std::string unreadable;  // why "components" holds no list of components, or empty
};

// The rows one record writes; monostate for an entity that is only logged.
using EntityRows = std::variant<std::monostate, SalePayload, StorePayload, ProductRecord,
                                CustomerPayload, MovementPayload, ReturnPayload>;

// Entity texts are compared byte for byte: "Sale" is not a sale.
EntityRows decode_rows(std::string_view entity, const PayloadValue& p);

// A text of a received record as a refusal names it: its first 64 bytes (whole characters).
std::string shown(std::string_view text);

template <typename... Args>
Result<std::optional<std::string>> one_text(Database& db, std::string_view sql,
                                            const Args&... args) {
  return query_optional<std::string>(
      db, sql, [](const Statement& st) { return st.column_text(0); }, args...);
}

// Whether the entity is an edit that settles by its stamp: one stamped ahead would win over
// every later edit until the other clocks caught up.
bool settles_by_stamp(const EntityRows& rows);

inline Result<void> done(Result<int64_t> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace zelmor::storage::apply_detail
