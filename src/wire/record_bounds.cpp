// Bounds of the request records' amounts and quantities.
#include "wire/record_bounds.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "base/bounds.h"
#include "wire/catalog_records.h"
#include "wire/sale_records.h"
#include "wire/shift_finance_records.h"
#include "wire/stock_records.h"

namespace zelmor::wire {

namespace {

// A filled BoundsRefusal means the request is refused and holds the reason; the empty kFine means
// there is nothing to refuse.
constexpr BoundsRefusal kMoney = base::kMoneyOutOfBoundsText;
constexpr BoundsRefusal kQty = base::kQtyOutOfBoundsText;
constexpr BoundsRefusal kFine = std::nullopt;

bool all_money(std::initializer_list<int64_t> amounts) {
  for (int64_t a : amounts) {
    if (!base::money_in_bounds(a)) return false;
  }
  return true;
}

// An absent quantity passes, as there is no number to bound.
bool opt_qty(const std::optional<int64_t>& milli) {
  return !milli || base::qty_in_bounds(*milli);
}

}  // namespace

// Divides the bound instead of multiplying `units`, because `units * 1000` could overflow for a
// huge input. The division truncates toward zero: were the bound 2500 thousandths, 2 units (2000)
// would pass and 3 (3000) would not.
bool units_in_bounds(int64_t units) {
  return units >= -base::kMaxQtyMilli / 1000 && units <= base::kMaxQtyMilli / 1000;
}

// The first failure decides the text, and lines are looked at before money, so a sale with both a
// bad quantity and a bad amount answers with the quantity text.
BoundsRefusal bounds_refusal(const SaleReq& req) {
  for (const SaleItemReq& item : req.items) {
    // A given `qty_milli` wins and `qty` is then not looked at; with `qty_milli` 1500, even an
    // enormous `qty` passes here.
    if (item.qty_milli ? !base::qty_in_bounds(*item.qty_milli) : !units_in_bounds(item.qty)) {
      return kQty;
    }
  }
  if (!all_money({req.cash_received_minor, req.discount_minor})) return kMoney;
  for (const PayReq& p : req.payments) {
    if (!base::money_in_bounds(p.amount_minor)) return kMoney;
  }
  return kFine;
}

BoundsRefusal bounds_refusal(const OpenShiftReq& req) {
  return base::money_in_bounds(req.fondo_minor) ? kFine : kMoney;
}

BoundsRefusal bounds_refusal(const CloseShiftReq& req) {
  return base::money_in_bounds(req.contado_minor) ? kFine : kMoney;
}

BoundsRefusal bounds_refusal(const FinMovementReq& req) {
  return base::money_in_bounds(req.amount_minor) ? kFine : kMoney;
}

BoundsRefusal bounds_refusal(const FinTransferReq& req) {
  return base::money_in_bounds(req.amount_minor) ? kFine : kMoney;
}

// Money is checked before quantities here, the reverse of the sale overload, so a product with
// both wrong answers with the money text.
BoundsRefusal bounds_refusal(const ProductReq& req) {
  if (!all_money({req.price_minor, req.cost_minor})) return kMoney;
  if (!opt_qty(req.initial_stock_milli) || !opt_qty(req.expiry_qty_milli) ||
      !base::qty_in_bounds(req.compra_contenido_milli)) {
    return kQty;
  }
  // A missing component list and an empty one both pass.
  if (req.components) {
    for (const ComponentIn& c : *req.components) {
      if (!base::qty_in_bounds(c.qty_milli)) return kQty;
    }
  }
  return kFine;
}

BoundsRefusal bounds_refusal(const std::vector<ComponentReq>& req) {
  for (const ComponentReq& c : req) {
    if (!base::qty_in_bounds(c.qty_milli)) return kQty;
  }
  return kFine;
}

// `qty` is a whole count, so it goes through units_in_bounds and not the thousandths check.
BoundsRefusal bounds_refusal(const AssembleReq& req) {
  return units_in_bounds(req.qty) ? kFine : kQty;
}

BoundsRefusal bounds_refusal(const AdjustReq& req) {
  if (req.delta_milli) return base::qty_in_bounds(*req.delta_milli) ? kFine : kQty;
  return units_in_bounds(req.delta_units) ? kFine : kQty;
}

BoundsRefusal bounds_refusal(const TransferReq& req) {
  for (const TransferItemReq& item : req.items) {
    if (!base::qty_in_bounds(item.qty_milli)) return kQty;
  }
  return kFine;
}

// Unlike AdjustReq, `delta_units` is optional here and may be fractional. With neither delta given
// the request passes.
BoundsRefusal bounds_refusal(const ExtMovementReq& req) {
  if (req.delta_milli) return base::qty_in_bounds(*req.delta_milli) ? kFine : kQty;
  if (req.delta_units) {
    // Rounded as the handler rounds it; NaN, which the handler reads as 0, is no bound's.
    const double milli = std::round(*req.delta_units * 1000.0);
    // The comparison stays in double, so an oversized or infinite value is refused without first
    // being converted to an integer, which would be undefined. For example, 1.2506 units give
    // 1250.6, rounded to 1251 thousandths.
    if (std::abs(milli) > static_cast<double>(base::kMaxQtyMilli)) return kQty;
  }
  return kFine;
}

}  // namespace zelmor::wire
