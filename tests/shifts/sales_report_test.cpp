// The sales report over HTTP on a settable clock: the four periods on whole days and the text
// rule for the rest, which sales count, the average ticket, the sales newest first and the
// sellers; and who may read the reports.
#include "shifts/sales_report.h"

#include <gtest/gtest.h>

#include <string>

#include "api/ids.h"
#include "shift_fixture.h"
#include "wire/views.h"

namespace zelmor::shifts {
namespace {

using storage::PaymentMethod;
using testing::kDayMs;
using testing::kHourMs;
using testing::kTestDay;

// Writes sales straight into the sales store and reads the report back over HTTP, so a test
// controls what is stored and checks what the routes answer. The order is the same throughout: set
// the clock if the default will not do, write users and sales, mark deletions or returns, then
// request the report. The sales and the periods hang on one clock, so moving it after writing
// sales changes which period they fall in.
class SalesReport : public testing::ShiftTest {
 protected:
  json::Value report(std::string_view query) {
    // The query goes in verbatim, with its question mark and any percent escapes, so a case can
    // send malformed text as well as no query at all.
    return ok("GET", "/api/reports" + std::string(query));
  }

  // One cash payment covers the whole total, so payments and total agree. The returned id text is
  // what later steps use to return the sale, delete it or find its row in the report.
  std::string cash_sale(int64_t total, int64_t at_ms, api::RecordId user = api::kNoUserId) {
    return record_sale(
        {.total = total, .pays = {{PaymentMethod::kCash, total}}, .at_ms = at_ms, .user = user});
  }
};

// Each sale's total is its own bit, so a period's total names the sales it counted. Periods run
// to the end of today: a sale stamped later today counts, tomorrow's does not.
TEST_F(SalesReport, EachPeriodCoversItsUtcDays) {
  // Half an hour past midnight tells whole days from a rolling 24 hours: a rolling window would
  // start at 00:30 yesterday and take in the sale of 2, stamped one millisecond before today
  // began.
  clock_.set(kTestDay + 30 * 60'000);  // 00:30 UTC
  cash_sale(1, kTestDay);
  // The last millisecond of yesterday; with the next sale, at yesterday's first millisecond, it
  // pins both ends of that day: 2 + 4 = 6.
  cash_sale(2, kTestDay - 1);
  cash_sale(4, kTestDay - kDayMs);
  // The first millisecond of the week, which is today and the six days before it. The sale of 16,
  // one millisecond earlier, belongs to the month alone.
  cash_sale(8, kTestDay - 6 * kDayMs);
  cash_sale(16, kTestDay - 6 * kDayMs - 1);
  // The month is 30 days counting today, so it begins 29 days back. The sale of 64 lies one
  // millisecond before that and appears in no expected total.
  cash_sale(32, kTestDay - 29 * kDayMs);
  cash_sale(64, kTestDay - 29 * kDayMs - 1);
  cash_sale(128, now() - 1);
  cash_sale(256, now());                     // the request's own millisecond
  cash_sale(512, now() + testing::kHourMs);  // later today (the clock was set back)
  cash_sale(1024, kTestDay + kDayMs);        // tomorrow

  // Today is 1 + 128 + 256 + 512 = 897, the week adds 6 and 8 to give 911, and the month adds 16
  // and 32 to give 959. "Week" and "%20week" answer as today, which shows that neither letter case
  // nor a leading space is forgiven: text that matches no period falls back to today instead of
  // failing.
  const struct {
    const char* query;
    const char* label;
    int64_t total;
  } kCases[] = {
      {"", "today", 897},
      {"?period=today", "today", 897},
      {"?period=yesterday", "yesterday", 6},
      {"?period=week", "week", 911},
      {"?period=month", "month", 959},
      {"?period=TODAY", "today", 897},
      {"?period=Week", "today", 897},
      {"?period=", "today", 897},
      {"?period=%20week", "today", 897},
      {"?period=semana", "today", 897},
  };
  for (const auto& c : kCases) {
    json::Value r = report(c.query);
    // The label is checked beside the total because it shows which period was really used; for a
    // fallback it says "today", not the text that was sent.
    EXPECT_EQ(testing::text_of(r, "period"), c.label) << c.query;
    EXPECT_EQ(testing::int_of(r, "total_minor"), c.total) << c.query;
  }
  // Comparing the bodies covers the fields the loop leaves out, so the path form and the query
  // form cannot drift apart.
  EXPECT_EQ(get("/api/reports/today").body, get("/api/reports?period=today").body);
}

TEST_F(SalesReport, TheAverageTicketTheSalesNewestFirstAndTheSellers) {
  const api::RecordId ana = api::fixed_id(0x1a, 0x0a);
  const api::RecordId gone = api::fixed_id(0x1b, 0x0b);
  add_user(ana, "Ana");
  add_user(gone, "Beto");
  const std::string first = cash_sale(100, now() - 3000, ana);
  const std::string second = cash_sale(100, now() - 2000, gone);
  // The odd 101 makes the total 301, which three tickets do not divide: 301 / 3 = 100.33, and the
  // report drops the fraction and gives 100.
  const std::string third = cash_sale(101, now() - 1000, ana);
  // Not counted: another store's, a voided one, a deleted one.
  record_sale({.total = 5000, .at_ms = now() - 10, .store = "otra-tienda"});
  // These uncounted sales are newer than the counted ones and far larger, so one that slipped in
  // would head the list and change the total, the tickets and the average.
  record_sale({.total = 5000, .at_ms = now() - 10, .status = storage::SaleStatus::kVoided});
  // Stored first as an ordinary closed sale and then marked through SQL, since the fixture's sale
  // input has no field for deletion.
  const std::string deleted = cash_sale(5000, now() - 10);
  server_.exec("UPDATE sale SET deleted_at = 1 WHERE id = '" + deleted + "'");
  // The seller leaves after selling. The sale still counts and keeps its user id in the seller
  // list, but the name is given as a dash.
  server_.exec("UPDATE app_user SET deleted_at = 1 WHERE id = '" + api::id_text(gone) + "'");

  // Builds the expected row with its keys in alphabetical order, as the body has them. The folio
  // is computed from the id because these ids are handed out as the sales are recorded, so the
  // text cannot be written down beforehand. The id must parse, since the result is dereferenced
  // unchecked.
  auto sale = [](const std::string& id, int64_t at, int64_t total) {
    return R"({"created_ms":)" + std::to_string(at) + R"(,"devuelta":false,"folio":")" +
           wire::sale_folio(*api::parse_id(id)) + R"(","id":")" + id + R"(","total_minor":)" +
           std::to_string(total) + "}";
  };
  // The exact body fixes the order of keys, sellers and sales together. Ana leads the sellers with
  // 100 + 101 = 201 against 100, and the net equals the total because nothing was returned.
  EXPECT_EQ(get("/api/reports").body,
            R"({"devoluciones":0,"devoluciones_minor":0,"neto_minor":301,)"
            R"("period":"today","por_vendedor":[)"
            R"({"name":"Ana","tickets":2,"total_minor":201,"user_id":")" +
                api::id_text(ana) + R"("},{"name":"—","tickets":1,"total_minor":100,"user_id":")" +
                api::id_text(gone) +
                R"("}],"ticket_promedio_minor":100,"tickets":3,)"
                R"("total_minor":301,"ventas":[)" +
                sale(third, now() - 1000, 101) + "," + sale(second, now() - 2000, 100) + "," +
                sale(first, now() - 3000, 100) + "]}");
}

