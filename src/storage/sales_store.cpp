// Sales, customers and promotion rules on SQLite: one statement per operation, the sale in one
// transaction.
#include "storage/sales_store.h"

#include "storage/ids.h"

namespace zelmor::storage {
namespace {

// A sale's lines and payments come back in the order they were written; ORDER BY rowid states
// that instead of relying on the order of a table scan.
constexpr std::string_view kListSaleLines =
    "SELECT name_snapshot, qty, unit_price, line_total FROM sale_line WHERE sale_id = ?1 "
    "ORDER BY rowid";
constexpr std::string_view kListSalePayments =
    "SELECT method, amount, reference FROM payment WHERE sale_id = ?1 ORDER BY rowid";
// Carries variant_id where the receipt query has unit_price. The column order is the read order in
// list_sale_lines_for_return, so change both together.
constexpr std::string_view kListSaleLinesForReturn =
    "SELECT variant_id, name_snapshot, qty, line_total FROM sale_line WHERE sale_id = ?1 "
    "ORDER BY rowid";

// Shared by list_promos and list_active_promos, whose SELECT lists name the same nine columns in
// this order. A column added or moved must change in both queries and here, because the reads go
// by position.
Result<PromoRow> read_promo_row(const Statement& st) {
  RowReader r(st);
  PromoRow row;
  row.id = r.text();
  row.name = r.text();
  row.kind = r.text();
  row.target_variant_id = r.opt_text();
  row.target_category = r.opt_text();
  row.active = r.flag();
  row.starts_ms = r.opt_i64();
  row.ends_ms = r.opt_i64();
  row.config = r.text();
  return r.finish(std::move(row));
}

}  // namespace

// These texts are stored in sale.status and compared in SQL: the shift and return figures keep
// only rows whose status is 'closed'. Changing a text here would drop newly recorded sales from
// those figures while older rows stay.
std::string_view sale_status_text(SaleStatus status) {
  switch (status) {
    case SaleStatus::kOpen:
      return "open";
    case SaleStatus::kClosed:
      return "closed";
    case SaleStatus::kVoided:
      return "voided";
  }
  // Reached only by a value outside the enumerators, since each of them returns in the switch.
  return "closed";
}

// The text goes into payment.method. The cash figures in the shift queries single out 'cash' by
// this exact spelling and treat other texts as money that did not go into the drawer.
std::string_view payment_method_text(PaymentMethod method) {
  switch (method) {
    case PaymentMethod::kCash:
      return "cash";
    case PaymentMethod::kCard:
      return "card";
    case PaymentMethod::kTransfer:
      return "transfer";
    case PaymentMethod::kOther:
      return "other";
  }
  return "other";
}

// The values are stored as handed in: nothing here checks that line totals add up to the sale's
// total, or that payments cover it. An empty span of lines or payments simply writes no rows of
// that kind.
Result<void> record_sale(Database& db, const NewSale& sale, std::span<const NewSaleLine> lines,
                         std::span<const NewPayment> payments, int64_t created_ms,
                         std::optional<std::string_view> customer_id,
                         std::optional<std::string_view> location_id) {
  // No conflict clause anywhere: a repeated id must fail the whole sale, and the transaction
  // (rolled back by its destructor unless committed) takes every row written so far with it.
  auto tx = Transaction::begin(db);
  if (!tx) return std::unexpected(std::move(tx.error()));

  // The header goes in first so that the sale row exists before the lines and payments that name
  // its id. An absent customer or store is stored as NULL, which the per-store totals later leave
  // out and the per-product lists count for any store.
  auto header = execute(
      db,
      "INSERT INTO sale (id, tenant_id, idempotency_key, hlc, register_id, shift_id, user_id, "
      "status, total, created_ms, customer_id, location_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
      id_text(sale.id), id_text(sale.tenant_id), sale.idempotency_key, format_hlc(sale.hlc),
      id_text(sale.register_id), id_text(sale.shift_id), id_text(sale.user_id),
      sale_status_text(sale.status), sale.total, created_ms, customer_id, location_id);
  if (!header) return std::unexpected(std::move(header.error()));

  // One insert per line, in the order of the span. That order is what list_sale_lines gives back
  // through rowid, so sorting the lines here would change how a receipt reads.
  for (const NewSaleLine& line : lines) {
    auto r = execute(db,
                     "INSERT INTO sale_line (id, tenant_id, hlc, sale_id, variant_id, "
                     "sku_snapshot, name_snapshot, qty, unit_price, line_total) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                     id_text(line.id), id_text(line.tenant_id), format_hlc(line.hlc),
                     id_text(line.sale_id), id_text(line.variant_id), line.sku_snapshot,
                     line.name_snapshot, line.qty, line.unit_price, line.line_total);
    if (!r) return std::unexpected(std::move(r.error()));
  }

  // Amounts are stored as tendered. With a total of 800 and a cash payment of 1000, the row says
  // 1000; the cash figures work out the 800 kept from the sale's total, not from this amount.
  for (const NewPayment& p : payments) {
    auto r = execute(db,
                     "INSERT INTO payment (id, tenant_id, idempotency_key, hlc, sale_id, method, "
                     "amount, reference) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                     id_text(p.id), id_text(p.tenant_id), p.idempotency_key, format_hlc(p.hlc),
                     id_text(p.sale_id), payment_method_text(p.method), p.amount, p.reference);
    if (!r) return std::unexpected(std::move(r.error()));
  }

  // Success is reported only if the commit itself succeeds. Inside a caller's transaction the rows
  // become lasting only when that outer transaction commits.
  return tx->commit();
}

// The comparison s.user_id <> ?2 is 0 for the caller's own sale and 1 for another user's, so the
// own sale sorts first and rowid settles the rest. With user A's sale at rowid 5 and user B's at
// rowid 9 under one key, B gets rowid 9, while a third user C gets rowid 5. Status and deletion
// are not looked at, so a voided or deleted sale still answers for its key.
Result<std::optional<KeyedSaleRow>> find_keyed_sale(Database& db, std::string_view key,
                                                    std::string_view user_id) {
  return query_optional<KeyedSaleRow>(
      db,
      "SELECT a.sale_id, s.user_id, s.total, a.request_sha256, a.answer FROM sale s "
      "JOIN sale_answer a ON a.sale_id = s.id "
      "WHERE s.idempotency_key = ?1 ORDER BY s.user_id <> ?2, s.rowid LIMIT 1",
      [](const Statement& st) {
        RowReader r(st);
        KeyedSaleRow row;
        row.sale_id = r.text();
        row.user_id = r.text();
        row.total = r.i64();
        row.request_sha256 = r.text();
        row.answer = r.text();
        return r.finish(std::move(row));
      },
      key, user_id);
}

// find_keyed_sale joins on this row, so a sale committed without it cannot be found by its key,
// and a repeated request would look new. That is why it must be written in the same transaction as
// record_sale's rows.
Result<void> insert_sale_answer(Database& db, std::string_view sale_id,
                                std::string_view request_sha256, std::string_view answer) {
  auto r =
      execute(db, "INSERT INTO sale_answer (sale_id, request_sha256, answer) VALUES (?1, ?2, ?3)",
              sale_id, request_sha256, answer);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

// The LEFT JOIN keeps a sale that has no customer, or whose customer row is missing; customer_name
// is then absent. An inner join would report such a sale as not found. Status is not filtered, so
// open and voided sales are returned as well.
Result<std::optional<SaleHeaderRow>> get_sale_header(Database& db, std::string_view sale_id) {
  return query_optional<SaleHeaderRow>(
      db,
      "SELECT s.total, s.created_ms, c.name FROM sale s "
      "LEFT JOIN customer c ON c.id = s.customer_id "
      "WHERE s.id = ?1 AND s.deleted_at IS NULL",
      [](const Statement& st) {
        RowReader r(st);
        SaleHeaderRow row;
        row.total = r.i64();
        row.created_ms = r.i64();
        row.customer_name = r.opt_text();
        return r.finish(std::move(row));
      },
      sale_id);
}

// An unknown sale id gives an empty list, not an error. A caller that must tell a missing sale
// from one without lines has to ask get_sale_header first.
Result<std::vector<ReceiptLineRow>> list_sale_lines(Database& db, std::string_view sale_id) {
  return query_all<ReceiptLineRow>(
      db, kListSaleLines,
      [](const Statement& st) {
        RowReader r(st);
        ReceiptLineRow row;
        row.name_snapshot = r.text();
        row.qty = r.i64();
        row.unit_price = r.i64();
        row.line_total = r.i64();
        return r.finish(std::move(row));
      },
      sale_id);
}

Result<std::vector<PaymentRow>> list_sale_payments(Database& db, std::string_view sale_id) {
  return query_all<PaymentRow>(
      db, kListSalePayments,
      [](const Statement& st) {
        RowReader r(st);
        PaymentRow row;
        row.method = r.text();
        row.amount = r.i64();
        row.reference = r.opt_text();
        return r.finish(std::move(row));
      },
      sale_id);
}

// Lines are not merged: a variant sold on two lines comes back as two rows, each with its own
// quantity and total. A caller that needs one figure per variant has to add them up.
Result<std::vector<ReturnLineRow>> list_sale_lines_for_return(Database& db,
                                                              std::string_view sale_id) {
  return query_all<ReturnLineRow>(
      db, kListSaleLinesForReturn,
      [](const Statement& st) {
        RowReader r(st);
        ReturnLineRow row;
        row.variant_id = r.text();
        row.name_snapshot = r.text();
        row.qty = r.i64();
        row.line_total = r.i64();
        return r.finish(std::move(row));
      },
      sale_id);
}

Result<std::optional<std::string>> get_customer_name(Database& db, std::string_view customer_id) {
  return query_optional<std::string>(
      db, "SELECT name FROM customer WHERE id = ?1",
      [](const Statement& st) { return st.column_text(0); }, customer_id);
}

Result<std::vector<CustomerRow>> list_customers(Database& db) {
  return query_all<CustomerRow>(
      db,
      "SELECT id, name, phone, notes FROM customer WHERE deleted_at IS NULL ORDER BY name, rowid",
      [](const Statement& st) {
        RowReader r(st);
        CustomerRow row;
        row.id = r.text();
        row.name = r.text();
        row.phone = r.opt_text();
        row.notes = r.opt_text();
        return r.finish(std::move(row));
      });
}

// There is no conflict clause, unlike in upsert_promo: the id of a soft-deleted customer is still
// taken, so inserting it again fails instead of bringing the customer back.
Result<void> insert_customer(Database& db, const CustomerRow& customer, std::string_view tenant_id,
                             std::string_view hlc) {
  auto r = execute(db,
                   "INSERT INTO customer (id, tenant_id, hlc, name, phone, notes) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                   customer.id, tenant_id, hlc, customer.name, customer.phone, customer.notes);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

// Rules that are switched off or outside their time window are listed too; only soft-deleted ones
// are left out. For the rules that apply at a given moment use list_active_promos.
Result<std::vector<PromoRow>> list_promos(Database& db) {
  return query_all<PromoRow>(
      db,
      "SELECT id, name, kind, target_variant_id, target_category, active, starts_ms, ends_ms, "
      "config FROM promo_rule WHERE deleted_at IS NULL ORDER BY name, rowid",
      read_promo_row);
}

// With starts_ms 1000 and ends_ms 2000, the rule is listed at t = 1000 and t = 1999 but not at t =
// 2000, so a rule starting at 2000 can follow it without overlap. A rule whose two ends are equal
// is never listed.
Result<std::vector<PromoRow>> list_active_promos(Database& db, int64_t t) {
  // Half-open window: in force from starts_ms inclusive to ends_ms exclusive.
  return query_all<PromoRow>(
      db,
      "SELECT id, name, kind, target_variant_id, target_category, active, starts_ms, ends_ms, "
      "config FROM promo_rule "
      "WHERE deleted_at IS NULL AND active = 1 "
      "AND (starts_ms IS NULL OR starts_ms <= ?1) "
      "AND (ends_ms IS NULL OR ends_ms > ?1) "
      "ORDER BY name, rowid",
      read_promo_row, t);
}

// The update branch reuses the numbered values bound for the insert, so a column must keep the
// same number in both lists. The stamps are not compared: the latest call wins even if its hlc is
// older than the stored one.
Result<void> upsert_promo(Database& db, const PromoRow& promo, std::string_view tenant_id,
                          std::string_view hlc) {
  auto r =
      execute(db,
              "INSERT INTO promo_rule (id, tenant_id, hlc, name, kind, target_variant_id, "
              "target_category, active, starts_ms, ends_ms, config) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
              "ON CONFLICT(id) DO UPDATE SET name=?4, kind=?5, target_variant_id=?6, "
              "target_category=?7, active=?8, starts_ms=?9, ends_ms=?10, config=?11, "
              "hlc=?3, row_version=row_version+1, deleted_at=NULL",
              promo.id, tenant_id, hlc, promo.name, promo.kind, promo.target_variant_id,
              promo.target_category, promo.active, promo.starts_ms, promo.ends_ms, promo.config);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

// The deleted_at IS NULL condition makes the deletion count once. A rule at row_version 3 goes to
// 4 on the first call; a second call matches no row, returns false, and leaves both the version
// and the first deletion time as they were.
Result<bool> delete_promo(Database& db, std::string_view id, int64_t now_ms) {
  auto r = execute(db,
                   "UPDATE promo_rule SET deleted_at = ?2, row_version = row_version + 1 "
                   "WHERE id = ?1 AND deleted_at IS NULL",
                   id, now_ms);
  if (!r) return std::unexpected(std::move(r.error()));
  return *r > 0;
}

}  // namespace zelmor::storage
