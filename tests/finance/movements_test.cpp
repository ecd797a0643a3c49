// Incomes, expenses and transfers over HTTP: the checks in their order, the rows as stored
// (sign, shift, note, category as sent), the balance after, and a transfer's two rows.
#include "finance/movements.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/ids.h"
#include "finance/ledger_fixture.h"
#include "shifts/shift_state.h"

namespace zelmor::finance {
namespace {

using testing::ClientResponse;
using testing::text_of;

// These helpers hand back the raw answer, so a test can check the status and the exact text of a
// refusal. The token defaults to the administrator's; a test passes another token to act as
// another user, or an empty one to act with no session.
class Movements : public testing::LedgerTest {
 protected:
  ClientResponse post_movement(const std::string& body, std::string_view token = kAdmin) {
    return send("POST", "/api/finance/movements", body, token);
  }
  ClientResponse post_transfer(const std::string& body, std::string_view token = kAdmin) {
    return send("POST", "/api/finance/transfer", body, token);
  }
  // Counts the whole table, whatever the account or user, so the tests that expect 0 or 2 rely on
  // starting without movements.
  int64_t rows() { return server_.count("SELECT COUNT(*) FROM capital_movement"); }
};

TEST_F(Movements, AnExpenseThenAnIncomeAnswerTheBalanceAfterEach) {
  // The account is not looked up: an id no account has takes movements all the same.
  EXPECT_EQ(record("acc-nueva", "expense", 500), -500);
  // Each answer carries the running balance of its own account: 0 - 500 = -500, then -500 + 200 =
  // -300. The next account starts from 0 again, so its income of 1 answers 1.
  EXPECT_EQ(record("acc-nueva", "income", 200), -300);
  EXPECT_EQ(record("acc_efectivo", "income", 1), 1);
  // The amount is stored positive in both directions and the sign column alone carries the
  // direction. Two rows can share a millisecond, so rowid settles their order.
  EXPECT_EQ(column("SELECT kind || ' ' || sign || ' ' || amount_minor FROM capital_movement "
                   "WHERE account_id = 'acc-nueva' ORDER BY created_ms, rowid"),
            (std::vector<std::string>{"expense -1 500", "income 1 200"}));
}

// The first case breaks both rules at once, kind and amount, and the kind's text must win. The
// others show that the kind is matched exactly: a capital letter or a trailing space is refused,
// and so is transfer_in, a kind that only a transfer may write.
TEST_F(Movements, TheKindIsTestedBeforeTheAmountAndNothingIsWritten) {
  const struct {
    const char* kind;
    int64_t amount;
    const char* refusal;
  } kCases[] = {
      {"Income", 0, "kind inválido (expense|income)"},
      {"transfer_in", 100, "kind inválido (expense|income)"},
      {"expense ", 100, "kind inválido (expense|income)"},
      {"expense", 0, "monto debe ser mayor a cero"},
      {"income", -5, "monto debe ser mayor a cero"},
  };
  for (const auto& c : kCases) {
    ClientResponse r =
        post_movement(std::string(R"({"account_id":"acc_efectivo","kind":")") + c.kind +
                      R"(","amount_minor":)" + std::to_string(c.amount) + "}");
    EXPECT_EQ(r.status, 400) << c.kind << " " << c.amount;
    EXPECT_EQ(r.body, c.refusal) << c.kind << " " << c.amount;
  }
  EXPECT_EQ(rows(), 0);
}

TEST_F(Movements, TheRowKeepsTheOpenShiftTheCallerTheTrimmedNoteAndTheCategoryAsSent) {
  record("acc_efectivo", "expense", 100, R"("note":"  luz de marzo  ")");
  const api::RecordId shift = api::fixed_id(77, 0x07);
  // The shift is put straight into the application's state, between the first movement and the
  // other two. That is why the first row expects NULL and the later ones this id, also the row of
  // u-caja, although the shift was set with u-admin.
  server_.app().shifts->open_shift.replace(shifts::OpenShift{"u-admin", shift, 0, 1});
  ASSERT_EQ(post_movement(R"({"account_id":"acc_efectivo","kind":"income","amount_minor":50,)"
                          R"("category_id":"","note":" \t "})",
                          kCajero)
                .status,
            200);
  record("acc_efectivo", "expense", 10, R"("category_id":"cat-que-no-existe")");
  // COALESCE is needed because one NULL operand would turn the whole concatenated text into NULL.
  // It also tells the two empty inputs of the second row apart: a note of blanks is stored as
  // NULL, while an empty category stays an empty text and shows as nothing between the bars.
  EXPECT_EQ(column("SELECT COALESCE(shift_id, 'NULL') || '|' || user_id || '|' || "
                   "COALESCE(note, 'NULL') || '|' || COALESCE(category_id, 'NULL') || '|' || "
                   "(id = idempotency_key) || '|' || tenant_id || '|' || "
                   "COALESCE(counterparty_account_id, 'NULL') "
                   "FROM capital_movement ORDER BY created_ms, rowid"),
            (std::vector<std::string>{
                "NULL|u-admin|luz de marzo|NULL|1|00000000-0001-7101-8101-010101010101|NULL",
                api::id_text(shift) + "|u-caja|NULL||1|00000000-0001-7101-8101-010101010101|NULL",
                api::id_text(shift) +
                    "|u-admin|NULL|cat-que-no-existe|1|00000000-0001-7101-8101-010101010101|NULL",
            }));
}

TEST_F(Movements, TheAnswerIsTheNewIdAndTheBalance) {
  json::Value v = ok("POST", "/api/finance/movements",
                     R"({"account_id":"acc_terminal","kind":"income","amount_minor":250})");
  const std::string id = text_of(v, "id");
  EXPECT_TRUE(api::parse_id(id).has_value()) << id;
  // Comparing the whole text, not just the two values, also fails the test when the answer gains
  // another member.
  EXPECT_EQ(json::to_json(v), R"({"balance_minor":250,"id":")" + id + R"("})");
  EXPECT_EQ(column("SELECT id FROM capital_movement"), std::vector<std::string>{id});
}

// The first case has both a zero amount and equal accounts, and must be refused for the amount;
// only with a positive amount does the equal account come up.
TEST_F(Movements, TransferRefusalsComeInTheirOrder) {
  const struct {
    const char* from;
    const char* to;
    int64_t amount;
    const char* refusal;
  } kCases[] = {
      {"acc_efectivo", "acc_efectivo", 0, "NonPositiveAmount"},
      {"acc_efectivo", "acc_terminal", -3, "NonPositiveAmount"},
      {"acc_efectivo", "acc_efectivo", 5, "SameAccount"},
  };
  for (const auto& c : kCases) {
    ClientResponse r =
        post_transfer(std::string(R"({"from_account_id":")") + c.from + R"(","to_account_id":")" +
                      c.to + R"(","amount_minor":)" + std::to_string(c.amount) + "}");
    EXPECT_EQ(r.status, 400) << c.from << " " << c.to << " " << c.amount;
    EXPECT_EQ(r.body, c.refusal) << c.from << " " << c.to << " " << c.amount;
  }
  EXPECT_EQ(rows(), 0);
  // Compared byte for byte: a trailing space is another account.
  transfer("acc_efectivo", "acc_efectivo ", 5);
  EXPECT_EQ(rows(), 2);
}

