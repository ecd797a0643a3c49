// The route table. Order matters only for readability and for the order methods are listed
// in `allow` headers; paths with two methods appear as two rows.
#include "api/route_table.h"

#include <array>

namespace zelmor::api {

namespace {

using http::Method;
// These short names live in the unnamed namespace, so they do not leak into other sources. DELETE
// is also a macro in the Windows headers, so including one of those above would break this
// declaration.
constexpr Method GET = Method::kGet;
constexpr Method POST = Method::kPost;
constexpr Method PUT = Method::kPut;
constexpr Method DELETE = Method::kDelete;
// Access and Input are scoped enums, so a row with its access and input columns swapped does not
// compile, although both have a kNone. The plain name kNone is the access level here; the input
// one is kNoInput.
constexpr Access kNone = Access::kNone;
constexpr Access kSession = Access::kSessionUser;
constexpr Access kInventory = Access::kInventoryUser;
constexpr Access kAdmin = Access::kAdminUser;
// kKey and kSync rows take a bearer credential that is not a session token. StateAuthenticator has
// a separate check for each: the first looks the credential up among the API keys, the second
// hands the headers and the remote address to admit_sync_caller.
constexpr Access kKey = Access::kExtApiKey;
constexpr Access kSync = Access::kSyncPeer;
// These two levels depend on the state of the node as well as on the caller, so a row that uses
// them changes its behaviour once the first user is created. StateAuthenticator::node_has_users
// answers true when the count fails, so a storage error does not open them.
constexpr Access kAdminOrFirstRun = Access::kAdminOrFirstRun;
constexpr Access kSessionOrFirstRun = Access::kSessionOrFirstRun;
// The input and record columns go together: each kNoInput row has "" as its record, and each kBody
// or kQuery row names one. Change both when a route starts or stops reading input.
constexpr Input kNoInput = Input::kNone;
constexpr Input kBody = Input::kBody;
constexpr Input kQuery = Input::kQuery;

// The size is written out and must follow the rows: one row too many does not compile, while one
// too few leaves a zeroed row with an empty path and Access::kNone. Method and path together
// identify a row; the handler name does not, as /api/sync/changes and /api/sync/pull share one. No
// URL fits two rows of the same method, which is why order is free. A new PUT /api/stores/:id
// would end that, since /api/stores/current fits it too. The record is descriptive text, as "list
// of ComponentReq" shows, not always a bare type name.
constexpr std::array<RouteDef, 78> kRoutes = {{
    {GET, "/api/health", kNone, "handle_get_health", kNoInput, ""},
    {POST, "/api/auth/login", kNone, "handle_login", kBody, "LoginReq"},
    {POST, "/api/auth/login-pin", kNone, "handle_login_pin", kBody, "PinLoginReq"},
    {POST, "/api/bootstrap", kNone, "handle_bootstrap", kBody, "BootstrapReq"},
    {POST, "/api/auth/logout", kSession, "handle_logout", kNoInput, ""},
    {GET, "/api/auth/me", kSession, "handle_get_me", kNoInput, ""},
    {GET, "/api/auth/users", kNone, "handle_list_auth_users", kNoInput, ""},
    {GET, "/api/users", kAdmin, "handle_list_users", kNoInput, ""},
    {POST, "/api/users", kAdmin, "handle_create_user", kBody, "NewUserReq"},
    {PUT, "/api/users/:id", kAdmin, "handle_update_user", kBody, "EditUserReq"},
    {GET, "/api/products", kSession, "handle_list_products", kNoInput, ""},
    {POST, "/api/products", kInventory, "handle_create_product", kBody, "ProductReq"},
    {PUT, "/api/products/:id", kInventory, "handle_update_product", kBody, "ProductReq"},
    {GET, "/api/products/:id/components", kInventory, "handle_list_components", kNoInput, ""},
    {PUT, "/api/products/:id/components", kInventory, "handle_set_components", kBody,
     "list of ComponentReq"},
    {POST, "/api/products/:id/assemble", kInventory, "handle_assemble", kBody, "AssembleReq"},
    {GET, "/api/products/:id/suggested-cost", kInventory, "handle_suggested_cost", kNoInput, ""},
    {GET, "/api/products/:id/detail", kInventory, "handle_product_detail", kNoInput, ""},
    {POST, "/api/products/:id/discontinue", kInventory, "handle_discontinue_product", kBody,
     "DiscontinueReq"},
    {GET, "/api/categories", kSession, "handle_list_categories", kNoInput, ""},
    {POST, "/api/categories", kInventory, "handle_create_category", kBody, "CategoryReq"},
    {DELETE, "/api/categories/:id", kInventory, "handle_delete_category", kNoInput, ""},
    {GET, "/api/catalogs", kSession, "handle_list_catalogs", kNoInput, ""},
    {POST, "/api/catalogs/import", kInventory, "handle_import_catalog", kBody, "ImportReq"},
    {GET, "/api/promos", kSession, "handle_list_promos", kQuery, "PromoListQuery"},
    {POST, "/api/promos", kAdmin, "handle_create_promo", kBody, "PromoReq"},
    {PUT, "/api/promos/:id", kAdmin, "handle_update_promo", kBody, "PromoReq"},
    {DELETE, "/api/promos/:id", kAdmin, "handle_delete_promo", kNoInput, ""},
    {GET, "/api/sales/:id/note", kSession, "handle_sale_note", kNoInput, ""},
    {POST, "/api/sales/receipt", kSession, "handle_sale_receipt", kBody, "SaleReceiptReq"},
    {GET, "/api/inventory/movements", kInventory, "handle_list_inventory_movements", kNoInput, ""},
    {POST, "/api/sales", kSession, "handle_create_sale", kBody, "SaleReq"},
    {POST, "/api/shift/open", kSession, "handle_open_shift", kBody, "OpenShiftReq"},
    {GET, "/api/shift/status", kSession, "handle_get_shift_status", kNoInput, ""},
    {POST, "/api/shift/close", kSession, "handle_close_shift", kBody, "CloseShiftReq"},
    {GET, "/api/finance/accounts", kSession, "handle_list_finance_accounts", kNoInput, ""},
    {POST, "/api/finance/accounts", kAdmin, "handle_create_finance_account", kBody,
     "FinAccountReq"},
    {PUT, "/api/finance/accounts/:id", kAdmin, "handle_update_finance_account", kBody,
     "FinAccountReq"},
    {GET, "/api/finance/categories", kSession, "handle_list_finance_categories", kQuery,
     "FlowQuery"},
    {POST, "/api/finance/categories", kAdmin, "handle_create_finance_category", kBody,
     "FinCategoryReq"},
    {PUT, "/api/finance/categories/:id", kAdmin, "handle_update_finance_category", kBody,
     "FinCategoryReq"},
    {GET, "/api/finance/movements", kAdmin, "handle_list_finance_movements", kQuery,
     "FinanceQuery"},
    {POST, "/api/finance/movements", kSession, "handle_create_finance_movement", kBody,
     "FinMovementReq"},
    {POST, "/api/finance/transfer", kSession, "handle_create_finance_transfer", kBody,
     "FinTransferReq"},
    {GET, "/api/finance/summary", kAdmin, "handle_get_finance_summary", kQuery, "FinanceQuery"},
    {GET, "/menu", kNone, "handle_get_menu_page", kNoInput, ""},
    {GET, "/api/public/menu", kNone, "handle_get_public_menu", kNoInput, ""},
    {GET, "/api/public/menu/qr", kNone, "handle_get_menu_qr", kQuery, "MenuQrQuery"},
    {GET, "/api/day/summary", kAdmin, "handle_get_day_summary", kNoInput, ""},
    {GET, "/api/reports/today", kAdmin, "handle_get_report_today", kNoInput, ""},
    {GET, "/api/reports", kAdmin, "handle_get_report", kQuery, "PeriodQuery"},
    {GET, "/api/reports/rotation", kAdmin, "handle_get_rotation_report", kQuery, "PeriodQuery"},
    {POST, "/api/returns", kAdmin, "handle_create_return", kBody, "ReturnReq"},
    {GET, "/api/customers", kSession, "handle_list_customers", kNoInput, ""},
    {POST, "/api/customers", kSession, "handle_create_customer", kBody, "NewCustomerReq"},
    {POST, "/api/inventory/adjust", kInventory, "handle_adjust_inventory", kBody, "AdjustReq"},
    {GET, "/api/config", kNone, "handle_get_config", kNoInput, ""},
    {PUT, "/api/config", kAdmin, "handle_update_config", kBody, "BizConfig"},
    {GET, "/api/stores", kSession, "handle_list_stores", kNoInput, ""},
    {POST, "/api/stores", kAdmin, "handle_create_store", kBody, "StoreReq"},
    {PUT, "/api/stores/current", kAdmin, "handle_set_current_store", kBody, "CurrentStoreReq"},
    {POST, "/api/transfers", kAdmin, "handle_create_transfer", kBody, "TransferReq"},
    {GET, "/api/node", kSync, "handle_get_node", kNoInput, ""},
    {GET, "/api/sync/changes", kSync, "handle_list_sync_changes", kQuery, "SyncQuery"},
    {GET, "/api/sync/pull", kSync, "handle_list_sync_changes", kQuery, "SyncQuery"},
    {POST, "/api/sync/push", kSync, "handle_push_sync_changes", kBody, "PushReq"},
    {GET, "/api/sync/key", kAdmin, "handle_get_sync_key", kNoInput, ""},
    {POST, "/api/sync/key", kAdmin, "handle_renew_sync_key", kNoInput, ""},
    {GET, "/api/sync/central", kAdmin, "handle_get_sync_central", kNoInput, ""},
    {PUT, "/api/sync/central", kAdminOrFirstRun, "handle_put_sync_central", kBody,
     "SyncCentralReq"},
    {POST, "/api/sync/run", kSessionOrFirstRun, "handle_run_sync", kNoInput, ""},
    {GET, "/api/sync/status", kSession, "handle_get_sync_status", kNoInput, ""},
    {POST, "/api/admin/reset", kAdmin, "handle_admin_reset", kNoInput, ""},
    {GET, "/api/ext/stock", kKey, "handle_get_ext_stock", kQuery, "ExtStockQuery"},
    {POST, "/api/ext/movement", kKey, "handle_create_ext_movement", kBody, "ExtMovementReq"},
    {GET, "/api/ext/keys", kAdmin, "handle_list_api_keys", kNoInput, ""},
    {POST, "/api/ext/keys", kAdmin, "handle_create_api_key", kBody, "CreateApiKeyReq"},
    {DELETE, "/api/ext/keys/:id", kAdmin, "handle_revoke_api_key", kNoInput, ""},
}};

}  // namespace

// The span views the constant array itself, with no copy. The array and the literals its rows
// point to last as long as the program, so callers may keep the span or addresses of its rows.
std::span<const RouteDef> route_table() { return kRoutes; }

// This looks up a pattern, not a request's URL: GET with "/api/products/:id/detail" finds its row,
// while "/api/products/7/detail" gives null because nothing here expands ":id". The scan is
// linear, and the first match would win if a pair were ever entered twice.
const RouteDef* find_route(http::Method method, std::string_view path) {
  // Iterating by reference matters, because the address of the row is returned; a by-value loop
  // variable would leave the caller with a dangling pointer.
  for (const RouteDef& r : kRoutes) {
    // Path alone is not enough: "/api/promos" has a GET row for any session and a POST row for
    // admins only. The comparison is byte for byte, so a trailing slash or another letter case
    // does not match.
    if (r.method == method && r.path == path) return &r;
  }
  // Null covers both an unknown path and a known path under another method; the caller cannot tell
  // the two apart from this result.
  return nullptr;
}

}  // namespace zelmor::api
