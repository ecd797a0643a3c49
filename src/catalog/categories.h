// The managed category list: listing it joined with the categories cached items use,
// creating a category (or reviving a deleted one of the same name) and deleting one.
#pragma once

#include <string>
#include <string_view>

#include "api/api_router.h"
#include "api/core_state.h"
#include "api/error.h"
#include "catalog/product_cache.h"
#include "wire/catalog_records.h"

namespace zelmor::catalog {

// Whether `a` sorts before `b` once both are fully lower-cased (Unicode case mapping,
// final sigma included), comparing UTF-8 bytes; a prefix sorts first.
bool compare_text_ci(std::string_view a, std::string_view b);

// GET /api/categories: the table's names, then each cached item's category that no listed
// name equals ignoring ASCII case, stably sorted by compare_text_ci, each with the id of the
// first table row of exactly that name (null when none). Never fails: a failed table read
// leaves only the items' categories.
api::Reply handle_list_categories(api::CoreState& core, ProductCache& cache);

// POST /api/categories: {"id","name"} with the trimmed name; 400 "nombre de categoría
// inválido" when it is empty or longer than 40 characters, 500 when the write fails. A new
// name gets a new row; a deleted row of that name is revived and a live one left as it is,
// and then the answer carries the stored row's id.
api::Reply handle_create_category(api::CoreState& core, const wire::CategoryReq& req);

// DELETE /api/categories/:id: {"deleted":true}; 404 "categoría no existe" when no live row
// has exactly that id, 500 when the write fails. Items keep their category text.
api::Reply handle_delete_category(api::CoreState& core, std::string_view id);

}  // namespace zelmor::catalog
