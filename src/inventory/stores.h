// The stores (branches) of the business and the current store: the list, a new store with its
// "store" change record, and switching the store this server works at.
#pragma once

#include "api/api_router.h"
#include "api/core_state.h"
#include "wire/stock_records.h"

namespace zelmor::inventory {

// GET /api/stores: the live stores, default ones first, then by name in byte order, each
// {id, name, address, is_default, is_current}; `is_current` when the stored id text equals the
// current store's text byte for byte. 500 with the storage debug text when they cannot be read.
api::Reply handle_list_stores(api::CoreState& core);

// POST /api/stores: a store named `name` trimmed (400 "el nombre de la sucursal es
// obligatorio" when nothing is left), with `address` trimmed (none when nothing is left),
// never the default. Its id is the request's first id, its stamp (now, 0); with it goes its
// "store" change record, whose own failure is dropped. Neither the default nor the current
// store changes. Answers {"id", "ok": true}; 500 with the storage debug text when the store
// cannot be written (nothing is kept then).
api::Reply handle_create_store(api::CoreState& core, const wire::StoreReq& req);

// PUT /api/stores/current: `id` must read as a record id (400 "id inválido") and equal, as
// text byte for byte, the id of a live store (404 "sucursal no encontrada"; so an upper-case
// form of a stored id is not found). The current store becomes that id, in memory only, from
// the next request that reads it. Answers {"current": `id` as sent, "ok": true}; 500 with the
// storage debug text when the stores cannot be read.
api::Reply handle_set_current_store(api::CoreState& core, const wire::CurrentStoreReq& req);

}  // namespace zelmor::inventory
