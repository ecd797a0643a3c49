// The body of PUT /api/sync/central: the central this node syncs with. Texts exactly as sent;
// trimming and the address check are the handler's.
#pragma once

#include <optional>
#include <string>

#include "json/record.h"

namespace zelmor::wire {

// `url` empty removes the central; `key` left off (or null) keeps the key stored for it;
// `name`, this register's name as its page keeps it, left off keeps the one stored.
struct SyncCentralReq {
  std::string url;
  std::optional<std::string> key;
  std::optional<std::string> name;

  static constexpr auto kJsonRecord =
      json::record("SyncCentralReq", json::required<&SyncCentralReq::url>("url"),
                   json::defaulted<&SyncCentralReq::key>("key"),
                   json::defaulted<&SyncCentralReq::name>("name"));
};

}  // namespace zelmor::wire
