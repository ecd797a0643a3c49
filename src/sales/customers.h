// The customer directory: the list the till picks a sale's customer from, and new customers,
// each replicated to other nodes through its "customer" change record. Customers are never
// changed or deleted here.
#pragma once

#include "api/api_router.h"
#include "api/core_state.h"
#include "wire/sale_records.h"

namespace zelmor::sales {

// GET /api/customers: every live customer {id, name, notes, phone} by name in byte order (an
// upper-case initial before a lower-case one); a failed read lists nothing.
api::Reply handle_list_customers(api::CoreState& core);

// POST /api/customers: the name trimmed of Unicode white space (400 "el nombre es obligatorio"
// when nothing is left); phone and notes stored exactly as sent (an empty text stays empty,
// an absent one is NULL). The customer takes the request's first id and the stamp (now, 0);
// its "customer" change record {id, name, notes, phone} goes into the same transaction.
// Answers {id, ok: true}; 500 with the storage debug text when the insert fails. Names need
// not be unique.
api::Reply handle_create_customer(api::CoreState& core, const wire::NewCustomerReq& req);

}  // namespace zelmor::sales
