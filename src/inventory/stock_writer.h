// The one writer of the stock ledger: every movement a request writes (a sale's line or
// component, a return, an adjustment, a transfer, an outside program's movement, a product's
// opening stock, an assembly) goes through record_inventory_movement inside the request's
// write scope, with its outbox entry and its "movement" change record.
//
//   api::WriteScope w(core);  ...
//   auto moved = inventory::record_inventory_movement(w, product_id, store, -2000,
//                                                     storage::MovementReason::kAssembly);
//   if (!moved) return std::unexpected(moved.error());
//
// Two writers stand apart: the data reset's refill ("seed-" + id, stamp (1, 0), ids from the
// fixed base 1, an empty outbox payload, no change record) writes through
// storage::record_movement directly, and so does the apply step of sync, which stores
// movements received from other nodes with their own ids and keys. A new database's opening
// stock goes through this writer (catalog/seed.h).
//
// The on-hand figures (`core.stock`, storage/stock_levels.h) follow the ledger: this writer
// notes each movement and counts it once the scope committed; the reset reads them again; the
// sync push counts each movement row its apply stored, after that record's commit. Stock
// reads inside a write scope go through on_hand() here, never a SUM over the ledger.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "api/error.h"
#include "api/ids.h"
#include "api/write_scope.h"
#include "storage/stock_store.h"

namespace zelmor::inventory {

// The idempotency key a movement is stored under. Every form but the outside program's ends
// in the movement's own id, so the key of a row always names that row.
class MovementKey {
 public:
  // "mv-" + id: transfers, opening stock, assembly.
  static MovementKey plain() { return MovementKey("mv-", true); }
  // "adj-" + id: the stock keeper's adjustment.
  static MovementKey adjustment() { return MovementKey("adj-", true); }
  // "sale-" + sale id + "-" + id: stock that sale took (a line, a component), so that its
  // return finds exactly what it moved.
  static MovementKey sale(std::string_view sale_id) {
    return MovementKey("sale-" + std::string(sale_id) + "-", true);
  }
  // "ret-" + sale id + "-" + id: stock a customer brought back from that sale.
  static MovementKey sale_return(std::string_view sale_id) {
    return MovementKey("ret-" + std::string(sale_id) + "-", true);
  }
  // "ret-dup-" + movement id + "-" + id: what this node's return put back with that movement
  // (key "ret-<sale id>-<movement id>"), taken back because another node's earlier return of
  // the same sale stands. Its prefix names the movement taken back, so it is taken back once.
  static MovementKey duplicate_return(std::string_view movement_id) {
    return MovementKey("ret-dup-" + std::string(movement_id) + "-", true);
  }
  // "eco:" + op id: an outside program's movement, made idempotent by its op id.
  static MovementKey external(std::string_view op_id) {
    return MovementKey("eco:" + std::string(op_id), false);
  }

  // The key of the movement whose id is `movement_id`.
  std::string text(const api::RecordId& movement_id) const {
    return ends_with_id_ ? prefix_ + api::id_text(movement_id) : prefix_;
  }

  // What every key of this form begins with ("ret-" + sale id + "-" for a sale's return): a
  // writer finds its earlier movements by it.
  const std::string& prefix() const { return prefix_; }

 private:
  MovementKey(std::string prefix, bool ends_with_id)
      : prefix_(std::move(prefix)), ends_with_id_(ends_with_id) {}

  std::string prefix_;
  bool ends_with_id_;
};

// Writes one movement of `delta` thousandths (any value, zero included; the caller makes its
// own checks) of `product_id` (the stock-ledger key, never a variant id) at `store`. In the
// scope's order: the movement id is the scope's next id, the key `key.text(id)`, the stamp one
// step of the scope's clock, its `created_ms` the scope's `now`; the outbox entry takes
// the following id, the fixed tenant, the same stamp and key, and the delta as 8 bytes
// big-endian. Movement and entry go in together (a savepoint inside the scope's transaction);
// only then is the change record appended, whose own failure is dropped.
//
// This is the single funnel of the ledger's local writes, so a step that must follow every
// committed movement belongs here, queued with `w.after_commit`, where no caller can miss it.
//
// Answers the movement as written, or 500 with the storage debug text when the movement or its
// entry cannot be written (nothing of it stays, and no change record is made).
api::ApiResult<storage::NewMovement> record_inventory_movement(
    api::WriteScope& w, const api::RecordId& product_id, const api::RecordId& store, int64_t delta,
    storage::MovementReason reason, const MovementKey& key = MovementKey::plain());

// The on-hand of the product at the store inside a write scope: what this scope has written
// so far included (read from the ledger for a product and store it moved, from memory for any
// other). A failed read is the storage failure.
api::ApiResult<int64_t> on_hand(api::WriteScope& w, const api::RecordId& product_id,
                                const api::RecordId& store);

}  // namespace zelmor::inventory
