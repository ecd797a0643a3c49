// The catalogue handlers' shorthand for their failure answers.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "api/error.h"
#include "storage/storage_error.h"

namespace zelmor::catalog {

// 500 with the storage error's debug text.
inline std::unexpected<api::ApiError> storage_failure(const storage::StorageError& e) {
  return std::unexpected(api::ApiError::internal(api::storage_error_debug(e)));
}

inline std::unexpected<api::ApiError> bad_request(std::string_view text) {
  return std::unexpected(api::ApiError::bad_request(std::string(text)));
}

inline std::unexpected<api::ApiError> not_found(std::string_view text) {
  return std::unexpected(api::ApiError::not_found(std::string(text)));
}

}  // namespace zelmor::catalog
