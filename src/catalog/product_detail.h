// The product sheet: one item's stored fields with its stock, lots, movements, bill of
// materials, the packages that hold it, its presentations and its last 30 days, read afresh
// from the database (not the product cache) under one hold of the database lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api/api_router.h"
#include "api/core_state.h"
#include "api/error.h"
#include "catalog/product_cache.h"

namespace zelmor::catalog {

// Length of the sales and consumption window.
inline constexpr int64_t kDetailWindowMs = 2'592'000'000;

// GET /api/products/:id/detail: the answer object (33 keys, byte order). 500 when the item
// read fails, 404 "producto no encontrado" when no live item has exactly that id; every later
// read that fails gives its zero or empty value. Sales of the window leave voided sales out;
// the profit of goods sold by weight or volume costs the sold thousandths (grams,
// millilitres), of other goods the sold whole units. A kit sold from its parts shows as its
// stock what they make (inventory/kit_stock.h), its parts found in the product cache as the
// product list finds them.
api::Reply handle_product_detail(api::CoreState& core, ProductCache& cache, std::string_view id);

// revenue - cost of `qty_milli` sold of an item priced by `sold_by` at `cost_minor` per unit:
// thousandths x cost / 1000 for "weight" and "volume", whole units x cost otherwise; formed
// in 128 bits and held to the int64_t range.
int64_t detail_profit(int64_t revenue_minor, int64_t qty_milli, int64_t cost_minor,
                      std::string_view sold_by);

}  // namespace zelmor::catalog
