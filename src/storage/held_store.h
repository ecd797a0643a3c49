// Held and refused change records: the records kept apart until they can apply, the notes of
// those refused, and what the sync status shows of both.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "storage/change_log.h"
#include "storage/database.h"
#include "storage/lost_returns_store.h"

namespace zelmor::storage {

// A held record: the record, when it was first held, and why.
struct HeldChange {
  ChangeRecord change;
  int64_t held_ms = 0;
  std::string reason;
};

// How many records are held.
Result<int64_t> count_held_changes(Database& db);

// Up to `limit` held records that may apply at `now_ms`, in stamp order: an edit whose stamp
// is no longer more than base::kMaxStampAheadMs ahead, a record whose missing row has
// arrived, and any held for longer than base::kMaxHeldAheadMs (the caller refuses it when it
// still cannot apply).
Result<std::vector<HeldChange>> list_due_held_changes(Database& db, uint64_t now_ms, int64_t limit);

// The held records that wait for the row `id` (a sale their movements or return belong to),
// in stamp order: applied with it, in its write, when it arrives.
Result<std::vector<HeldChange>> list_held_waiting_for(Database& db, std::string_view id);

// Which of these op ids are held.
Result<std::unordered_set<std::string>> held_among(Database& db,
                                                   const std::vector<std::string>& op_ids);

// Drops the held copy of a record (applied, refused, or logged already).
Result<void> drop_held_change(Database& db, std::string_view op_id);

// Notes a refused record for the sync status: its writer, why, how far ahead, when; its
// writer's count of refusals grows by one. Only the last kKeptRefusals notes are kept. A
// refused sale this node does not hold is kept too (the newest kKeptRefusedSales), and the
// movements it wrote go with it: those held here are refused now, those still to come as
// they arrive; a refused return likewise (kept by its sale and writer) with the movements it
// wrote. Answers how many held records were dropped with it.
inline constexpr int64_t kKeptRefusals = 200;
inline constexpr int64_t kKeptRefusedSales = 1000;
Result<int64_t> note_refused_change(Database& db, const ChangeRecord& change,
                                    std::string_view reason, int64_t ahead_ms, int64_t refused_ms);

// What the sync status shows of held and refused records.
struct HeldByNode {
  std::string node_id;   // the writer
  int64_t held = 0;      // its records held
  int64_t ahead_ms = 0;  // the furthest ahead of this node's clock one of them was stamped
  std::string reason;    // why its earliest held record waits
};
struct RefusedChange {
  std::string op_id;
  std::string node_id;
  std::string entity;
  std::string reason;
  int64_t ahead_ms = 0;  // how far ahead its stamp was, when that is why; else 0
  int64_t refused_ms = 0;
};
// A sale held or refused here, named by its id (the status shows its folio).
struct SaleHeldOrRefused {
  std::string sale_id;
  std::string node_id;  // its writer
  std::string reason;
};
struct SyncHoldStatus {
  int64_t held = 0;
  std::vector<HeldByNode> held_by_node;          // most held first
  int64_t refused = 0;                           // every refusal noted here, by every writer
  std::vector<RefusedChange> refused_last;       // the newest first, at most 20
  std::vector<SaleHeldOrRefused> sales_held;     // the earliest stamped first, at most 20
  std::vector<SaleHeldOrRefused> sales_refused;  // the newest first, at most 20
  int64_t returns_lost = 0;                      // this node's returns another's displaced
  std::vector<LostReturn> returns_lost_last;     // the newest first, at most 20
};
// The reasons with the nodes they name filled in, as this node's own status says them.
Result<SyncHoldStatus> read_sync_hold_status(Database& db);

// What this node holds and refused of one writer's records, told to that writer when it pulls:
// it cannot see them otherwise once the push that carried them has answered. The reasons as
// that writer reads them: this node is its central.
struct WriterHolds {
  int64_t held = 0;
  int64_t ahead_ms = 0;                 // the furthest ahead of this node's clock one was stamped
  std::string reason;                   // why its earliest held record waits ("" with none held)
  int64_t refused = 0;                  // every refusal of its records noted here
  std::string refused_reason;           // the newest one's ("" with none)
  std::vector<std::string> sales_held;  // the ids of its sales held, at most 20
  std::vector<std::string> sales_refused;  // the ids of its sales refused, newest first, at most 20
};
Result<WriterHolds> read_writer_holds(Database& db, std::string_view node_id);

}  // namespace zelmor::storage
