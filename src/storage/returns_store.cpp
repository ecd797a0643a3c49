// Returns of whole sales.
#include "storage/returns_store.h"

#include <utility>

namespace zelmor::storage {

namespace {

// The sales the reports count, at the store or at every store when ?3 is NULL, that carry the
// return mark.
#define ZELMOR_RETURNED_SALES_IN_WINDOW                                     \
  "FROM sale s JOIN sale_return r ON r.sale_id = s.id "                     \
  "WHERE s.created_ms >= ?1 AND s.created_ms < ?2 AND s.status = 'closed' " \
  "AND s.deleted_at IS NULL AND (?3 IS NULL OR s.location_id = ?3) "

}  // namespace

// OR IGNORE turns a clash with a stored mark into zero changed rows instead of an error, so the
// first mark stays as written: a second call with another refund or user returns false and changes
// nothing. Other failures, such as a busy database, still come back as errors.
Result<bool> mark_sale_returned(Database& db, const SaleReturnMark& m) {
  auto n = execute(db,
                   "INSERT OR IGNORE INTO sale_return (sale_id, tenant_id, refund_minor, user_id, "
                   "created_ms, hlc, node_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                   m.sale_id, m.tenant_id, m.refund_minor, m.user_id, m.created_ms, m.hlc,
                   m.node_id);
  if (!n) return std::unexpected(std::move(n.error()));
  return *n > 0;
}

Result<bool> is_sale_returned(Database& db, std::string_view sale_id) {
  // EXISTS yields one row holding 0 or 1 even for an unknown sale, so there is a number to read in
  // either case.
  auto n = query_i64(db, "SELECT EXISTS (SELECT 1 FROM sale_return WHERE sale_id = ?1)", sale_id);
  if (!n) return std::unexpected(std::move(n.error()));
  return *n != 0;
}

Result<std::optional<int64_t>> get_sale_created_ms(Database& db, std::string_view sale_id) {
  return query_optional<int64_t>(
      db, "SELECT created_ms FROM sale WHERE id = ?1",
      [](const Statement& st) -> Result<int64_t> {
        // Values are read by position, so the reads must follow the SELECT list; finish then gives
        // either the value or the read error. The other row readers here work the same way.
        RowReader r(st);
        int64_t v = r.i64();
        return r.finish(v);
      },
      sale_id);
}

Result<std::optional<std::string>> get_sale_stamp(Database& db, std::string_view sale_id) {
  return query_optional<std::string>(
      db, "SELECT hlc FROM sale WHERE id = ?1",
      [](const Statement& st) { return st.column_text(0); }, sale_id);
}

Result<ReturnedSalesSum> sum_returned_sales(Database& db, int64_t from_ms, int64_t to_ms,
                                            std::optional<std::string_view> location_id) {
  // An aggregate without GROUP BY gives exactly one row, even over no sales. SUM would be NULL
  // there, which COALESCE turns into 0.
  return query_one<ReturnedSalesSum>(
      db, "SELECT COUNT(*), COALESCE(SUM(s.total), 0) " ZELMOR_RETURNED_SALES_IN_WINDOW,
      [](const Statement& st) {
        RowReader r(st);
        ReturnedSalesSum sum;
        sum.count = r.i64();
        sum.total = r.i64();
        return r.finish(sum);
      },
      from_ms, to_ms, location_id);
}

// Uses the same FROM and WHERE text as sum_returned_sales, so over unchanged data and equal
// arguments the ids listed are the sales counted there. Change the filter in the macro, not in one
// of the two queries.
Result<std::vector<std::string>> list_returned_sale_ids(
    Database& db, int64_t from_ms, int64_t to_ms, std::optional<std::string_view> location_id) {
  return query_all<std::string>(
      db, "SELECT s.id " ZELMOR_RETURNED_SALES_IN_WINDOW,
      [](const Statement& st) -> Result<std::string> {
        RowReader r(st);
        std::string id = r.text();
        return r.finish(std::move(id));
      },
      from_ms, to_ms, location_id);
}

// The store filter is wider than the macro's, which is why the conditions are written out: a
// returned sale without a store is included here for any store, while sum_returned_sales given a
// store leaves it out, since NULL = ?3 is not true. Lines of one variant are added up: quantities
// 2000 and 500 give one row with 2500.
Result<std::vector<ReturnedVariantRow>> list_returned_products(Database& db, int64_t from_ms,
                                                               int64_t to_ms,
                                                               std::string_view location_id) {
  return query_all<ReturnedVariantRow>(
      db,
      "SELECT sl.variant_id, SUM(sl.qty), SUM(sl.line_total) "
      "FROM sale_line sl JOIN sale s ON s.id = sl.sale_id "
      "JOIN sale_return r ON r.sale_id = s.id "
      "WHERE s.created_ms >= ?1 AND s.created_ms < ?2 AND s.status = 'closed' "
      "AND s.deleted_at IS NULL AND (s.location_id = ?3 OR s.location_id IS NULL) "
      "GROUP BY sl.variant_id ORDER BY 1",
      [](const Statement& st) {
        RowReader r(st);
        ReturnedVariantRow row;
        row.variant_id = r.text();
        row.qty = r.i64();
        row.amount = r.i64();
        return r.finish(std::move(row));
      },
      from_ms, to_ms, location_id);
}

}  // namespace zelmor::storage
