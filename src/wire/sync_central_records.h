// The body of PUT /api/sync/central: the central this node syncs with. Texts exactly as sent;
// trimming and the address check are the handler's.
#pragma once

#include <optional>
#include <string>

#include "json/record.h"

namespace zelmor::wire {

// `url` empty removes the central; `key` left off (or null) keeps the key stored for it.
struct SyncCentralReq {
  std::string url;
  std::optional<std::string> key;

  static constexpr auto kJsonRecord =
      json::record("SyncCentralReq", json::required<&SyncCentralReq::url>("url"),
                   json::defaulted<&SyncCentralReq::key>("key"));
};

}  // namespace zelmor::wire
