// Storage operations on sales with their lines and payments, the customer directory and the
// promotion rules.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.h"
#include "storage/ids.h"

namespace zelmor::storage {

enum class SaleStatus { kOpen, kClosed, kVoided };
enum class PaymentMethod { kCash, kCard, kTransfer, kOther };

// "open", "closed", "voided".
std::string_view sale_status_text(SaleStatus status);
// "cash", "card", "transfer", "other".
std::string_view payment_method_text(PaymentMethod method);

// The sale header as settled; `row_version` and `deleted_at` take their column defaults.
struct NewSale {
  RecordId id{};
  RecordId tenant_id{};
  ClockStamp hlc;
  std::string idempotency_key;
  RecordId register_id{};
  RecordId shift_id{};
  RecordId user_id{};
  SaleStatus status = SaleStatus::kClosed;
  int64_t total = 0;
};

// One sold line, with the SKU and name as they were when sold.
struct NewSaleLine {
  RecordId id{};
  RecordId tenant_id{};
  ClockStamp hlc;
  RecordId sale_id{};
  RecordId variant_id{};
  std::string sku_snapshot;
  std::string name_snapshot;
  int64_t qty = 0;
  int64_t unit_price = 0;
  int64_t line_total = 0;
};

struct NewPayment {
  RecordId id{};
  RecordId tenant_id{};
  std::string idempotency_key;
  ClockStamp hlc;
  RecordId sale_id{};
  PaymentMethod method = PaymentMethod::kCash;
  int64_t amount = 0;
  std::optional<std::string> reference;
};

struct SaleHeaderRow {
  int64_t total = 0;
  int64_t created_ms = 0;
  std::optional<std::string> customer_name;
};

struct ReceiptLineRow {
  std::string name_snapshot;
  int64_t qty = 0;
  int64_t unit_price = 0;
  int64_t line_total = 0;
};

// `method` is the stored text, unchanged.
struct PaymentRow {
  std::string method;
  int64_t amount = 0;
  std::optional<std::string> reference;
};

struct ReturnLineRow {
  std::string variant_id;
  std::string name_snapshot;
  int64_t qty = 0;
  int64_t line_total = 0;
};

struct CustomerRow {
  std::string id;
  std::string name;
  std::optional<std::string> phone;
  std::optional<std::string> notes;
};

// A promotion rule; `kind` and `config` are kept as given, never looked into here. The rule is
// in force from `starts_ms` (included) to `ends_ms` (excluded); an absent end is open.
struct PromoRow {
  std::string id;
  std::string name;
  std::string kind;
  std::optional<std::string> target_variant_id;
  std::optional<std::string> target_category;
  bool active = true;
  std::optional<int64_t> starts_ms;
  std::optional<int64_t> ends_ms;
  std::string config;
};

// Writes the header, then each line, then each payment, in the given order, in one deferred
// transaction: either all of them are stored or none is (a repeated id anywhere fails with the
// primary-key constraint error). Lines and payments are written with their own `sale_id`.
// Called while the caller already holds a transaction, it joins it: a failure then leaves the
// rows written so far to the caller, who must roll back.
Result<void> record_sale(Database& db, const NewSale& sale, std::span<const NewSaleLine> lines,
                         std::span<const NewPayment> payments, int64_t created_ms,
                         std::optional<std::string_view> customer_id,
                         std::optional<std::string_view> location_id);

// A sale this node recorded under its caller's key: its id, the user who sent it, its total,
// the digest of the request that made it, and the answer that request was given (JSON text).
struct KeyedSaleRow {
  std::string sale_id;
  std::string user_id;
  int64_t total = 0;
  std::string request_sha256;
  std::string answer;
};

// The sale recorded here under the key `key`, found through the key's index: the user
// `user_id`'s own when there is one (an older file may hold one per user), else the first
// another user recorded; none when there is none. Sales that came by sync keep their own keys
// but have no answer here, so they are never found.
Result<std::optional<KeyedSaleRow>> find_keyed_sale(Database& db, std::string_view key,
                                                    std::string_view user_id);

// Keeps the answer of the keyed sale `sale_id` beside it; call it in the sale's transaction.
// A second answer for one sale fails with the primary-key constraint error.
Result<void> insert_sale_answer(Database& db, std::string_view sale_id,
                                std::string_view request_sha256, std::string_view answer);

// The live sale with that id and its customer's name (soft-deleted customers included); none
// when no live sale has the id.
Result<std::optional<SaleHeaderRow>> get_sale_header(Database& db, std::string_view sale_id);

// The sale's lines / payments in the order they were written; rows of soft-deleted sales and
// soft-deleted lines are returned too.
Result<std::vector<ReceiptLineRow>> list_sale_lines(Database& db, std::string_view sale_id);
Result<std::vector<PaymentRow>> list_sale_payments(Database& db, std::string_view sale_id);
Result<std::vector<ReturnLineRow>> list_sale_lines_for_return(Database& db,
                                                              std::string_view sale_id);

// The customer's name, soft-deleted customers included; none when no row has the id.
Result<std::optional<std::string>> get_customer_name(Database& db, std::string_view customer_id);

// Live customers by name (byte order), ties in insertion order.
Result<std::vector<CustomerRow>> list_customers(Database& db);

// Inserts a new customer; an existing id fails with the primary-key constraint error.
Result<void> insert_customer(Database& db, const CustomerRow& customer, std::string_view tenant_id,
                             std::string_view hlc);

// Live rules by name (byte order), ties in insertion order; any non-zero `active` reads true.
Result<std::vector<PromoRow>> list_promos(Database& db);

// Live rules with `active` exactly 1 that are in force at `t`, by name as above.
Result<std::vector<PromoRow>> list_active_promos(Database& db, int64_t t);

// Inserts the rule, or replaces every field of an existing one (live or soft-deleted) under the
// new stamp, raising `row_version` and clearing `deleted_at`; `id` and `tenant_id` stay.
Result<void> upsert_promo(Database& db, const PromoRow& promo, std::string_view tenant_id,
                          std::string_view hlc);

// Soft-deletes the live rule; false when no live rule has the id. The stamp is not touched.
Result<bool> delete_promo(Database& db, std::string_view id, int64_t now_ms);

}  // namespace zelmor::storage
