// Bills of materials: listing and replacing a parent's components, assembling and taking
// apart physical packages at the current store, and the cost suggested by the components.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/api_router.h"
#include "api/core_state.h"
#include "api/error.h"
#include "catalog/product_cache.h"
#include "storage/catalog_store.h"
#include "wire/catalog_records.h"

namespace zelmor::catalog {

// GET /api/products/:id/components: the parent's rows as ComponentRow objects, in storage
// order; an id without rows gives []. 500 when the read fails.
api::Reply handle_list_components(api::CoreState& core, std::string_view id);

// Of the components a bill of `parent_id` would store (quantity above 0, not the parent
// itself), the first one whose id text comes again: 400 "componente repetido: <name>", the
// cached item's name, or the id as sent when the catalogue has none. Nothing when each is
// named once.
std::optional<api::ApiError> repeated_component(ProductCache& cache, std::string_view parent_id,
                                                std::span<const storage::NewComponent> components);

// PUT /api/products/:id/components: replaces the bill with the elements whose `qty_milli` is
// above 0 and whose component id is neither empty nor the parent's, in body order, and
// answers the new list. 400 "componente repetido: <name>" (repeated_component) and nothing
// written when one is named twice; 500 (previous list kept) when the replacement fails.
// The bill is an edit of a live item: its row takes a later stamp and its "product" change
// record carries the new bill.
api::Reply handle_set_components(api::CoreState& core, ProductCache& cache, std::string_view id,
                                 const wire::ComponentReqList& body);

// POST /api/products/:id/assemble: builds (or, with `disassemble`, takes apart) `qty`
// packages at the current store, every check before any write, all movements in one
// transaction so a failed write leaves stock as it was; then marks the item a package on
// its first assembly and reloads the product cache. The parts' lots follow their stock: an
// assembly takes them earliest expiry first, as a sale does; a disassembly gives them back to
// the lots they came from (or to the live lot expiring last when those are gone), and takes
// the package's own lots as a sale of it would.
// {"disassemble":flag,"ok":true,"pkg_stock_units":n}. Refusals in order: 400 "cantidad
// inválida" (qty below 1, or a quantity or resulting stock beyond 64 bits), 404 "producto no
// existe", 500, 400 "este producto no tiene componentes (no es paquete)", 400 "componente
// '<name>' no existe", 400 "solo hay <n> paquete(s) armado(s)", 400 "falta '<name>' (hay <n>,
// se necesitan <m>)", 500.
api::Reply handle_assemble(api::CoreState& core, ProductCache& cache, std::string_view id,
                           const wire::AssembleReq& req);

// GET /api/products/:id/suggested-cost: {"components":rows,"cost_minor":sum} where the sum
// adds qty_milli x cost / 1000 (truncated) of every component found in the product cache.
// 500 when the read fails; 400 "costo sugerido fuera de rango" when the sum leaves 64 bits.
api::Reply handle_suggested_cost(api::CoreState& core, ProductCache& cache, std::string_view id);

}  // namespace zelmor::catalog
