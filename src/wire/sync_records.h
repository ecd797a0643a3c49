// Request records of the sync push route: a batch of change records made on another node.
//
// A change as the change feed writes it (with `seq`, without `tenant_id` and `schema_version`)
// reads as a ChangeIn unchanged: `seq` is skipped as unknown and the two missing fields take
// their defaults. The readers deliver values exactly as sent; empty ids and entities pass here
// and are the push handler's to skip.
//
//   auto req = json::read_json_body<wire::PushReq>(body);  // 400/422 answer on failure
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "json/value.h"

namespace zelmor::wire {

// One change-log entry on the wire. Only a key left out takes a default: null is refused by
// every field but `payload`, for which it is the value.
struct ChangeIn {
  std::string op_id;      // unique across nodes; the change log keeps one entry per op_id
  std::string node_id;    // node where the change was made; empty when not given
  std::string tenant_id;  // empty when not given; the handler puts the fixed tenant in its place
  std::string entity;     // "sale", "store", "product", "customer", "movement", or only logged
  std::string entity_id;
  std::string op;              // "upsert" for every change this system produces
  json::Value payload;         // the changed record as its producer wrote it; null when not given
  std::string hlc;             // clock stamp, compared as text by the apply step
  int64_t schema_version = 1;  // layout version of the payload

  friend bool operator==(const ChangeIn&, const ChangeIn&) = default;

  static constexpr auto kJsonRecord = json::record(
      "ChangeIn", json::required<&ChangeIn::op_id>("op_id"),
      json::defaulted<&ChangeIn::node_id>("node_id"),
      json::defaulted<&ChangeIn::tenant_id>("tenant_id"),
      json::required<&ChangeIn::entity>("entity"),
      json::required<&ChangeIn::entity_id>("entity_id"), json::required<&ChangeIn::op>("op"),
      json::defaulted<&ChangeIn::payload>("payload"), json::defaulted<&ChangeIn::hlc>("hlc"),
      json::defaulted<&ChangeIn::schema_version>("schema_version"));
};

// Body of POST /api/sync/push. The changes are taken in list order; an empty list is valid.
struct PushReq {
  std::vector<ChangeIn> changes;

  friend bool operator==(const PushReq&, const PushReq&) = default;

  static constexpr auto kJsonRecord =
      json::record("PushReq", json::required<&PushReq::changes>("changes"));
};

}  // namespace zelmor::wire

// Body entries, compiled once in the wire library for every handler that reads them.
namespace zelmor::json {
extern template std::expected<wire::PushReq, DecodeError> decode_json_body<wire::PushReq>(
    std::string_view);
}  // namespace zelmor::json
