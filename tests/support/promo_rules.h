// Promotion rules as the active-rule read hands them to the engine, for the engine's tests and
// benchmark: the id is the name, the rule active and open-ended.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "storage/sales_store.h"

namespace zelmor::testing {

inline storage::PromoRow promo_rule(std::string name, std::string kind,
                                    std::optional<std::string> target_variant_id,
                                    std::optional<std::string> target_category,
                                    std::string config) {
  storage::PromoRow r;
  r.id = name;
  r.name = std::move(name);
  r.kind = std::move(kind);
  r.target_variant_id = std::move(target_variant_id);
  r.target_category = std::move(target_category);
  r.config = std::move(config);
  return r;
}

}  // namespace zelmor::testing
