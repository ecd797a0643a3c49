// The business configuration: the normalisation of every field of a submitted configuration,
// the conversion of the stored row into the answer, the feature flags, and the read and
// replace operations over the cached row in CoreState.
//
// Stored JSON texts are compact with object keys in byte order: enabled_units ["pieza","kg"],
// custom_units [{"key":..,"label":..}], ticket_layout {"footer":[..],"header":[..]} with
// blocks {"t":..,"v":..}, features {"costs":true,"expiry":false,...} (all six keys).
#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/api_router.h"
#include "api/core_state.h"
#include "api/error.h"
#include "json/value.h"
#include "storage/users_store.h"
#include "wire/config_records.h"
#include "wire/config_view.h"

namespace zelmor::api {

// The six feature flags with their defaults, in this order.
inline constexpr std::array<std::pair<std::string_view, bool>, 6> kFeatureDefaults = {{
    {"inventory", true},
    {"costs", true},
    {"expiry", false},
    {"packages", true},
    {"promos", true},
    {"supplies", true},
}};

// What an answer shows for a stored list of enabled units that is absent, unreadable or empty.
inline constexpr std::array<std::string_view, 5> kDefaultEnabledUnits = {"pieza", "kg", "caja",
                                                                         "bulto", "bolsa"};

inline constexpr size_t kCustomUnitLabelLimit = 30;  // characters
inline constexpr size_t kLogoLimit = 200'000;        // bytes
inline constexpr size_t kTicketBlocksPerList = 30;

inline std::string default_currency() { return "MXN"; }

// The answer for a stored row: plain fields copied, stored texts read back with their
// fallbacks (default units, null layout, default flags, no custom units); never fails.
wire::BizConfigView config_from_row(const storage::BusinessConfigRow& row);

// The six flags of a stored features text: each the stored boolean, else its default; an
// absent or unreadable text gives all defaults.
json::Value parse_features(const std::optional<std::string>& text);

// The flag `key` of the row; true for a key outside the six.
bool feature_enabled(const storage::BusinessConfigRow& row, std::string_view key);

// The flag `key` of the cached configuration. Takes the configuration lock, so the caller may
// hold the database lock but not the configuration lock.
bool feature_enabled(CoreState& state, std::string_view key);

// The features text to store (always present): the six flags from a submitted value, a
// non-boolean or missing member giving the default, other members dropped.
std::string normalize_features(const std::optional<json::Value>& value);

// The custom units that survive normalisation, in order (the first unit of a key wins).
std::vector<wire::UnitDef> clean_custom_units(const std::vector<wire::UnitDef>& units);

// The survivors of `units` as compact text, or none when none survives.
std::optional<std::string> normalize_custom_units(const std::vector<wire::UnitDef>& units);

// One unit: label trimmed (blank: dropped) and cut to 30 characters; key the slug of the
// given key, or of the label when the trimmed key is blank; dropped when the key is empty,
// built in, or already in `kept` (to which a kept key is added).
std::optional<wire::UnitDef> normalize_custom_unit(const wire::UnitDef& unit,
                                                   std::set<std::string>& kept);

// Trimmed, lower-cased, every character that is neither alphabetic nor numeric made "_",
// leading and trailing "_" removed ("Medio Kilo" -> "medio_kilo", "Café" -> "café").
std::string unit_key_slug(std::string_view text);
std::string map_non_alnum_to_underscore(std::string_view text);

// The layout text to store: the "header" and "footer" arrays of the value (anything else an
// empty list), each element through the block rule, at most 30 blocks per list; none when the
// value is none or both lists end up empty.
std::optional<std::string> ticket_layout_json(const std::optional<json::Value>& value);

// The row a submitted configuration is stored as (every field from the request; nothing is
// merged with the stored row). 400 "el nombre del negocio es obligatorio" for a blank name.
ApiResult<storage::BusinessConfigRow> normalize_config(const wire::BizConfig& req);

// GET /api/config: the answer of the cached row.
wire::BizConfigView read_config(CoreState& state);

// PUT /api/config: normalises, stores (500 with the debug text on failure, cache unchanged),
// replaces the cache and answers the stored row.
ApiResult<wire::BizConfigView> replace_config(CoreState& state, const wire::BizConfig& req);

// The two routes: GET /api/config (no sign-in) and PUT /api/config (administrators).
Reply handle_get_config(CoreState& state);
Reply handle_update_config(CoreState& state, const wire::BizConfig& req);

}  // namespace zelmor::api
