// Cash shifts and sales figures on SQLite: each operation is one statement in autocommit.
//
// Where equal sort keys would leave the order to the engine, a last key (rowid, or the group
// key of a grouped list) makes every list reproducible.
#include "storage/shifts_store.h"

// The sales the figures count. A counted sale is a closed one that is not deleted: every
// shift, summary and report total counts these (ZELMOR_CLOSED_SALE on `sale`, _S on its alias
// `s`). The product detail alone counts the lines of sales of any status (sum_variant_sales).
#define ZELMOR_CLOSED_SALE "status = 'closed' AND deleted_at IS NULL "
// Queries that join or nest other tables need the alias, because a bare status or deleted_at could
// be ambiguous there. Both macros state one rule, so a change to one must be made to the other, or
// totals and product lists would count different sales.
#define ZELMOR_CLOSED_SALE_S "s.status = 'closed' AND s.deleted_at IS NULL "

// The cash the drawer kept from sale `s`: its total less what other methods paid, never below
// zero (a customer who tendered more cash than needed got the rest back as change).
#define ZELMOR_SALE_CASH_PART                                    \
  "MAX(s.total - COALESCE((SELECT SUM(q.amount) FROM payment q " \
  "WHERE q.sale_id = s.id AND q.method <> 'cash'), 0), 0)"

// The cash figures over the counted sales that `filter` keeps: a store's over a window [?1, ?2)
// with the store bound as ?3, or one shift's, bound as ?1, whatever their times.
#define ZELMOR_STORE_WINDOW \
  "AND s.created_ms >= ?1 AND s.created_ms < ?2 AND (?3 IS NULL OR s.location_id = ?3) "
// In this filter ?1 is the shift id, whereas in the store window it is the start time. The
// caller's bound arguments therefore have to match the filter it passes.
#define ZELMOR_OF_SHIFT "AND s.shift_id = ?1 "
// Adds up the kept cash of each sale that has at least one cash payment. For a total of 1000 paid
// with 500 by card and 700 in cash, the part is 1000 - 500 = 500, and 200 was change. Without the
// EXISTS test, a sale of 1000 with only 800 paid by card would add 200 of cash nobody handed over.
// EXISTS also keeps one row per sale, where a join would repeat it for each cash payment.
#define ZELMOR_CASH_SALES(filter)              \
  "SELECT COALESCE(SUM(" ZELMOR_SALE_CASH_PART \
  "), 0) "                                     \
  "FROM sale s "                               \
  "WHERE " ZELMOR_CLOSED_SALE_S filter         \
  "AND EXISTS (SELECT 1 FROM payment p WHERE p.sale_id = s.id AND p.method = 'cash')"
// Other methods add their amounts as stored, while a cash payment is replaced by the part the
// drawer kept: 1000 tendered for a total of 800 adds 800. DISTINCT counts a sale once per method
// even when it has two card payments. The largest amount comes first, and the method name settles
// ties.
#define ZELMOR_PAYMENTS_BY_METHOD(filter)                       \
  "SELECT p.method, COUNT(DISTINCT s.id), "                     \
  "SUM(CASE WHEN p.method = 'cash' THEN " ZELMOR_SALE_CASH_PART \
  " ELSE p.amount END) "                                        \
  "FROM payment p JOIN sale s ON s.id = p.sale_id "             \
  "WHERE " ZELMOR_CLOSED_SALE_S filter "GROUP BY p.method ORDER BY 3 DESC, 1"

