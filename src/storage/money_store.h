// Storage operations on the money ledger of this till: capital accounts, finance categories and
// the append-only money movements every balance is summed from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.h"

namespace zelmor::storage {

// What a movement does to its account; stored as text in `capital_movement.kind`.
enum class MoneyMovementKind { kIncome, kExpense, kTransferOut, kTransferIn };

// "income", "expense", "transfer_out", "transfer_in".
std::string_view money_movement_kind_text(MoneyMovementKind kind);
// +1 for money into the account (income, transfer_in), -1 for money out of it.
int64_t money_movement_sign(MoneyMovementKind kind);

// One account with its balance: the sum of sign * amount_minor of its movements, 0 when none.
struct AccountRow {
  std::string id;
  std::string name;
  std::string kind;
  bool is_active = true;
  int64_t sort_order = 0;
  int64_t balance_minor = 0;
};

struct FinanceCategoryRow {
  std::string id;
  std::string name;
  std::string flow;
  bool is_active = true;
  int64_t sort_order = 0;
};

// One movement with the names of its account and category. `category_name` is absent when the
// movement has no category or its id names no category row.
struct MoneyMovementRow {
  std::string id;
  std::string account_id;
  std::string account_name;
  std::string kind;
  std::optional<std::string> category_id;
  std::optional<std::string> category_name;
  int64_t amount_minor = 0;
  int64_t sign = 0;
  std::optional<std::string> counterparty_account_id;
  std::optional<std::string> note;
  std::string user_id;
  int64_t created_ms = 0;
};

// The sum of one category's movements of one kind. Movements without a category have the empty
// `category_id`; `name` is "Sin categoría" when the id is absent or names no category.
struct CategoryTotalRow {
  std::string category_id;
  std::string name;
  int64_t total_minor = 0;
};

// A movement as written; the thirteen columns of `capital_movement` in stored order.
struct NewMoneyMovement {
  std::string id;
  std::string tenant_id;
  std::string idempotency_key;
  std::string account_id;
  std::string kind;
  std::optional<std::string> category_id;
  int64_t amount_minor = 0;  // positive; the direction is in `sign`
  int64_t sign = 0;
  std::optional<std::string> counterparty_account_id;
  std::optional<std::string> note;
  std::optional<std::string> shift_id;
  std::string user_id;
  int64_t created_ms = 0;
};

// A transfer of `amount_minor` from one account to another: two movements sharing the note,
// shift, user and time. Each row's id is also its idempotency key.
struct NewMoneyTransfer {
  std::string out_id;  // the "transfer_out" row on the source account
  std::string in_id;   // the "transfer_in" row on the destination account
  std::string tenant_id;
  std::string from_account_id;
  std::string to_account_id;
  int64_t amount_minor = 0;
  std::optional<std::string> note;
  std::optional<std::string> shift_id;
  std::string user_id;
  int64_t created_ms = 0;
};

// Seeds the three default accounts into an empty `capital_account` and, judged on its own, the
// nine default categories into an empty `finance_category`, with fixed ids, the tenant and
// `now_ms` as creation time. Each insert commits on its own; the first failure is returned and
// leaves the rows inserted before it. A table that holds any row is left alone.
Result<void> ensure_finance_seeds(Database& db, std::string_view tenant_id, int64_t now_ms);

// Accounts by sort order, then creation time; inactive ones only when `include_inactive`.
Result<std::vector<AccountRow>> list_accounts(Database& db, bool include_inactive);

// Inserts an active account. A taken id fails with the primary-key constraint error.
Result<void> insert_account(Database& db, std::string_view id, std::string_view tenant_id,
                            std::string_view name, std::string_view kind, int64_t sort_order,
                            int64_t created_ms);

// Sets name, active flag and sort order; the kind never changes. An unknown id changes nothing
// and is no error.
Result<void> update_account(Database& db, std::string_view id, std::string_view name,
                            bool is_active, int64_t sort_order);

// The account's balance; 0 without movements or for an id that names no account.
Result<int64_t> get_account_balance(Database& db, std::string_view account_id);

// Categories by flow ("expense" before "income"), sort order, creation time; of the exact flow
// when one is given, inactive ones only when `include_inactive`.
Result<std::vector<FinanceCategoryRow>> list_finance_categories(
    Database& db, std::optional<std::string_view> flow, bool include_inactive);

// Inserts an active category. A taken id fails with the primary-key constraint error.
Result<void> insert_finance_category(Database& db, std::string_view id, std::string_view tenant_id,
                                     std::string_view name, std::string_view flow,
                                     int64_t sort_order, int64_t created_ms);

// Sets name, active flag and sort order; the flow never changes. An unknown id changes nothing.
Result<void> update_finance_category(Database& db, std::string_view id, std::string_view name,
                                     bool is_active, int64_t sort_order);

// Appends one movement as given. Nothing is checked (accounts, category, kind, amount, sign):
// the callers validate. A taken id fails with the primary-key constraint error.
Result<void> insert_money_movement(Database& db, const NewMoneyMovement& movement);

// Writes both rows of a transfer in one transaction (joining a caller's): "transfer_out" with
// sign -1 on the source and "transfer_in" with sign +1 on the destination, each naming the
// other account as counterparty, no category. Either both rows are stored or neither is.
Result<void> insert_money_transfer(Database& db, const NewMoneyTransfer& transfer);

// Movements created in [from_ms, to_ms), of one account when given, newest first, at most
// `limit`. A movement whose account row is missing is not listed.
Result<std::vector<MoneyMovementRow>> list_money_movements(
    Database& db, int64_t from_ms, int64_t to_ms, std::optional<std::string_view> account_id,
    int64_t limit);

// Totals of the movements of one kind in [from_ms, to_ms) per category, largest first. `kind`
// "income" sums income; any other text sums expense, so transfers never count. All movements
// without a category form one group.
Result<std::vector<CategoryTotalRow>> sum_money_by_category(Database& db, std::string_view kind,
                                                            int64_t from_ms, int64_t to_ms);

// Signed net of the movements that name the shift `shift_id`, whatever their times, on every
// account of kind "efectivo", active or not, transfers and refunds included; 0 when none.
Result<int64_t> sum_shift_cash_account_flow(Database& db, std::string_view shift_id);

// The cash account the drawer's own outflows are booked on: "acc_efectivo" when it exists,
// else the first account of kind "efectivo" by sort order and creation time; none without one.
Result<std::optional<std::string>> get_drawer_account_id(Database& db);

}  // namespace zelmor::storage
