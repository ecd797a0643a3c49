// Debug texts of storage errors: they reach clients verbatim as the body of 500 answers.
#include "storage/storage_error.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>

namespace zelmor::storage {

// Builds storage error values and reads them back as a condition to act on, a number or a debug
// text. The kind decides which fields count: engine errors carry codes, message and errno, binding
// errors only a detail. The primary code is the low byte of the extended one, so 2067 gives 2067 &
// 0xff = 19, SQLITE_CONSTRAINT. condition() and sqlite_code_name() switch on the primary code,
// while extended_code() hands out the full one.
StorageError StorageError::engine(int extended_code, std::optional<std::string> message,
                                  int system_errno) {
  SqliteError e;
  e.kind = SqliteErrorKind::kEngine;
  e.extended_code = extended_code;
  e.code = extended_code & 0xff;
  e.message = std::move(message);
  e.system_errno = system_errno;
  return StorageError(std::move(e));
}

StorageError StorageError::binding(SqliteErrorKind kind, std::string detail) {
  SqliteError e;
  e.kind = kind;
  e.detail = std::move(detail);
  return StorageError(std::move(e));
}

StorageCondition StorageError::condition() const {
  const SqliteError* e = sqlite();
  // Neither a Corrupt value nor a binding error has a result code to classify.
  if (e == nullptr || e->kind != SqliteErrorKind::kEngine) return StorageCondition::kOther;
  switch (e->code) {
    case SQLITE_FULL:
      return StorageCondition::kDiskFull;
    case SQLITE_READONLY:
      return StorageCondition::kReadOnly;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return StorageCondition::kBusy;
    // These two codes do not say why the system refused, so errno decides: SQLITE_IOERR with
    // EDQUOT is a full disk, with EROFS read-only, and with errno 0 it stays kOther.
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
      switch (e->system_errno) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
          return StorageCondition::kDiskFull;
        case EROFS:
        case EACCES:  // a file or folder this user may not write, as a read-only disk
        case EPERM:
          return StorageCondition::kReadOnly;
        default:
          return StorageCondition::kOther;
      }
    default:
      return StorageCondition::kOther;
  }
}

int StorageError::extended_code() const {
  const SqliteError* e = sqlite();
  return e != nullptr && e->kind == SqliteErrorKind::kEngine ? e->extended_code : 0;
}

std::string quote_debug(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // Plain char may be signed; the UTF-8 bytes from 0x80 up would then compare below 0x20 and be
    // escaped.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// Expects a primary code: the extended 2067 would fall through to "Unknown", as SQLITE_ERROR (1)
// does for want of a case. The views point at literals, so they never dangle.
std::string_view sqlite_code_name(int primary_code) {
  switch (primary_code) {
    case SQLITE_INTERNAL: return "InternalMalfunction";
    case SQLITE_PERM: return "PermissionDenied";
    case SQLITE_ABORT: return "OperationAborted";
    case SQLITE_BUSY: return "DatabaseBusy";
    case SQLITE_LOCKED: return "DatabaseLocked";
    case SQLITE_NOMEM: return "OutOfMemory";
    case SQLITE_READONLY: return "ReadOnly";
    case SQLITE_INTERRUPT: return "OperationInterrupted";
    case SQLITE_IOERR: return "SystemIoFailure";
    case SQLITE_CORRUPT: return "DatabaseCorrupt";
    case SQLITE_NOTFOUND: return "NotFound";
    case SQLITE_FULL: return "DiskFull";
    case SQLITE_CANTOPEN: return "CannotOpen";
    case SQLITE_PROTOCOL: return "FileLockingProtocolFailed";
    case SQLITE_SCHEMA: return "SchemaChanged";
    case SQLITE_TOOBIG: return "TooBig";
    case SQLITE_CONSTRAINT: return "ConstraintViolation";
    case SQLITE_MISMATCH: return "TypeMismatch";
    case SQLITE_MISUSE: return "ApiMisuse";
    case SQLITE_NOLFS: return "NoLargeFileSupport";
    case SQLITE_AUTH: return "AuthorizationForStatementDenied";
    case SQLITE_RANGE: return "ParameterOutOfRange";
    case SQLITE_NOTADB: return "NotADatabase";
    default: return "Unknown";
  }
}

namespace {

std::string_view kind_name(SqliteErrorKind kind) {
  switch (kind) {
    case SqliteErrorKind::kEngine: return "SqliteFailure";
    case SqliteErrorKind::kQueryReturnedNoRows: return "QueryReturnedNoRows";
    case SqliteErrorKind::kInvalidColumnType: return "InvalidColumnType";
    case SqliteErrorKind::kFromSqlConversionFailure: return "FromSqlConversionFailure";
    case SqliteErrorKind::kInvalidPath: return "InvalidPath";
    case SqliteErrorKind::kNulError: return "NulError";
    case SqliteErrorKind::kInvalidParameterCount: return "InvalidParameterCount";
  }
  return "Unknown";
}

}  // namespace

std::string StorageError::debug_text() const {
  if (const Corrupt* c = corrupt()) return "Corrupt(" + quote_debug(c->text) + ")";
  // The variant has two alternatives, so sqlite() is not null once corrupt() is.
  const SqliteError& e = *sqlite();
  std::string out = "Sqlite(";
  out += kind_name(e.kind);
  if (e.kind == SqliteErrorKind::kEngine) {
    out += "(code: ";
    out += sqlite_code_name(e.code);
    out += ", extended_code: " + std::to_string(e.extended_code) + ", message: ";
    // An absent message prints as None without quotes, an empty one as "", which keeps the two
    // apart.
    out += e.message ? quote_debug(*e.message) : std::string("None");
    out += ")";
  } else if (!e.detail.empty()) {
    // Without a detail the text is the bare kind, as in Sqlite(QueryReturnedNoRows).
    out += "(" + e.detail + ")";
  }
  out += ")";
  return out;
}

}  // namespace zelmor::storage
