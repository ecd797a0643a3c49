// Returns of this node that another node's earlier return of the same sale displaced.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/database.h"

namespace zelmor::storage {

// A return of this node's that another node's earlier return of the same sale displaced: the
// sale went back once, but both nodes refunded it, each in its own money ledger.
struct LostReturn {
  std::string sale_id;
  std::string winner_node_id;  // the node whose return stands
  std::string winner_name;     // that node as a person knows it now (node_mark, shown)
  int64_t winner_ms = 0;       // when that return was made, by its node's clock
  int64_t refund_minor = 0;    // what this node's own return refunded
  int64_t found_ms = 0;        // when this node learnt of it
};

// The one of a sale, if any.
Result<std::optional<LostReturn>> get_lost_return(Database& db, std::string_view sale_id);
// The newest first, at most `limit`, and how many there are.
Result<std::pair<int64_t, std::vector<LostReturn>>> list_lost_returns(Database& db, int64_t limit);

}  // namespace zelmor::storage
