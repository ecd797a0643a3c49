// The error value of every storage operation: a failure of SQLite or of our binding to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zelmor::storage {

// What went wrong inside the SQLite binding.
enum class SqliteErrorKind {
  kEngine,                  // SQLite reported a failure: codes and message are set
  kQueryReturnedNoRows,     // a row was required and none came
  kInvalidColumnType,       // a column held another storage class than the one read
  kFromSqlConversionFailure,  // a column value could not be converted (bad UTF-8, range)
  kInvalidPath,             // a path that is not valid UTF-8
  kNulError,                // a NUL character inside a text handed to SQLite
  kInvalidParameterCount,   // the number of binds differs from the statement's parameters
};

// An error of the SQLite binding, unchanged.
struct SqliteError {
  SqliteErrorKind kind = SqliteErrorKind::kEngine;
  int code = 0;           // primary result code (low 8 bits of extended_code); engine errors
  int extended_code = 0;  // extended result code; engine errors
  std::optional<std::string> message;  // SQLite's message when it gave one
  std::string detail;     // binding errors: column, type or counts involved
  // The operating system's error (errno) behind an I/O, open or full-disk failure; 0 when
  // there is none or the failure is not of those kinds.
  int system_errno = 0;
};

// The conditions of a failed storage operation that a shop can meet and act on: the disk
// (or the user's quota) is full, the file or its folder cannot be written, or another program
// held the database beyond the busy wait. Every other failure is kOther.
enum class StorageCondition {
  kOther,
  kDiskFull,
  kReadOnly,
  kBusy,
};

// The storage layer's error: `Sqlite` carries the binding's error; `Corrupt` a text and is
// produced by no storage operation (kept for callers that need to report bad stored data).
class StorageError {
 public:
  struct Corrupt {
    std::string text;
  };

  StorageError(SqliteError e) : value_(std::move(e)) {}  // NOLINT: implicit by design
  StorageError(Corrupt c) : value_(std::move(c)) {}      // NOLINT

  static StorageError engine(int extended_code, std::optional<std::string> message,
                             int system_errno = 0);
  static StorageError binding(SqliteErrorKind kind, std::string detail);

  bool is_sqlite() const { return std::holds_alternative<SqliteError>(value_); }
  const SqliteError* sqlite() const { return std::get_if<SqliteError>(&value_); }
  const Corrupt* corrupt() const { return std::get_if<Corrupt>(&value_); }

  // Extended SQLite code, or 0 when this is not an engine failure.
  int extended_code() const;

  // "Sqlite(...)" or "Corrupt(\"...\")": the debug text answered in 500 bodies.
  std::string debug_text() const;

  // Which of the conditions above this failure is: by SQLite's result code, and for a failed
  // write by the system's error behind it (a write refused for lack of space or quota is an
  // I/O error to SQLite unless the system said ENOSPC).
  StorageCondition condition() const;

 private:
  std::variant<SqliteError, Corrupt> value_;
};

// Writes a text in double quotes with \" \\ \t \r \n and \u{hex} for other control characters;
// every other character, accented letters included, stays as it is.
std::string quote_debug(std::string_view text);

// A stable descriptive name of a primary SQLite result code ("ConstraintViolation", ...).
std::string_view sqlite_code_name(int primary_code);

}  // namespace zelmor::storage
