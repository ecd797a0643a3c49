// Money movements: an income or an expense on one account, and a transfer between two
// accounts. Rows are final once written; a correction is a new movement. Neither the accounts
// nor the category are looked up: the ledger takes them as sent.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/api_router.h"
#include "api/core_state.h"
#include "wire/shift_finance_records.h"

namespace zelmor::finance {

// The id text of the cash shift open at this till (none when none is), with the open-shift
// slot held until `hold` is dropped: a close cannot fall between a movement reading the id and
// its commit, so the close of the shift a movement names counts it. Taken before the database
// lock, never under it (the slot comes first in the lock order).
struct HeldShiftId {
  std::optional<std::string> id;
  std::shared_ptr<void> hold;
};
using OpenShiftId = std::function<HeldShiftId()>;

// POST /api/finance/movements: {"balance_minor","id"}, the balance of the account after this
// movement. Refusals, in this order: 400 "kind inválido (expense|income)" unless `kind` is
// exactly "income" or "expense"; 400 "monto debe ser mayor a cero" for an amount below 1. The
// row carries the open shift's id (the slot held through the commit), the caller's id, the
// trimmed note (absent when nothing is left) and `category_id` as sent. 500 when the write
// fails or the balance cannot be summed ("no se pudo sumar el saldo de la cuenta — detalle: ..."),
// and then nothing was written.
api::Reply handle_create_finance_movement(api::CoreState& core, const OpenShiftId& open_shift,
                                          const std::string& user_id,
                                          const wire::FinMovementReq& req);

// POST /api/finance/transfer: {"ok":true}. Refusals, in this order: 400 "NonPositiveAmount"
// for an amount below 1, 400 "SameAccount" when both ids are the same text. Writes a
// "transfer_out" row on the source and a "transfer_in" row on the destination, one id counter
// value each, with one `created_ms`, note, shift and user; both rows or, on a failure (500),
// neither.
api::Reply handle_create_finance_transfer(api::CoreState& core, const OpenShiftId& open_shift,
                                          const std::string& user_id,
                                          const wire::FinTransferReq& req);

}  // namespace zelmor::finance