TEST_F(Movements, ATransferWritesTwoRowsThatNameEachOther) {
  ASSERT_EQ(post_transfer(R"({"from_account_id":"acc_efectivo","to_account_id":"acc_caja_fuerte",)"
                          R"("amount_minor":1000,"note":" al cierre "})",
                          kCajero)
                .body,
            R"({"ok":true})");
  // Sorting by sign puts the outgoing row (-1) first. Each row names the other's account as its
  // counterparty, and both carry the same trimmed note and the same user.
  EXPECT_EQ(column("SELECT account_id || ' ' || kind || ' ' || sign || ' ' || amount_minor || "
                   "' ' || counterparty_account_id || ' ' || COALESCE(category_id, 'NULL') || "
                   "' ' || note || ' ' || user_id FROM capital_movement ORDER BY sign, rowid"),
            (std::vector<std::string>{
                "acc_efectivo transfer_out -1 1000 acc_caja_fuerte NULL al cierre u-caja",
                "acc_caja_fuerte transfer_in 1 1000 acc_efectivo NULL al cierre u-caja"}));
  EXPECT_EQ(server_.count("SELECT COUNT(DISTINCT created_ms) FROM capital_movement"), 1);
  // Each row's id is the first of a counter value of its own.
  const std::vector<std::string> ids =
      column("SELECT id FROM capital_movement WHERE id = idempotency_key ORDER BY sign");
  // The query keeps only rows whose id equals their idempotency key, so a size of 2 proves that
  // for both rows.
  ASSERT_EQ(ids.size(), 2u);
  // The first 13 characters are eight hex digits, a dash and four more. The two ids must differ
  // there and agree in everything after.
  EXPECT_NE(ids[0].substr(0, 13), ids[1].substr(0, 13));
  EXPECT_EQ(ids[0].substr(13), ids[1].substr(13));

  json::Value accounts = ok("GET", "/api/finance/accounts");
  EXPECT_EQ(testing::int_of(accounts.as_array()[0], "balance_minor"), -1000);  // Efectivo
  EXPECT_EQ(testing::int_of(accounts.as_array()[2], "balance_minor"), 1000);   // Caja fuerte
}

// Both rows or neither: the incoming row refused leaves no outgoing row behind.
TEST_F(Movements, ATransferWhoseSecondRowFailsLeavesNothing) {
  // ABORT undoes only the statement that raised it and leaves the transaction's earlier work in
  // place. An outgoing row already written therefore goes away only if the whole transfer is
  // rolled back.
  server_.exec(
      "CREATE TRIGGER no_in BEFORE INSERT ON capital_movement "
      "WHEN NEW.kind = 'transfer_in' BEGIN SELECT RAISE(ABORT, 'sabotaje'); END");
  ClientResponse r = post_transfer(
      R"({"from_account_id":"acc_efectivo","to_account_id":"acc_terminal","amount_minor":700})");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("sabotaje"), std::string::npos) << r.body;
  EXPECT_EQ(rows(), 0);

  // The first trigger still stands but does not fire for an income; this one has no WHEN, so it
  // stops every insert.
  server_.exec(
      "CREATE TRIGGER no_row BEFORE INSERT ON capital_movement "
      "BEGIN SELECT RAISE(ABORT, 'sabotaje'); END");
  r = post_movement(R"({"account_id":"acc_efectivo","kind":"income","amount_minor":1})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(rows(), 0);
}

TEST_F(Movements, AnySignedInUserRecordsNobodyElse) {
  const std::string movement = R"({"account_id":"acc_efectivo","kind":"income","amount_minor":1})";
  EXPECT_EQ(post_movement(movement, kCajero).status, 200);
  EXPECT_EQ(post_movement(movement, testing::CatalogServer::kInventarista).status, 200);
  ClientResponse r = post_movement(movement, "");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, "sesión requerida");
  EXPECT_EQ(
      post_transfer(R"({"from_account_id":"a","to_account_id":"b","amount_minor":1})", "").status,
      401);
  // Only the two signed-in movements left a row; both calls without a session wrote nothing.
  EXPECT_EQ(rows(), 2);
}

}  // namespace
}  // namespace zelmor::finance
