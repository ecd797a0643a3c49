// ApiError, the failure value of every handler (a status and a Spanish text answered as plain
// text), and the one mapping of storage failures to answers.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "http/message.h"
#include "json/body.h"
#include "storage/database.h"
#include "storage/storage_error.h"

namespace zelmor::api {

struct ApiError {
  uint16_t status = 500;
  std::string message;

  static ApiError bad_request(std::string m) { return {400, std::move(m)}; }
  static ApiError unauthorized(std::string m) { return {401, std::move(m)}; }
  static ApiError forbidden(std::string m) { return {403, std::move(m)}; }
  static ApiError not_found(std::string m) { return {404, std::move(m)}; }
  static ApiError conflict(std::string m) { return {409, std::move(m)}; }
  static ApiError internal(std::string m) { return {500, std::move(m)}; }

  // The answer: this status, "text/plain; charset=utf-8", the message as body.
  http::Response response() const { return http::Response::text(status, message); }

  friend bool operator==(const ApiError&, const ApiError&) = default;
};

template <typename T>
using ApiResult = std::expected<T, ApiError>;

// The status a malformed request is answered with: 415 for a body that is not JSON, 400 for
// malformed JSON or a query string that does not fit, 422 for JSON that does not fit its record.
constexpr uint16_t rejection_status(json::RejectionKind kind) {
  switch (kind) {
    case json::RejectionKind::kNotJson:
      return 415;
    case json::RejectionKind::kData:
      return 422;
    case json::RejectionKind::kSyntax:
    case json::RejectionKind::kQuery:
      break;
  }
  return 400;
}

// The refusal of a malformed request: its status and fixed text.
inline ApiError rejection_error(json::Rejection r) {
  return ApiError{rejection_status(r.kind), std::move(r.text)};
}

// What a cashier reads for the storage failures a shop can meet and act on; each says that
// the request saved nothing (its transaction was rolled back).
inline constexpr std::string_view kDiskFullText = "no hay espacio en el disco: no se guardó nada";
inline constexpr std::string_view kReadOnlyText =
    "la base de datos no se puede escribir (archivo o carpeta de solo lectura): no se guardó "
    "nada";
inline constexpr std::string_view kBusyText =
    "la base de datos está ocupada por otro programa: no se guardó nada; intenta de nuevo";

// The body of a storage failure's answer: for a full disk, a read-only file or folder and a
// database busy beyond the wait, the cashier's text with the debug text after " — detalle: ";
// for every other failure the debug text alone.
inline std::string storage_failure_text(const storage::StorageError& e) {
  std::string_view said;
  switch (e.condition()) {
    case storage::StorageCondition::kDiskFull:
      said = kDiskFullText;
      break;
    case storage::StorageCondition::kReadOnly:
      said = kReadOnlyText;
      break;
    case storage::StorageCondition::kBusy:
      said = kBusyText;
      break;
    case storage::StorageCondition::kOther:
      return e.debug_text();
  }
  return std::string(said) + " — detalle: " + e.debug_text();
}

// The one mapping of storage failures to answers: 500 with storage_failure_text.
inline std::unexpected<ApiError> storage_failure(const storage::StorageError& e) {
  return std::unexpected(ApiError::internal(storage_failure_text(e)));
}

// A storage result as a handler result: success passes through, a failure is storage_failure.
template <typename T>
ApiResult<T> from_storage(storage::Result<T> r) {
  if (!r) return storage_failure(r.error());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// Shorthands for the refusals handlers answer most.
inline std::unexpected<ApiError> bad_request(std::string_view text) {
  return std::unexpected(ApiError::bad_request(std::string(text)));
}
inline std::unexpected<ApiError> not_found(std::string_view text) {
  return std::unexpected(ApiError::not_found(std::string(text)));
}

}  // namespace zelmor::api
