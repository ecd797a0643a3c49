// The answers of ledger figures and lists that could not be read. A sum SQLite cannot finish
// (an overflowing SUM, a row of the wrong kind) or a failed read is a 500 that says in Spanish
// what could not be read, never a 0 or an empty list: a balance of 0 or no accounts would be
// read as the truth.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "api/error.h"
#include "storage/storage_error.h"

namespace zelmor::finance {

// 500 `failed`, the whole phrase ("no se pudieron sumar los saldos de las cuentas", so each
// caller words it for its own subject), then the storage cause as every storage failure's
// answer carries it: after " — detalle: " the storage layer's debug text, and before that, for
// a full disk, a read-only file or a busy database, the text a cashier can act on.
inline std::unexpected<api::ApiError> unreadable(std::string_view failed,
                                                 const storage::StorageError& cause) {
  std::string text(failed);
  if (cause.condition() == storage::StorageCondition::kOther) {
    text += " — detalle: " + cause.debug_text();
  } else {
    text += ": " + api::storage_failure_text(cause);
  }
  return std::unexpected(api::ApiError::internal(std::move(text)));
}

}  // namespace zelmor::finance