namespace zelmor::storage {

namespace {

// Reads the three columns of ZELMOR_PAYMENTS_BY_METHOD by position, for both the window and the
// shift query.
Result<MethodTotalRow> read_method_total_row(const Statement& st) {
  RowReader r(st);
  MethodTotalRow row;
  row.method = r.text();
  row.sale_count = r.i64();
  row.amount = r.i64();
  return r.finish(std::move(row));
}

}  // namespace

// Expects the eleven columns in the order that get_current_shift and list_shifts select them. The
// closing time and the three closing figures are optional because open_shift does not set them;
// they are filled in by close_shift.
Result<ShiftRow> read_shift_row(const Statement& st) {
  RowReader r(st);
  ShiftRow row;
  row.id = r.text();
  row.location_id = r.text();
  row.register_id = r.text();
  row.opened_by = r.text();
  row.opened_ms = r.i64();
  row.fondo_minor = r.i64();
  row.closed_ms = r.opt_i64();
  row.expected_minor = r.opt_i64();
  row.counted_minor = r.opt_i64();
  row.difference_minor = r.opt_i64();
  row.status = r.text();
  return r.finish(std::move(row));
}

// The status is written as 'open' whatever shift.status says, and the closing fields of the row
// passed in are ignored. No other open shift is looked for here; get_current_shift settles which
// one counts if a store has several.
Result<void> open_shift(Database& db, const ShiftRow& shift, std::string_view tenant_id) {
  auto r = execute(db,
                   "INSERT INTO shift "
                   "(id, tenant_id, location_id, register_id, opened_by, opened_ms, fondo_minor, "
                   "status) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'open')",
                   shift.id, tenant_id, shift.location_id, shift.register_id, shift.opened_by,
                   shift.opened_ms, shift.fondo_minor);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

// The expected, counted and difference amounts are stored as given, with no check that they agree,
// so the caller must work them out first. The row is matched by id alone: closing a shift again
// stores the new figures over the old ones.
Result<bool> close_shift(Database& db, std::string_view id, int64_t closed_ms,
                         int64_t expected_minor, int64_t counted_minor, int64_t difference_minor) {
  // The changed-row count is returned so the close route can tell a stored close from an id
  // that matched nothing, instead of answering success for both.
  auto r = execute(db,
                   "UPDATE shift SET status='closed', closed_ms=?2, "
                   "expected_minor=?3, counted_minor=?4, difference_minor=?5 "
                   "WHERE id=?1",
                   id, closed_ms, expected_minor, counted_minor, difference_minor);
  if (!r) return std::unexpected(std::move(r.error()));
  // SQLite counts a matched row as changed even when its new values equal the old ones, so zero
  // can only mean that no shift has this id.
  return *r > 0;
}

// If several shifts are open at the store, the one opened last is taken, and rowid decides between
// equal times: with rowids 3 and 4 both opened at 500, the shift at rowid 4 is returned. No open
// shift gives an empty optional, not an error.
Result<std::optional<ShiftRow>> get_current_shift(Database& db, std::string_view location_id) {
  return query_optional<ShiftRow>(
      db,
      "SELECT id, location_id, register_id, opened_by, opened_ms, fondo_minor, "
      "closed_ms, expected_minor, counted_minor, difference_minor, status "
      "FROM shift WHERE status='open' AND location_id=?1 "
      "ORDER BY opened_ms DESC, rowid DESC LIMIT 1",
      read_shift_row, location_id);
}

// The window applies to the opening time only. For the window [1000, 2000), a shift opened at 900
// and closed at 1500 is left out, while one opened at 1900 and closed at 2500 is listed.
Result<std::vector<ShiftRow>> list_shifts(Database& db, std::string_view location_id,
                                          int64_t from_ms, int64_t to_ms) {
  return query_all<ShiftRow>(
      db,
      "SELECT id, location_id, register_id, opened_by, opened_ms, fondo_minor, "
      "closed_ms, expected_minor, counted_minor, difference_minor, status "
      "FROM shift "
      "WHERE location_id=?1 AND opened_ms >= ?2 AND opened_ms < ?3 "
      "ORDER BY opened_ms DESC, rowid DESC",
      read_shift_row, location_id, from_ms, to_ms);
}

// An absent store or user is bound as NULL, which makes its condition true for all rows. When a
// store is given, a sale recorded without one does not match. The macro's text ends in a space so
// that the AND after it stays a separate word.
Result<std::vector<SaleSummaryRow>> list_closed_sales(Database& db, int64_t from_ms, int64_t to_ms,
                                                      std::optional<std::string_view> location_id,
                                                      std::optional<std::string_view> user_id) {
  return query_all<SaleSummaryRow>(
      db,
      "SELECT id, total, created_ms FROM sale "
      "WHERE created_ms >= ?1 AND created_ms < ?2 AND " ZELMOR_CLOSED_SALE
      "AND (?3 IS NULL OR location_id = ?3) "
      "AND (?4 IS NULL OR user_id = ?4) "
      "ORDER BY created_ms DESC, rowid DESC",
      [](const Statement& st) {
        RowReader r(st);
        SaleSummaryRow row;
        row.id = r.text();
        row.total = r.i64();
        row.created_ms = r.i64();
        return r.finish(std::move(row));
      },
      from_ms, to_ms, location_id, user_id);
}

// Hands over the sales one at a time instead of building a list, so memory does not grow with the
// window. Rows are visited before the query has finished: an error halfway leaves the visitor with
// the earlier sales already seen, and a caller that adds them up must drop that partial result.
Result<void> visit_closed_sales(Database& db, int64_t from_ms, int64_t to_ms,
                                std::optional<std::string_view> location_id,
                                const std::function<void(const ClosedSaleView&)>& visit) {
  // created_ms DESC, rowid DESC is the index on created_ms read backwards: no sort.
  auto st = Statement::prepare(db,
                               "SELECT id, user_id, total, created_ms FROM sale "
                               "WHERE created_ms >= ?1 AND created_ms < ?2 AND " ZELMOR_CLOSED_SALE
                               "AND (?3 IS NULL OR location_id = ?3) "
                               "ORDER BY created_ms DESC, rowid DESC");
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto b = st->bind_all(from_ms, to_ms, location_id); !b) {
    return std::unexpected(std::move(b.error()));
  }
  // One object is refilled for each row, so a visitor must copy what it wants to keep and not hold
  // on to the reference it was given.
  ClosedSaleView sale;
  while (true) {
    auto more = st->step();
    if (!more) return std::unexpected(std::move(more.error()));
    // Running out of rows is the only way to succeed; an empty window ends here at once without a
    // visit.
    if (!*more) return {};
    RowReader r(*st);
    sale.id = r.text_view();
    sale.user_id = r.text_view();
    sale.total = r.i64();
    sale.created_ms = r.i64();
    // The row is checked before the visit, so a row that could not be read ends the walk and never
    // reaches the visitor.
    if (auto read = r.finish(); !read) return read;
    visit(sale);
  }
}

// The filters are those of list_closed_sales, so for the same arguments and unchanged data the
// count and total match that list. With no matching sale SUM is NULL, and COALESCE makes the total
// 0.
Result<ClosedSalesSum> sum_closed_sales(Database& db, int64_t from_ms, int64_t to_ms,
                                        std::optional<std::string_view> location_id,
                                        std::optional<std::string_view> user_id) {
  return query_one<ClosedSalesSum>(
      db,
      "SELECT COUNT(*), COALESCE(SUM(total), 0) FROM sale "
      "WHERE created_ms >= ?1 AND created_ms < ?2 AND " ZELMOR_CLOSED_SALE
      "AND (?3 IS NULL OR location_id = ?3) "
      "AND (?4 IS NULL OR user_id = ?4)",
      [](const Statement& st) {
        RowReader r(st);
        ClosedSalesSum sum;
        sum.count = r.i64();
        sum.total = r.i64();
        return r.finish(sum);
      },
      from_ms, to_ms, location_id, user_id);
}

// Sorted by column 3, the total, largest first; two sellers with 500 each come in order of user
// id. A seller without a counted sale has no row, so a caller must not expect one per user.
Result<std::vector<SellerTotalRow>> sum_sales_by_user(Database& db, int64_t from_ms, int64_t to_ms,
                                                      std::optional<std::string_view> location_id) {
  return query_all<SellerTotalRow>(
      db,
      "SELECT user_id, COUNT(*), COALESCE(SUM(total), 0) FROM sale "
      "WHERE created_ms >= ?1 AND created_ms < ?2 AND " ZELMOR_CLOSED_SALE
      "AND (?3 IS NULL OR location_id = ?3) "
      "GROUP BY user_id ORDER BY 3 DESC, 1",
      [](const Statement& st) {
        RowReader r(st);
        SellerTotalRow row;
        row.user_id = r.text();
        row.sale_count = r.i64();
        row.total = r.i64();
        return r.finish(std::move(row));
      },
      from_ms, to_ms, location_id);
}

// The name is neither grouped nor aggregated, so SQLite takes it from some row of the group: if a
// variant was renamed between sales, which name appears is not fixed. A variant on two lines of
// one sale, 1000 and 500, gives quantity 1500 and a sale count of 1. Returned sales are still
// included; list_returned_products uses the same window, status and store rules, so its rows can
// be set against these.
Result<std::vector<TopProductRow>> list_top_products(Database& db, int64_t from_ms, int64_t to_ms,
                                                     std::string_view location_id) {
  return query_all<TopProductRow>(
      db,
      "SELECT sl.variant_id, sl.name_snapshot, SUM(sl.qty), SUM(sl.line_total), "
      "COUNT(DISTINCT s.id) "
      "FROM sale_line sl JOIN sale s ON s.id = sl.sale_id "
      "WHERE s.created_ms >= ?1 AND s.created_ms < ?2 AND " ZELMOR_CLOSED_SALE_S
      "AND (s.location_id = ?3 OR s.location_id IS NULL) "
      "GROUP BY sl.variant_id ORDER BY 3 DESC, 1",
      [](const Statement& st) {
        RowReader r(st);
        TopProductRow row;
        row.variant_id = r.text();
        row.name_snapshot = r.text();
        row.qty = r.i64();
        row.amount = r.i64();
        row.sale_count = r.i64();
        return r.finish(std::move(row));
      },
      from_ms, to_ms, location_id);
}

// The variant takes ?1, so the window and store are numbered one higher than in the neighbouring
// queries, and the arguments are bound in that order. A return mark removes all the lines of its
// sale. With no line left both sums are 0, and a variant that was never sold looks the same as an
// unknown id.
Result<VariantSalesSum> sum_variant_sales(Database& db, std::string_view variant_id,
                                          int64_t from_ms, int64_t to_ms,
                                          std::string_view location_id) {
  // Any sale: the product detail counts the variant's lines whatever their sale's status, less
  // those of returned sales, as the reports net them out.
  return query_one<VariantSalesSum>(
      db,
      "SELECT COALESCE(SUM(sl.qty), 0), COALESCE(SUM(sl.line_total), 0) "
      "FROM sale_line sl JOIN sale s ON s.id = sl.sale_id "
      "WHERE sl.variant_id = ?1 AND s.created_ms >= ?2 AND s.created_ms < ?3 "
      "AND (s.location_id = ?4 OR s.location_id IS NULL) "
      "AND NOT EXISTS (SELECT 1 FROM sale_return r WHERE r.sale_id = s.id)",
      [](const Statement& st) {
        RowReader r(st);
        VariantSalesSum sum;
        sum.qty = r.i64();
        sum.amount = r.i64();
        return r.finish(sum);
      },
      variant_id, from_ms, to_ms, location_id);
}

// Returned sales still count here, since the filter does not look at sale_return; a caller that
// wants net cash has to take the refunds off itself.
Result<int64_t> sum_cash_sales(Database& db, int64_t from_ms, int64_t to_ms,
                               std::optional<std::string_view> location_id) {
  return query_i64(db, ZELMOR_CASH_SALES(ZELMOR_STORE_WINDOW), from_ms, to_ms, location_id);
}

// Goes by the shift id stored on the sale, not by time, so a sale belongs to its shift even if its
// created_ms lies outside the shift's hours. A shift without cash sales gives 0.
Result<int64_t> sum_shift_cash_sales(Database& db, std::string_view shift_id) {
  return query_i64(db, ZELMOR_CASH_SALES(ZELMOR_OF_SHIFT), shift_id);
}

// A method nobody used in the window has no row, so a missing method means zero. A sale paid
// partly by card and partly in cash is counted under both, and the sale counts therefore cannot be
// added up to a number of sales.
Result<std::vector<MethodTotalRow>> sum_payments_by_method(
    Database& db, int64_t from_ms, int64_t to_ms, std::optional<std::string_view> location_id) {
  return query_all<MethodTotalRow>(db, ZELMOR_PAYMENTS_BY_METHOD(ZELMOR_STORE_WINDOW),
                                   read_method_total_row, from_ms, to_ms, location_id);
}

Result<std::vector<MethodTotalRow>> sum_shift_payments_by_method(Database& db,
                                                                 std::string_view shift_id) {
  return query_all<MethodTotalRow>(db, ZELMOR_PAYMENTS_BY_METHOD(ZELMOR_OF_SHIFT),
                                   read_method_total_row, shift_id);
}

// Looks at neither status nor deletion, so any stored sale gets its figures. For a total of 1000
// paid with 600 by card and 500 in cash, total_minor is 1000 and cash_minor is 400; a sale without
// a cash payment has cash_minor 0. MAX with two arguments is SQLite's per-row function, not the
// aggregate, so an unknown id yields no row and an empty optional.
Result<std::optional<SaleRefundRow>> get_sale_refund(Database& db, std::string_view sale_id) {
  return query_optional<SaleRefundRow>(
      db,
      "SELECT MAX(s.total, 0), CASE WHEN EXISTS (SELECT 1 FROM payment p WHERE p.sale_id = s.id "
      "AND p.method = 'cash') THEN " ZELMOR_SALE_CASH_PART
      " ELSE 0 END FROM sale s WHERE s.id = ?1",
      [](const Statement& st) {
        RowReader r(st);
        SaleRefundRow row;
        row.total_minor = r.i64();
        row.cash_minor = r.i64();
        return r.finish(std::move(row));
      },
      sale_id);
}

}  // namespace zelmor::storage
