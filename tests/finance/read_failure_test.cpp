#include "finance/read_failure.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace zelmor::finance {
namespace {

using storage::StorageError;

// What could not be read leads in Spanish; the cause follows whole, after the cashier's text
// for a condition the shop can act on, as every storage failure's answer carries it.
TEST(Unreadable, SaysWhatFailedThenTheStorageCause) {
  const std::string busy = ": " + std::string(api::kBusyText) + " — detalle: ";
  const struct {
    StorageError cause;
    std::string between;
  } kCases[] = {
      {StorageError::engine(SQLITE_ERROR, "integer overflow"), " — detalle: "},
      {StorageError::engine(SQLITE_ERROR, "no such table: capital_movement"), " — detalle: "},
      {StorageError::engine(SQLITE_BUSY, "database is locked"), busy},
  };
  for (const auto& c : kCases) {
    const auto r = unreadable("no se pudieron sumar los saldos de las cuentas", c.cause);
    EXPECT_EQ(r.error().status, 500);
    EXPECT_EQ(r.error().message,
              "no se pudieron sumar los saldos de las cuentas" + c.between + c.cause.debug_text());
  }
}

}  // namespace
}  // namespace zelmor::finance
