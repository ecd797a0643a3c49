// The answers of ledger figures and lists that could not be read. A sum SQLite cannot finish
// (an overflowing SUM, a row of the wrong kind) or a failed read is a 500 with a Spanish text,
// never a 0 or an empty list: a balance of 0 or no accounts would be read as the truth.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "api/error.h"
#include "storage/storage_error.h"

namespace zelmor::finance {

// 500 "no se pudo sumar <what> (<cause>)".
inline std::unexpected<api::ApiError> unreadable_sum(std::string_view what,
                                                     const storage::StorageError& cause) {
  return std::unexpected(api::ApiError::internal("no se pudo sumar " + std::string(what) + " (" +
                                                 cause.debug_text() + ")"));
}

// 500 "no se pudieron leer <what> (<cause>)".
inline std::unexpected<api::ApiError> unreadable_list(std::string_view what,
                                                      const storage::StorageError& cause) {
  return std::unexpected(api::ApiError::internal("no se pudieron leer " + std::string(what) +
                                                 " (" + cause.debug_text() + ")"));
}

}  // namespace zelmor::finance
