// The unit list of configuration answers.
#include "wire/config_view.h"

namespace zelmor::wire {

// Exact, case-sensitive match: "kg" is found, "KG" or "kg " is not.
bool is_builtin_unit(std::string_view key) {
  for (const BuiltinUnit& u : kBuiltinUnits) {
    if (u.key == key) return true;
  }
  return false;
}

// Nothing is deduplicated here, so a key repeated in `custom_units` shows up twice in the list.
std::vector<UnitDef> units_catalog(const std::vector<UnitDef>& custom_units) {
  std::vector<UnitDef> all;
  all.reserve(kBuiltinUnits.size() + custom_units.size());
  for (const BuiltinUnit& u : kBuiltinUnits)
    all.push_back({std::string(u.key), std::string(u.label)});
  all.insert(all.end(), custom_units.begin(), custom_units.end());
  return all;
}

}  // namespace zelmor::wire