TEST_F(SalesReport, APeriodWithoutSalesIsAllZeros) {
  // A sale one millisecond before today keeps the store from being empty, so the zeros come from
  // the period's limit. With no tickets the average is 0, and the two lists are present but empty.
  cash_sale(700, kTestDay - 1);
  EXPECT_EQ(get("/api/reports/today").body,
            R"({"devoluciones":0,"devoluciones_minor":0,"neto_minor":0,)"
            R"("period":"today","por_vendedor":[],"ticket_promedio_minor":0,"tickets":0,)"
            R"("total_minor":0,"ventas":[]})");
}

// The mend: a returned sale stays in the tickets and the gross total of every period it falls
// in, and is set apart as a return, with the net beside; its row says it came back. The home
// figures (the "today" report) read the same.
TEST_F(SalesReport, AReturnedSaleCountsApart) {
  clock_.set(kTestDay + 12 * testing::kHourMs);
  // The lines need a product id that parses as a record id, because the fixture converts the text
  // when it writes them. No catalogue item is added for it here.
  const std::string pan = api::id_text(api::fixed_id(0x77, 0x07));
  const std::string kept = cash_sale(1000, now() - 3000);
  const std::string back = record_sale({.total = 2500,
                                        .pays = {{PaymentMethod::kCash, 2500}},
                                        .lines = {{pan, "Pan", 2000, 2500}},
                                        .at_ms = now() - 2000});
  // Two days back puts this sale in the week and the month but in neither today nor yesterday.
  const std::string old = record_sale({.total = 400,
                                       .pays = {{PaymentMethod::kCash, 400}},
                                       .lines = {{pan, "Pan", 1000, 400}},
                                       .at_ms = kTestDay - 2 * kDayMs});
  // Both returns are made now, yet today's report shows one return of 2500, not two of 2900. A
  // return is counted in the period of its sale, not on the day the goods came back.
  for (const std::string& id : {back, old}) {
    ASSERT_EQ(post("/api/returns", R"({"sale_id":")" + id + "\"}").status, 200);
  }
  // The net is the gross less the returned: 3500 - 2500 = 1000 today and 3900 - 2900 = 1000 for
  // the week. The older sale adds 400 to both sides, so the net does not move.
  const struct {
    const char* query;
    int64_t tickets, total, returns, returned, net;
  } kCases[] = {
      {"", 2, 3500, 1, 2500, 1000},
      {"?period=today", 2, 3500, 1, 2500, 1000},
      {"?period=yesterday", 0, 0, 0, 0, 0},
      {"?period=week", 3, 3900, 2, 2900, 1000},
      {"?period=month", 3, 3900, 2, 2900, 1000},
  };
  for (const auto& c : kCases) {
    const json::Value r = report(c.query);
    EXPECT_EQ(testing::int_of(r, "tickets"), c.tickets) << c.query;
    EXPECT_EQ(testing::int_of(r, "total_minor"), c.total) << c.query;
    EXPECT_EQ(testing::int_of(r, "devoluciones"), c.returns) << c.query;
    EXPECT_EQ(testing::int_of(r, "devoluciones_minor"), c.returned) << c.query;
    EXPECT_EQ(testing::int_of(r, "neto_minor"), c.net) << c.query;
  }
  const json::Value today = ok("GET", "/api/reports/today");
  EXPECT_EQ(testing::int_of(today, "neto_minor"), 1000);
  std::vector<std::string> rows;
  // The mark is joined to the id so that one comparison checks the order of the rows and which of
  // them is a return. The returned sale comes first because it was made a second later.
  for (const json::Value& v : today.find("ventas")->as_array()) {
    rows.push_back(testing::text_of(v, "id") + (v.find("devuelta")->as_bool() ? " devuelta" : ""));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{back + " devuelta", kept}));
}

