// Storage operations on the returns of whole sales: the mark a return leaves on its sale, and
// the figures the reports set apart for returned sales.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.h"

namespace zelmor::storage {

// One return of a whole sale: the refund, who, when, its row stamp (stamp and writer, as
// change_log's row_stamp_text makes it) and the node that made it.
struct SaleReturnMark {
  std::string_view sale_id;
  std::string_view tenant_id;
  int64_t refund_minor = 0;
  std::string_view user_id;
  int64_t created_ms = 0;
  std::string_view hlc;
  std::string_view node_id;
};

// Marks the sale returned (one `sale_return` row). False when it was marked already.
Result<bool> mark_sale_returned(Database& db, const SaleReturnMark& mark);

// Whether the sale was returned: it carries the mark, made here or by a return record from
// another node. Stock movements say nothing of it: their keys are a peer's to choose.
Result<bool> is_sale_returned(Database& db, std::string_view sale_id);

// The sale's `created_ms`, whatever its status or deletion; none when no sale row has the id.
Result<std::optional<int64_t>> get_sale_created_ms(Database& db, std::string_view sale_id);

// The stamp text the sale row carries (its record's); none when no sale row has the id.
Result<std::optional<std::string>> get_sale_stamp(Database& db, std::string_view sale_id);

// Of the closed, live sales created in [from_ms, to_ms) at the store (absent: every store),
// those that carry the return mark: how many, and the sum of their totals.
struct ReturnedSalesSum {
  int64_t count = 0;
  int64_t total = 0;
};
Result<ReturnedSalesSum> sum_returned_sales(Database& db, int64_t from_ms, int64_t to_ms,
                                            std::optional<std::string_view> location_id);

// The ids of those sales, in no particular order.
Result<std::vector<std::string>> list_returned_sale_ids(
    Database& db, int64_t from_ms, int64_t to_ms, std::optional<std::string_view> location_id);

// Per variant, the quantity (thousandths) and the sum of line totals of the lines of those
// sales, as list_top_products counts them (sales without a store count for every store); by
// variant id.
struct ReturnedVariantRow {
  std::string variant_id;
  int64_t qty = 0;
  int64_t amount = 0;
};
Result<std::vector<ReturnedVariantRow>> list_returned_products(Database& db, int64_t from_ms,
                                                               int64_t to_ms,
                                                               std::string_view location_id);

}  // namespace zelmor::storage
