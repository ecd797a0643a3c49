// Sale recording. The cart is resolved against one snapshot of the product cache; from the
// request's id base on, everything runs in one write scope, so the sale and every stock
// movement, lot update and change record it makes commit together or not at all. A keyed sale
// keeps its answer (the receipt included) in the same transaction, to give it again.
#include "sales/sale_recording.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/business_config.h"
#include "api/credentials.h"
#include "api/write_scope.h"
#include "base/best_effort.h"
#include "base/checked.h"
#include "base/text.h"
#include "inventory/sold_stock.h"
#include "inventory/stock_writer.h"
#include "json/record.h"
#include "json/value.h"
#include "json/writer.h"
#include "sales/promo_engine.h"
#include "sales/receipt.h"
#include "sales/settlement.h"
#include "storage/catalog_store.h"
#include "storage/sales_store.h"
#include "storage/stock_store.h"
#include "sync/change_records.h"
#include "wire/row_views.h"
#include "wire/views.h"

namespace zelmor::sales {

namespace {

using catalog::CatalogItem;
using catalog::CatalogSnapshot;

constexpr std::string_view kBadQty = "cantidad inválida";
constexpr std::string_view kBadAmount = "monto de pago inválido";
constexpr std::string_view kNonCashOver =
    "los pagos con tarjeta/transferencia no pueden exceder el total (el cambio solo puede darse "
    "en efectivo)";
constexpr std::string_view kNotCovered = "los pagos no cubren el total";
constexpr std::string_view kBadKey =
    "idempotency_key inválido: de 1 a 64 caracteres ASCII imprimibles";
constexpr std::string_view kBlankKey = "idempotency_key inválido: no puede ir en blanco";
constexpr std::string_view kKeyReused = "esa venta ya se registró con otros datos";
constexpr std::string_view kNoShift = "no hay turno abierto";
constexpr size_t kMaxKeyLength = 64;

bool key_ok(std::string_view key) {
  if (key.empty() || key.size() > kMaxKeyLength) return false;
  return std::all_of(key.begin(), key.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

// The digest of what a sale request asks for, so the same key sent again can be told apart
// from the same key on another sale. Items by their id as this system writes it and their
// quantity as sent; references trimmed and an empty customer as none, as the sale reads them.
std::string request_digest(const wire::SaleReq& req) {
  json::Value::Array items;
  items.reserve(req.items.size());
  for (const wire::SaleItemReq& it : req.items) {
    const std::optional<api::RecordId> id = api::parse_id(it.variant_id);
    items.push_back(json::Value::array({
        id ? json::Value(api::id_text(*id)) : json::Value(it.variant_id),
        it.qty_milli ? json::Value(*it.qty_milli) : json::Value(),
        it.qty_milli ? json::Value(int64_t{0}) : json::Value(it.qty),
    }));
  }
  json::Value::Array payments;
  payments.reserve(req.payments.size());
  for (const wire::PayReq& p : req.payments) {
    std::optional<std::string> reference = base::trimmed_opt(p.reference);
    payments.push_back(json::Value::array({
        json::Value(p.method),
        json::Value(p.amount_minor),
        reference ? json::Value(*reference) : json::Value(),
    }));
  }
  const bool customer = req.customer_id && !req.customer_id->empty();
  const std::string text = json::to_json(json::Value::array({
      json::Value(std::move(items)),
      json::Value(std::move(payments)),
      json::Value(req.payments.empty() ? req.cash_received_minor : int64_t{0}),
      json::Value(req.discount_minor),
      customer ? json::Value(*req.customer_id) : json::Value(),
  }));
  return api::hex_encode(api::sha256_digest(text));
}

// The refusal of a key another user's sale holds: that sale's folio and total, nothing more.
std::string held_by_another(std::string_view sale_id, int64_t total) {
  const std::optional<api::RecordId> id = api::parse_id(sale_id);
  const std::string folio = id ? wire::sale_folio(*id) : std::string(sale_id);
  return "Esta venta ya se registró (folio " + folio + ", " + wire::format_money(total) +
         ") con otro usuario";
}

// What the write phase hands to the receipt and the answer.
struct Recorded {
  SettledSale settled;
  std::string folio;
  int64_t now_ms = 0;  // the sale's one reading of the clock
  int64_t order_discount = 0;
  std::vector<std::string> promos;
  std::optional<std::string> customer_name;
};

// A keyed request: its key and the digest of what it asks for.
struct SaleKey {
  std::string key;
  std::string digest;
};

// One line per item, in request order, each priced from the snapshot and sold from `store`.
api::ApiResult<std::vector<SaleLine>> resolve_cart(const wire::SaleReq& req,
                                                   const CatalogSnapshot& catalog,
                                                   const api::RecordId& store) {
  std::vector<SaleLine> lines;
  lines.reserve(req.items.size());
  for (const wire::SaleItemReq& it : req.items) {
    const std::optional<api::RecordId> variant = api::parse_id(it.variant_id);
    if (!variant) return api::bad_request("variant_id inválido");
    const CatalogItem* item = catalog.find(*variant);
    if (!item) return api::not_found("producto " + it.variant_id + " no existe");
    const std::optional<int64_t> qty =
        it.qty_milli ? it.qty_milli : base::checked_mul(it.qty, 1000);
    if (!qty || *qty < 1) return api::bad_request(kBadQty);
    lines.push_back(sale_line_for_item(*item, *qty, store));
  }
  return lines;
}

api::RecordId id_or(std::string_view text, const api::RecordId& fallback) {
  return api::parse_id(text).value_or(fallback);
}

// The payments as the settlement takes them, checked against the amount due.
api::ApiResult<std::vector<SalePayment>> sale_payments(const wire::SaleReq& req, int64_t due) {
  std::vector<SalePayment> merged;
  if (req.payments.empty()) {
    merged.push_back({PaymentMethod::kCash, req.cash_received_minor, std::nullopt});
  } else {
    for (const wire::PayReq& p : req.payments) {
      const std::optional<PaymentMethod> method = parse_payment_method(p.method);
      if (!method) return api::bad_request("método de pago desconocido: " + p.method);
      if (p.amount_minor < 1) return api::bad_request(kBadAmount);
      std::optional<std::string> reference = base::trimmed_opt(p.reference);
      auto same = std::find_if(merged.begin(), merged.end(),
                               [&](const SalePayment& m) { return m.method == *method; });
      if (same == merged.end()) {
        merged.push_back({*method, p.amount_minor, std::move(reference)});
        continue;
      }
      // Amounts that add up beyond 64 bits are refused like any other unusable amount.
      const std::optional<int64_t> sum = base::checked_add(same->amount_minor, p.amount_minor);
      if (!sum) return api::bad_request(kBadAmount);
      same->amount_minor = *sum;
      if (!same->reference) same->reference = std::move(reference);
    }
    base::Int128 non_cash = 0;
    for (const SalePayment& m : merged) {
      if (m.method != PaymentMethod::kCash) non_cash += m.amount_minor;
    }
    if (non_cash > due) return api::bad_request(kNonCashOver);
  }
  base::Int128 paid = 0;
  for (const SalePayment& m : merged) paid += m.amount_minor;
  if (paid < due) return api::bad_request(kNotCovered);
  return merged;
}

// The stock one sold line takes: the item itself, or its components. An item the snapshot
// lacks is taken as one that tracks its stock and is no package.
api::ApiResult<void> take_line_stock(api::WriteScope& w, const CatalogSnapshot& catalog,
                                     const inventory::MovementKey& key, const SaleLine& line) {
  const CatalogItem* item = catalog.find(line.variant_id);
  const inventory::SoldItem sold{.variant_id = line.variant_id,
                                 .product_id = line.product_id,
                                 .track_stock = item == nullptr || item->track_stock,
                                 .is_package = item != nullptr && item->is_package};
  const auto tracked = [&](std::string_view variant) -> std::optional<api::RecordId> {
    const CatalogItem* c = catalog.find_text(variant);
    if (c == nullptr || !c->track_stock) return std::nullopt;
    return c->product_id;
  };
  return inventory::move_sold_stock(w, key, sold, line.location_id, line.qty_milli, tracked,
                                    inventory::SoldWay::kTake);
}

// Steps 5 to 12 of create_sale, inside the request's write scope.
api::ApiResult<Recorded> record(api::WriteScope& w, const CatalogSnapshot& catalog,
                                const SaleIds& ids, std::vector<SaleLine> lines,
                                const api::RecordId& store, const wire::SaleReq& req,
                                const std::optional<SaleKey>& key) {
  Recorded out;
  out.now_ms = static_cast<int64_t>(w.now_ms());
  const int64_t now = out.now_ms;

  auto rules = storage::list_active_promos(w.db(), now);
  if (auto r = w.best_effort(rules, "a sale goes on without promotions"); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (rules && !rules->empty()) {
    auto applied = apply_promos(lines, catalog, *rules);
    if (!applied) return api::bad_request(applied.error().message());
    out.promos = std::move(*applied);
  }

  auto subtotal = sum_line_amounts(lines);
  if (!subtotal) return api::bad_request(subtotal.error().message());
  // A subtotal below zero (negative prices, which product editing refuses) takes no discount.
  out.order_discount = std::clamp<int64_t>(req.discount_minor, 0, std::max<int64_t>(*subtotal, 0));
  const int64_t due = *subtotal - out.order_discount;

  auto payments = sale_payments(req, due);
  if (!payments) return std::unexpected(std::move(payments.error()));

  auto settled =
      settle_sale(ids, lines, true, out.order_discount, *payments, w.ids(), w.clock(), now);
  if (!settled) return api::bad_request(settled.error().message());
  out.settled = std::move(*settled);
  if (key) out.settled.header.idempotency_key = key->key;
  // The request's id base leads the sale id: the receipt, the note and the sales list all read
  // the folio from it.
  out.folio = wire::sale_folio(out.settled.header.id);

  // The text is stored as given; an id that names no customer leaves the receipt without one.
  std::optional<std::string_view> customer;
  if (req.customer_id && !req.customer_id->empty()) {
    customer = *req.customer_id;
    auto name = storage::get_customer_name(w.db(), *customer);
    if (!name) return api::storage_failure(name.error());
    out.customer_name = std::move(*name);
  }

  if (api::feature_enabled(w.core(), "inventory")) {
    const inventory::MovementKey key =
        inventory::MovementKey::sale(api::id_text(out.settled.header.id));
    for (const SaleLine& line : lines) {
      if (auto r = take_line_stock(w, catalog, key, line); !r) return std::unexpected(r.error());
    }
  }

  const std::string store_text = api::id_text(store);
  const sync::SalePlacement placed{now, customer, store_text};
  auto written =
      storage::record_sale(w.db(), out.settled.header, out.settled.lines, out.settled.payments,
                           placed.created_ms, placed.customer_id, placed.location_id);
  if (!written) return api::storage_failure(written.error());
  if (auto r = sync::record_sale_change(w, out.settled.header, out.settled.lines,
                                        out.settled.payments, placed);
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  return out;
}

// The answer of a recorded sale: its view with the receipt, as JSON text.
std::string sale_answer(const SaleServices& services, const api::AuthUser& user,
                        Recorded& recorded) {
  ReceiptSettings settings;
  {
    auto config = services.core.config.lock();
    settings = receipt_settings(*config);
  }
  const SettledSale& settled = recorded.settled;
  std::optional<std::string_view> customer;
  if (recorded.customer_name) customer = *recorded.customer_name;
  wire::SaleView view =
      wire::make_sale_view(api::id_text(settled.header.id), recorded.folio, settled.total,
                           settled.change, recorded.order_discount);
  view.ticket = sale_receipt(settings, settled, recorded.folio, recorded.now_ms,
                             {user.name, customer, recorded.promos});
  view.payments.reserve(settled.payments.size());
  for (const storage::NewPayment& p : settled.payments)
    view.payments.push_back(wire::payment_view(p));
  view.promos = std::move(recorded.promos);
  return json::to_json(view);
}

}  // namespace

api::ApiResult<std::string> create_sale(const SaleServices& services, const api::AuthUser& user,
                                        const wire::SaleReq& req) {
  if (req.items.empty()) return api::bad_request("carrito vacío");
  std::optional<SaleKey> key;
  if (req.idempotency_key) {
    if (!key_ok(*req.idempotency_key)) return api::bad_request(kBadKey);
    if (base::trim(*req.idempotency_key).empty()) return api::bad_request(kBlankKey);
    key = SaleKey{*req.idempotency_key, request_digest(req)};
  }
  const catalog::ProductCache::Snapshot catalog = services.products.snapshot();
  // One reading of the current store places every line and the sale itself: a store switched
  // while the sale runs cannot split it between two stores.
  const api::RecordId store = api::current_store_id(services.core);

  // Unknown lot and recipe figures are read whole, as the product list reads them, before the
  // sale's transaction: read inside it, they could hold what a rollback then undoes. A failed
  // read only leaves the lines to be looked up in the database.
  if (api::feature_enabled(services.core, "inventory") && !services.core.list_figures.known()) {
    base::best_effort(services.core.list_figures.load(*services.core.db.lock()),
                      "each line then reads its lots and recipe");
  }

  const HeldShift shift = services.hold_open_shift();
  const SaleIds ids{
      .tenant_id = api::kTenantId,
      .register_id = id_or(services.core.node_id, api::kRegisterId),
      .shift_id = shift.id.value_or(api::kNoShiftId),
      .user_id = id_or(user.id, api::kNoUserId),
  };
  // The key is looked up in the scope that would record the sale: two sends of one key, racing
  // each other, find each other's sale once the first has committed, and a replay writes
  // nothing. The answer is made in the scope too, so that a keyed sale and the answer to give
  // it again commit together.
  return api::run_write(services.core, [&](api::WriteScope& w) -> api::ApiResult<std::string> {
    if (key) {
      auto found = storage::find_keyed_sale(w.db(), key->key, api::id_text(ids.user_id));
      if (!found) return api::storage_failure(found.error());
      // A charge kept by the page and sent again by the next cashier is the sale already
      // made: it is named, never charged again, and its answer (lines, payments, receipt)
      // stays its sender's.
      if (*found && (*found)->user_id != api::id_text(ids.user_id)) {
        return std::unexpected(
            api::ApiError::conflict(held_by_another((*found)->sale_id, (*found)->total)));
      }
      if (*found) {
        if ((*found)->request_sha256 != key->digest) {
          return std::unexpected(api::ApiError::conflict(std::string(kKeyReused)));
        }
        return std::move((*found)->answer);
      }
    }
    // After the key: a sale sent again after its answer was lost answers as the first time,
    // even when its shift has closed since. The slot is held, so no close falls after this.
    if (req.require_shift && !shift.id) {
      return std::unexpected(api::ApiError::conflict(std::string(kNoShift)));
    }
    // The cart is resolved after the key: a sale sent again answers as the first time even
    // when an item of it has left the catalogue since.
    auto lines = resolve_cart(req, *catalog, store);
    if (!lines) return std::unexpected(std::move(lines.error()));
    auto recorded = record(w, *catalog, ids, std::move(*lines), store, req, key);
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    std::string answer = sale_answer(services, user, *recorded);
    if (key) {
      auto kept = storage::insert_sale_answer(w.db(), api::id_text(recorded->settled.header.id),
                                              key->digest, answer);
      if (!kept) return api::storage_failure(kept.error());
    }
    return answer;
  });
}

api::Reply handle_create_sale(const SaleServices& services, const api::AuthUser& user,
                              const wire::SaleReq& req) {
  auto answer = create_sale(services, user, req);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return api::json_reply(std::move(*answer));
}

api::Reply handle_sale_receipt(api::CoreState& core, const api::AuthUser& user,
                               const wire::SaleReceiptReq& req) {
  std::optional<storage::KeyedSaleRow> found;
  {
    auto db = core.db.lock();
    auto kept = storage::find_keyed_sale(*db, req.idempotency_key, user.id);
    if (!kept) return api::storage_failure(kept.error());
    found = std::move(*kept);
  }
  if (!found) return api::not_found("no hay venta registrada con esa clave");
  auto answer = json::parse_json(found->answer);
  if (!answer || !answer->is_object()) {
    return std::unexpected(api::ApiError::internal("la respuesta guardada de la venta no se lee"));
  }
  std::vector<json::Value::Member> receipt;
  for (const char* key : {"folio", "sale_id", "ticket"}) {
    const json::Value* v = answer->find(key);
    receipt.emplace_back(key, v != nullptr ? *v : json::Value());
  }
  return api::json_reply(json::to_json(json::Value::object(std::move(receipt))));
}

}  // namespace zelmor::sales