// The report's bytes over a fixed file, for every period: sales across the days, sellers with
// equal totals (ordered by id), a seller who left and one who never was a user, sales of one
// millisecond (the later-written first), an id that is no record id (no folio), returns, and
// the sales no report counts (voided, deleted, another store's, without a store).
TEST_F(SalesReport, TheBytesOverAFixtureOfPeriodsSellersAndReturns) {
  const api::RecordId ana = api::fixed_id(0x1a, 0x0a);
  const api::RecordId beto = api::fixed_id(0x1b, 0x0b);
  add_user(ana, "Ana");
  add_user(beto, "Beto");
  // Beto is a deleted user and kNadie has no user row, and the report shows a dash for both. Their
  // ids keep them as two separate sellers.
  server_.exec("UPDATE app_user SET deleted_at = 1 WHERE id = '" + api::id_text(beto) + "'");
  // The rows below are inserted by hand, so they must carry the id the server takes as its current
  // store, or they would not be counted.
  const std::string store = api::id_text(api::current_store_id(server_.state()));
  const std::string kAna = api::id_text(ana), kBeto = api::id_text(beto);
  const std::string kNadie = api::id_text(api::fixed_id(0x1c, 0x0c));  // never a user
  const struct {
    int n;  // the id's number; 0 for an id that is no record id
    // A reference to one of the id strings above, which therefore have to outlive the table.
    const std::string& user;
    int64_t total, at_ms;
    const char* status;
    bool deleted;
    const char* store;  // nullptr: the current store; "" : none
  } kSales[] = {
      {1, kAna, 1500, kTestDay + 9 * kHourMs, "closed", false, nullptr},
      {2, kNadie, 950, kTestDay + 9 * kHourMs, "closed", false,
       nullptr},  // same millisecond; a tie by seller
      {3, kBeto, 800, kTestDay + 8 * kHourMs, "closed", false, nullptr},
      {0, kNadie, 800, kTestDay + 7 * kHourMs, "closed", false, nullptr},
      {4, kAna, 250, kTestDay + 1, "closed", false, nullptr},
      {5, kAna, 9000, kTestDay + 2, "voided", false, nullptr},
      {6, kAna, 9000, kTestDay + 3, "closed", true, nullptr},
      {7, kAna, 9000, kTestDay + 4, "closed", false, "otra-tienda"},
      {8, kAna, 9000, kTestDay + 5, "closed", false, ""},
      {9, kBeto, 1200, kTestDay - 1, "closed", false, nullptr},
      {10, kNadie, 330, kTestDay - kDayMs, "closed", false, nullptr},
      {11, kAna, 440, kTestDay - 5 * kDayMs, "closed", false, nullptr},
      {12, kBeto, 440, kTestDay - 5 * kDayMs, "closed", false, nullptr},
      {13, kNadie, 2000, kTestDay - 20 * kDayMs, "closed", false, nullptr},
      {14, kAna, 5000, kTestDay - 40 * kDayMs, "closed", false, nullptr},
  };
  // The order of insertion matters: sales 1 and 2 share a millisecond, as do 11 and 12, and in
  // both pairs the one inserted later is listed first.
  for (const auto& s : kSales) {
    // Ids made from fixed numbers keep the expected bytes constant and give folios that can be
    // read off, such as A-10 for number 10. The text id does not parse as a record id, so its
    // folio is null.
    const std::string id = s.n == 0 ? "venta-sin-id" : api::id_text(api::fixed_id(s.n, 0x33));
    // Yields a piece of SQL, not a value: a quoted id or the bare word NULL. The null pointer has
    // to be tested before the first character is read.
    const std::string at = s.store == nullptr ? "'" + store + "'"
                           : *s.store == '\0' ? "NULL"
                                              : "'" + std::string(s.store) + "'";
    server_.exec(
        "INSERT INTO sale (id, tenant_id, idempotency_key, hlc, register_id, shift_id, "
        "user_id, status, total, created_ms, location_id, deleted_at) VALUES ('" +
        id + "', 't', '" + id + "', 'h', 'r', 's', '" + s.user + "', '" + s.status + "', " +
        std::to_string(s.total) + ", " + std::to_string(s.at_ms) + ", " + at + ", " +
        (s.deleted ? "1" : "NULL") + ")");
  }
  // The refund stored here is 1 for each sale, but the report gives 800 for today's return, so the
  // returned amount comes from the sale's total. Sale 14 is 40 days old, so neither it nor its
  // return shows in any period.
  for (int n : {3, 9, 13, 14}) {
    server_.exec(
        "INSERT INTO sale_return (sale_id, tenant_id, refund_minor, user_id, created_ms) "
        "VALUES ('" +
        api::id_text(api::fixed_id(n, 0x33)) + "', 't', 1, 'u', " + std::to_string(kTestDay) + ")");
  }
  // Today Ana has 1500 + 250 and the unknown seller 950 + 800, both 1750, so the id decides and 1a
  // precedes 1c. The week's average is 6710 / 9 = 745.55, cut to 745. The month adds one sale of
  // 2000 that was returned, so its net stays at the week's 4710.
  const struct {
    const char* query;
    const char* bytes;
  } kCases[] = {
      {"today",
       R"({"devoluciones":1,"devoluciones_minor":800,"neto_minor":3500,"period":"today","por_vendedor":[)"
       R"({"name":"Ana","tickets":2,"total_minor":1750,"user_id":"00000000-001a-7a0a-8a0a-0a0a0a0a0a0a"},{"name":"—","tickets":2,"total_minor":1750,"user_id":"00000000-001c-7c0c-8c0c-0c0c0c0c0c0c"},{"name":"—","tickets":1,"total_minor":800,"user_id":"00000000-001b-7b0b-8b0b-0b0b0b0b0b0b"})"
       R"(],"ticket_promedio_minor":860,"tickets":5,"total_minor":4300,"ventas":[{"created_ms":1710406800000,"devuelta":false,"folio":"A-2","id":"00000000-0002-7333-b333-333333333333","total_minor":950})"
       R"(,{"created_ms":1710406800000,"devuelta":false,"folio":"A-1","id":"00000000-0001-7333-b333-333333333333","total_minor":1500})"
       R"(,{"created_ms":1710403200000,"devuelta":true,"folio":"A-3","id":"00000000-0003-7333-b333-333333333333","total_minor":800})"
       R"(,{"created_ms":1710399600000,"devuelta":false,"folio":null,"id":"venta-sin-id","total_minor":800})"
       R"(,{"created_ms":1710374400001,"devuelta":false,"folio":"A-4","id":"00000000-0004-7333-b333-333333333333","total_minor":250}]})"},
      {"yesterday",
       R"({"devoluciones":1,"devoluciones_minor":1200,"neto_minor":330,"period":"yesterday","por_vendedor":[)"
       R"({"name":"—","tickets":1,"total_minor":1200,"user_id":"00000000-001b-7b0b-8b0b-0b0b0b0b0b0b"},{"name":"—","tickets":1,"total_minor":330,"user_id":"00000000-001c-7c0c-8c0c-0c0c0c0c0c0c"})"
       R"(],"ticket_promedio_minor":765,"tickets":2,"total_minor":1530,"ventas":[{"created_ms":1710374399999,"devuelta":true,"folio":"A-9","id":"00000000-0009-7333-b333-333333333333","total_minor":1200})"
       R"(,{"created_ms":1710288000000,"devuelta":false,"folio":"A-10","id":"00000000-000a-7333-b333-333333333333","total_minor":330}]})"},
      {"week",
       R"({"devoluciones":2,"devoluciones_minor":2000,"neto_minor":4710,"period":"week","por_vendedor":[)"
       R"({"name":"—","tickets":3,"total_minor":2440,"user_id":"00000000-001b-7b0b-8b0b-0b0b0b0b0b0b"},{"name":"Ana","tickets":3,"total_minor":2190,"user_id":"00000000-001a-7a0a-8a0a-0a0a0a0a0a0a"},{"name":"—","tickets":3,"total_minor":2080,"user_id":"00000000-001c-7c0c-8c0c-0c0c0c0c0c0c"})"
       R"(],"ticket_promedio_minor":745,"tickets":9,"total_minor":6710,"ventas":[{"created_ms":1710406800000,"devuelta":false,"folio":"A-2","id":"00000000-0002-7333-b333-333333333333","total_minor":950})"
       R"(,{"created_ms":1710406800000,"devuelta":false,"folio":"A-1","id":"00000000-0001-7333-b333-333333333333","total_minor":1500})"
       R"(,{"created_ms":1710403200000,"devuelta":true,"folio":"A-3","id":"00000000-0003-7333-b333-333333333333","total_minor":800})"
       R"(,{"created_ms":1710399600000,"devuelta":false,"folio":null,"id":"venta-sin-id","total_minor":800})"
       R"(,{"created_ms":1710374400001,"devuelta":false,"folio":"A-4","id":"00000000-0004-7333-b333-333333333333","total_minor":250})"
       R"(,{"created_ms":1710374399999,"devuelta":true,"folio":"A-9","id":"00000000-0009-7333-b333-333333333333","total_minor":1200})"
       R"(,{"created_ms":1710288000000,"devuelta":false,"folio":"A-10","id":"00000000-000a-7333-b333-333333333333","total_minor":330})"
       R"(,{"created_ms":1709942400000,"devuelta":false,"folio":"A-12","id":"00000000-000c-7333-b333-333333333333","total_minor":440})"
       R"(,{"created_ms":1709942400000,"devuelta":false,"folio":"A-11","id":"00000000-000b-7333-b333-333333333333","total_minor":440}]})"},
      {"month",
       R"({"devoluciones":3,"devoluciones_minor":4000,"neto_minor":4710,"period":"month","por_vendedor":[)"
       R"({"name":"—","tickets":4,"total_minor":4080,"user_id":"00000000-001c-7c0c-8c0c-0c0c0c0c0c0c"},{"name":"—","tickets":3,"total_minor":2440,"user_id":"00000000-001b-7b0b-8b0b-0b0b0b0b0b0b"},{"name":"Ana","tickets":3,"total_minor":2190,"user_id":"00000000-001a-7a0a-8a0a-0a0a0a0a0a0a"})"
       R"(],"ticket_promedio_minor":871,"tickets":10,"total_minor":8710,"ventas":[{"created_ms":1710406800000,"devuelta":false,"folio":"A-2","id":"00000000-0002-7333-b333-333333333333","total_minor":950})"
       R"(,{"created_ms":1710406800000,"devuelta":false,"folio":"A-1","id":"00000000-0001-7333-b333-333333333333","total_minor":1500})"
       R"(,{"created_ms":1710403200000,"devuelta":true,"folio":"A-3","id":"00000000-0003-7333-b333-333333333333","total_minor":800})"
       R"(,{"created_ms":1710399600000,"devuelta":false,"folio":null,"id":"venta-sin-id","total_minor":800})"
       R"(,{"created_ms":1710374400001,"devuelta":false,"folio":"A-4","id":"00000000-0004-7333-b333-333333333333","total_minor":250})"
       R"(,{"created_ms":1710374399999,"devuelta":true,"folio":"A-9","id":"00000000-0009-7333-b333-333333333333","total_minor":1200})"
       R"(,{"created_ms":1710288000000,"devuelta":false,"folio":"A-10","id":"00000000-000a-7333-b333-333333333333","total_minor":330})"
       R"(,{"created_ms":1709942400000,"devuelta":false,"folio":"A-12","id":"00000000-000c-7333-b333-333333333333","total_minor":440})"
       R"(,{"created_ms":1709942400000,"devuelta":false,"folio":"A-11","id":"00000000-000b-7333-b333-333333333333","total_minor":440})"
       R"(,{"created_ms":1708646400000,"devuelta":true,"folio":"A-13","id":"00000000-000d-7333-b333-333333333333","total_minor":2000}]})"},
  };
  for (const auto& c : kCases) {
    const auto r = get(std::string("/api/reports?period=") + c.query);
    // Stops at a wrong status, so an error body is not compared with a whole report.
    ASSERT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(r.body, c.bytes) << c.query;
  }
}

// Without a token the answer is 401, as the caller is not known; a known user whose role does not
// allow it gets 403. The list also takes in the day summary and the rotation report, which share
// this rule with the sales report.
TEST_F(SalesReport, TheReportsAreForAdministratorsOnly) {
  const char* kPaths[] = {"/api/day/summary", "/api/reports/today", "/api/reports?period=week",
                          "/api/reports/rotation"};
  for (const char* path : kPaths) {
    EXPECT_EQ(get(path, "").status, 401) << path;
    EXPECT_EQ(get(path, kCajero).status, 403) << path;
    EXPECT_EQ(get(path, testing::CatalogServer::kInventarista).status, 403) << path;
    EXPECT_EQ(get(path).status, 200) << path;
  }
  // Either value alone would be read as today, so it is the repeated key that is refused, not the
  // unknown text.
  EXPECT_EQ(get("/api/reports?period=a&period=b").status, 400);
}

}  // namespace
}  // namespace zelmor::shifts
