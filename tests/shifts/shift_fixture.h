// The real server with every route over a fresh database (catalog/catalog_server.h) on a
// settable clock, with sales written through the sales store exactly as a sale recorded at
// this till now would store them (this node's id, the open shift's id, the current store, the
// clock's now), or as another till's synced sale would arrive.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/clock.h"
#include "api/hlc.h"
#include "api/ids.h"
#include "catalog/catalog_server.h"
#include "json/value.h"
#include "storage/sales_store.h"
#include "storage/users_store.h"

namespace zelmor::testing {

// 2024-03-14 00:00 UTC: the start of the tests' "today".
inline constexpr int64_t kTestDay = 1'710'374'400'000;
inline constexpr int64_t kHourMs = 3'600'000;
inline constexpr int64_t kDayMs = 24 * kHourMs;

struct Pay {
  storage::PaymentMethod method = storage::PaymentMethod::kCash;
  int64_t amount = 0;
};

struct SoldLine {
  std::string variant_id;  // id text
  std::string name;
  int64_t qty_milli = 1000;
  int64_t line_total = 0;
};

// A sale; every default is what a sale recorded at this till now gets.
struct SaleInput {
  int64_t total = 0;
  std::vector<Pay> pays = {};
  std::vector<SoldLine> lines = {};
  std::optional<int64_t> at_ms = {};              // the clock's now
  std::optional<api::RecordId> shift = {};        // the open shift's id, or the no-shift id
  std::optional<std::string> store = {};          // the current store
  bool no_store = false;                          // store NULL, as an old synced sale may have
  std::optional<api::RecordId> register_id = {};  // this node
  api::RecordId user = api::kNoUserId;            // the seller
  storage::SaleStatus status = storage::SaleStatus::kClosed;
};

class ShiftTest : public ServerTest {
 protected:
  ClientResponse post(std::string_view path, std::string_view body,
                      std::string_view token = kAdmin) {
    return send("POST", path, body, token);
  }

  // Opens a shift through the API; answers its id text.
  std::string open_shift(int64_t fondo_minor, std::string_view token = kAdmin) {
    return text_of(ok("POST", "/api/shift/open",
                      R"({"fondo_minor":)" + std::to_string(fondo_minor) + "}", token),
                   "turno_id");
  }

  // Writes the sale through the sales store; answers its id text.
  std::string record_sale(const SaleInput& input) {
    api::CoreState& core = server_.state();
    api::IdContext ids = core.id_counter.take_context();
    storage::NewSale sale;
    sale.id = api::next_id(ids);
    sale.tenant_id = api::kTenantId;
    sale.hlc = {static_cast<uint64_t>(input.at_ms.value_or(now())), 0};
    sale.idempotency_key = api::id_text(sale.id);
    sale.register_id =
        input.register_id.value_or(api::parse_id(core.node_id).value_or(api::kRegisterId));
    sale.shift_id = input.shift ? *input.shift : open_shift_id();
    sale.user_id = input.user;
    sale.status = input.status;
    sale.total = input.total;
    std::vector<storage::NewSaleLine> lines;
    for (const SoldLine& l : input.lines) {
      storage::NewSaleLine line;
      line.id = api::next_id(ids);
      line.tenant_id = api::kTenantId;
      line.hlc = sale.hlc;
      line.sale_id = sale.id;
      line.variant_id = api::parse_id(l.variant_id).value();
      line.name_snapshot = l.name;
      line.qty = l.qty_milli;
      line.line_total = l.line_total;
      lines.push_back(line);
    }
    std::vector<storage::NewPayment> payments;
    for (const Pay& p : input.pays) {
      storage::NewPayment pay;
      pay.id = api::next_id(ids);
      pay.tenant_id = api::kTenantId;
      pay.idempotency_key = api::id_text(pay.id);
      pay.hlc = sale.hlc;
      pay.sale_id = sale.id;
      pay.method = p.method;
      pay.amount = p.amount;
      payments.push_back(pay);
    }
    const std::string store = input.store.value_or(api::id_text(api::current_store_id(core)));
    std::optional<std::string_view> location;
    if (!input.no_store) location = store;
    auto db = core.db.lock();
    auto r = storage::record_sale(*db, sale, lines, payments, input.at_ms.value_or(now()),
                                  std::nullopt, location);
    EXPECT_TRUE(r.has_value()) << r.error().debug_text();
    return api::id_text(sale.id);
  }

  // A sale rung up at another till and synced here: its node, its shift, the same default
  // store (every node's default store has the same id).
  std::string record_other_till_sale(int64_t total, std::vector<Pay> pays) {
    return record_sale({.total = total,
                        .pays = std::move(pays),
                        .shift = api::fixed_id(0x5eed, 0x51),
                        .register_id = api::fixed_id(0x0de2, 0x42)});
  }

  // A cash expense through the money ledger's route, with no account list read before: the
  // default accounts are there from start-up.
  void expense_from_cash(int64_t amount) {
    ok("POST", "/api/finance/movements",
       R"({"account_id":"acc_efectivo","kind":"expense","amount_minor":)" + std::to_string(amount) +
           "}");
  }

  // Stores a live user with a record id, as sellers of sales are.
  void add_user(const api::RecordId& id, const std::string& name) {
    auto db = server_.state().db.lock();
    storage::UserRow u{api::id_text(id), name, name, "sin-pin", "cajero", true};
    ASSERT_TRUE(storage::insert_user(*db, u, api::id_text(api::kTenantId), api::format_hlc(1, 0), 1)
                    .value_or(false));
    api::note_outside_user_write(server_.state(), *db);
  }

  static int64_t now() { return static_cast<int64_t>(api::now_ms()); }

  api::RecordId open_shift_id() {
    std::optional<shifts::OpenShift> shift = server_.app().shifts->open_shift.copy();
    return shift ? shift->id : api::kNoShiftId;
  }

  // 10:00 UTC of the tests' day, unless a test moves it.
  api::TestClock clock_{static_cast<uint64_t>(kTestDay + 10 * kHourMs)};
};

}  // namespace zelmor::testing
