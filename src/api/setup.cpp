// First-run setup and data reset, each in one write scope.
#include "api/setup.h"

#include <vector>

#include "api/clock.h"
#include "api/credentials.h"
#include "api/hlc.h"
#include "api/login.h"
#include "api/startup.h"
#include "api/text.h"
#include "api/users.h"
#include "api/write_scope.h"
#include "json/record.h"
#include "storage/sync_store.h"

namespace zelmor::api {

namespace {

ApiError already_set_up() {
  return ApiError::conflict("este sistema ya tiene usuarios; entra como administrador");
}

bool is_factory_name(std::string_view name) {
  std::string upper = trim(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper == kFactoryBusinessName;
}

// The central's name and type for a setup that gave no name; none when it tells no name. Asked
// only while the node has no user, so that a request on a node already set up waits on no one.
ApiResult<std::optional<CentralBusiness>> ask_central(CoreState& state,
                                                      const CentralBusinessLookup& central) {
  {
    auto db = state.db.lock();
    auto users = storage::count_users(*db);
    if (!users || *users > 0) return std::unexpected(already_set_up());
  }
  std::optional<CentralBusiness> told = central();
  if (!told || trim(told->business_name).empty() || is_factory_name(told->business_name)) {
    return std::nullopt;
  }
  return told;
}

}  // namespace

ApiResult<SetupResult> bootstrap(CoreState& state, std::string_view business_name,
                                 const std::optional<std::string>& giro,
                                 const std::optional<std::string>& branch,
                                 std::string_view admin_name, std::string_view admin_pin,
                                 const CentralBusinessLookup& central) {
  std::string business = trim(business_name);
  const std::string name = trim(admin_name);
  const std::string pin = trim(admin_pin);
  const bool from_central = business.empty() && central;
  if (business.empty() && !from_central) {
    return std::unexpected(ApiError::bad_request("el nombre del negocio es obligatorio"));
  }
  if (name.empty()) return std::unexpected(ApiError::bad_request("tu nombre es obligatorio"));
  if (!pin_follows_rule(pin))
    return std::unexpected(ApiError::bad_request(std::string(kPinRuleText)));
  std::string business_type = base::trimmed_or(giro, "");
  if (from_central) {
    auto told = ask_central(state, central);
    if (!told) return std::unexpected(std::move(told.error()));
    if (!*told) {
      return std::unexpected(ApiError::bad_request("el nombre del negocio es obligatorio"));
    }
    business = trim((*told)->business_name);
    if (business_type.empty()) business_type = trim((*told)->giro);
  }
  if (business_type.empty()) business_type = "otro";

  storage::BusinessConfigRow config = named_business_config(
      business, base::trimmed_or(branch, "Sucursal Principal"), business_type, std::nullopt);

  // One write scope from the user count to the session insert: two setups at once are
  // serialised (the second counts a user), and a failure anywhere leaves nothing behind.
  return run_write(state, [&](WriteScope& w) -> ApiResult<SetupResult> {
    const auto now = static_cast<int64_t>(w.now_ms());
    auto users = storage::count_users(w.db());
    if (!users || *users > 0) return std::unexpected(already_set_up());
    if (auto r = storage::put_business_config(w.db(), config, now); !r) {
      return storage_failure(r.error());
    }
    auto admin = first_admin_row(name, pin);
    if (!admin) return std::unexpected(ApiError::internal(admin.error()));
    auto inserted =
        storage::insert_user(w.db(), *admin, id_text(kTenantId), format_hlc(w.now_ms(), 0), now);
    if (!inserted) return storage_failure(inserted.error());
    w.after_commit([&state, held = *admin] { state.sessions.put_user(held); });
    auto token = open_session(w, admin->id, now, false);
    if (!token) return std::unexpected(std::move(token.error()));
    w.after_commit([&state, config] { state.config.replace(config); });
    return SetupResult{std::move(*token), std::move(*admin)};
  });
}

ApiResult<void> reset_operational_data(CoreState& state, const ResetHooks& hooks) {
  // The slot comes before the database in the lock order; held across the wipe, it keeps out a
  // sale that read the shift's id before the wipe and would commit after it.
  const HeldShiftSlot slot = hooks.hold_open_shift ? hooks.hold_open_shift() : HeldShiftSlot{};
  // One scope: a seed that fails after the wipe must not leave the ledger empty.
  auto done = run_write(state, [&](WriteScope& w) -> ApiResult<void> {
    // The central keeps this node's sales and stock: a wipe here alone would leave the two
    // disagreeing for good, as nothing sends a wipe.
    auto central = storage::get_sync_central(w.db());
    if (!central) return storage_failure(central.error());
    if (*central) return std::unexpected(ApiError::conflict(std::string(kResetWithCentralText)));
    if (auto r = storage::wipe_operational_data(w.db()); !r) return storage_failure(r.error());
    const std::vector<RecordId> products =
        hooks.product_ids ? hooks.product_ids() : std::vector<RecordId>{};
    // The ledger was emptied and seeded again: its figures are read again whole.
    w.after_commit([&state, &db = w.db()] {
      static_cast<void>(state.stock.rebuild(db));
      static_cast<void>(state.sessions.rebuild(db));
    });
    return from_storage(seed_stock(w.db(), products, state.default_store_id));
  });
  if (!done) return done;
  if (slot.clear) slot.clear();
  return {};
}

Reply handle_bootstrap(CoreState& state, const wire::BootstrapReq& req,
                       const CentralBusinessLookup& central) {
  auto done = bootstrap(state, req.business_name, req.giro, req.branch, req.admin_name,
                        req.admin_pin, central);
  if (!done) return std::unexpected(std::move(done.error()));
  const storage::UserRow& a = done->admin;
  wire::SetupView view{done->token, {a.id, a.name, a.role, a.username}};
  return json_reply(json::to_json(view));
}

Reply handle_admin_reset(CoreState& state, const ResetHooks& hooks) {
  if (auto done = reset_operational_data(state, hooks); !done)
    return std::unexpected(std::move(done.error()));
  return json_reply("{\"ok\":true}");
}

}  // namespace zelmor::api
