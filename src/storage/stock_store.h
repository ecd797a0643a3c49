// Storage operations on the stock ledger with its outbox entries, the expiry batches and the
// stores.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.h"
#include "storage/ids.h"

namespace zelmor::storage {

// Why stock moved; stored as its text and read back as plain text.
enum class MovementReason {
  kRestock,
  kSale,
  kReturn,
  kAdjustment,
  kTransfer,
  kAssembly,
  kDisassembly,
};

// "restock", "sale", "return", "adjustment", "transfer", "assembly", "disassembly".
std::string_view movement_reason_text(MovementReason reason);

// A movement to append to the ledger. It has no tenant of its own (the outbox entry's is used).
struct NewMovement {
  RecordId id{};
  std::string idempotency_key;  // the caller's; not unique in the schema
  RecordId product_id{};        // the catalogue item's product id, never a variant id
  RecordId location_id{};       // the store
  int64_t delta = 0;            // thousandths; positive into the store, negative out of it
  ClockStamp hlc;
  MovementReason reason = MovementReason::kAdjustment;
  // When it was written: the request's wall-clock time, not its stamp's, which may run up to
  // an hour ahead after a peer's stamp was observed.
  int64_t created_ms = 0;
};

// The outbox row written with every movement. `id` is an id of its own, never the movement's.
struct OutboxEntry {
  RecordId id{};
  RecordId tenant_id{};
  ClockStamp hlc;               // the movement's
  std::string idempotency_key;  // the movement's
  std::string entity = "inventory_movement";
  std::string payload;  // bytes, stored as a BLOB (see `movement_outbox_payload`)
};

// The outbox payload of a movement: `delta` as 8 bytes, big-endian two's complement.
std::string movement_outbox_payload(int64_t delta);

// The outbox entry written with `movement`: id `entry_id`, `tenant_id`, the movement's stamp
// and key, entity "inventory_movement", `payload` (the stock seed's is empty, every other
// writer's is movement_outbox_payload).
OutboxEntry outbox_entry_for(const NewMovement& movement, const RecordId& entry_id,
                             const RecordId& tenant_id, std::string payload);

// An expiry batch as read: what is left of it, its expiry and what created it ("alta",
// "entrada").
struct LotRow {
  std::string id;
  int64_t qty_milli = 0;
  int64_t expires_ms = 0;
  int64_t created_ms = 0;
  std::string source;
};

struct StoreLocationRow {
  std::string id;  // the `location_id` of its movements and batches
  std::string name;
  std::optional<std::string> address;
  bool is_default = false;  // any non-zero stored value reads true
};

// One ledger row of a product at a store; `reason` is the stored text.
struct MovementRow {
  int64_t created_ms = 0;
  int64_t delta = 0;
  std::string reason;
};

// One ledger row of a store with the product it moved; `name` is "" when no live catalogue
// item has that product id.
struct LocationMovementRow {
  int64_t created_ms = 0;
  int64_t delta = 0;
  std::string reason;
  std::string product_id;
  std::string name;
};

// The on-hand sum of one product at a store.
struct OnHandRow {
  std::string product_id;
  int64_t on_hand = 0;  // thousandths
};

// The earliest expiry among a product's open batches at a store.
struct ExpiryRow {
  std::string product_id;
  int64_t expires_ms = 0;
};

// Every read runs one statement in autocommit. Rows are read strictly: an integer column must
// hold an integer and a text column text; only a store's address may be NULL. A row that does
// not convert fails the whole call. On hand is always the sum of the live ledger rows; no
// operation here updates or deletes a movement.

// ---- Ledger ----

// Appends the movement and its outbox entry in one deferred transaction: both or neither. The
// movement's row takes the entry's tenant and the movement's `created_ms`. A
// repeated id (movement or entry) fails with the primary-key constraint error (1555). Inside a
// caller's open transaction it joins that one; a failure then leaves the rows written so far to
// the caller, who must roll back.
Result<void> record_movement(Database& db, const NewMovement& movement, const OutboxEntry& entry);

// Stock on hand in thousandths: the sum of `delta` over the live rows of the product at the
// store; 0 without any.
Result<int64_t> get_on_hand(Database& db, std::string_view product_id, std::string_view store_id);

// `get_on_hand` of every product with live rows at the store, in one statement: one row per
// product id text, by product id. Products without rows there are absent (their on hand is 0).
Result<std::vector<OnHandRow>> list_on_hand(Database& db, std::string_view store_id);

// Quantity sold less what came back, never below 0: minus the sum of the live "sale" rows with
// a negative delta and the live "return" rows of the product at the store whose `created_ms` is
// in [from_ms, to_ms); rows with `created_ms` 0 fall outside every window that starts after 0.
Result<int64_t> sum_units_sold(Database& db, std::string_view product_id, std::string_view store_id,
                               int64_t from_ms, int64_t to_ms);

// The live rows of the product at the store, newest `created_ms` first, equal times latest
// stored first; at most `limit` rows.
Result<std::vector<MovementRow>> list_product_movements(Database& db, std::string_view product_id,
                                                        std::string_view store_id, int64_t limit);

// The live rows of the store with the name of the live catalogue item of each product (one row
// per such item when several share the product id), in the order above; at most `limit` rows.
Result<std::vector<LocationMovementRow>> list_location_movements(Database& db,
                                                                 std::string_view store_id,
                                                                 int64_t limit);

// How many movements carry the key, soft-deleted ones included.
Result<int64_t> count_idempotency_key(Database& db, std::string_view key);

// True when the ledger holds any row at all, soft-deleted ones included.
Result<bool> count_movements(Database& db);

// True when any movement's key begins with `prefix` byte for byte (soft-deleted rows
// included); `prefix` is compared as text, never as a pattern.
Result<bool> has_movement_key_prefix(Database& db, std::string_view prefix);

// One movement as undoing it needs it (ids and the store as stored text).
struct SaleMovementRow {
  std::string id;
  std::string product_id;
  std::string location_id;
  int64_t delta = 0;
};

// The movements the sale `sale_id` wrote, in the order written: every movement whose key
// begins with `key_prefix` (the sale's own key form), and, for sales recorded before their
// keys named them, the "sale" movements keyed "mv-" + id whose id begins with the sale id's
// leading field (the 13 characters of its request's id base) and whose `created_ms` is
// `sale_created_ms`. Soft-deleted rows included.
Result<std::vector<SaleMovementRow>> list_sale_movements(Database& db, std::string_view sale_id,
                                                         std::string_view key_prefix,
                                                         int64_t sale_created_ms);

// The movements this node wrote itself whose key begins with `key_prefix`, in the order
// written: those with an outbox entry under their key (a received movement gets none).
// Soft-deleted rows included.
Result<std::vector<SaleMovementRow>> list_own_movements_with_key_prefix(
    Database& db, std::string_view key_prefix);

// ---- Expiry batches ----

// Inserts a batch; `row_version` starts at 1. A repeated id fails with 1555.
Result<void> insert_product_lot(Database& db, std::string_view id, std::string_view tenant_id,
                                std::string_view hlc, std::string_view product_id,
                                std::string_view store_id, int64_t qty_milli, int64_t expires_ms,
                                int64_t created_ms, std::string_view source);

// The live batches of the product at the store with something left (`qty_milli` > 0), earliest
// expiry first, equal expiries in the order they were stored.
Result<std::vector<LotRow>> list_open_lots(Database& db, std::string_view product_id,
                                           std::string_view store_id);

// Takes `qty_milli` out of the open batches, first expiry first out (the order of
// `list_open_lots`), never more from a batch than it holds; each batch touched gets the stamp
// and `row_version` plus one. What the batches cannot cover is dropped without error. Below 1
// nothing is read or written. The batches are read first, then (when there are any) updated in
// one deferred transaction (joined when the caller has one open): no batch keeps a partial
// change.
Result<void> consume_lots_fefo(Database& db, std::string_view product_id, std::string_view store_id,
                               int64_t qty_milli, std::string_view hlc);

// What one batch gave: its id, the quantity and the batch's expiry.
struct LotTake {
  std::string lot_id;
  int64_t qty_milli = 0;
  int64_t expires_ms = 0;
  friend bool operator==(const LotTake&, const LotTake&) = default;
};

// consume_lots_fefo, answering what each batch gave, in the order taken (empty when nothing
// was taken).
Result<std::vector<LotTake>> take_lots_fefo(Database& db, std::string_view product_id,
                                            std::string_view store_id, int64_t qty_milli,
                                            std::string_view hlc);

// Notes what the movement `movement_id` took from batches (one `lot_take` row each, in one
// deferred transaction, joined when the caller has one open), so that undoing the movement can
// give it back. Nothing for an empty list.
Result<void> record_lot_takes(Database& db, std::string_view movement_id,
                              std::span<const LotTake> takes);

// What the movement took from batches, in the order noted, with each batch's expiry (0 when
// the batch row is gone).
Result<std::vector<LotTake>> list_lot_takes(Database& db, std::string_view movement_id);

// What the assemblies of the product at the store took from its live batches (their takes
// noted under their movements) less what its disassemblies gave back to them (noted under
// theirs the same way): one row per batch still owed something, with its expiry, the batch an
// assembly took from last first.
Result<std::vector<LotTake>> list_assembly_lot_debts(Database& db, std::string_view product_id,
                                                     std::string_view store_id);

// Gives the product's batches at the store what a disassembly (the movement `movement_id`)
// put back into stock: first to the batches its assemblies took from and were not given back
// (list_assembly_lot_debts, in that order), each gift noted under the movement
// (record_lot_takes); what is left to the live batch expiring last (give_back_latest_lot).
// Never more in all than `on_hand_after` (the stock once the movement is written) less what
// the open batches hold, so that they never hold more than the stock on hand. One deferred
// transaction (joined when the caller has one open).
Result<void> give_back_assembly_lots(Database& db, std::string_view movement_id,
                                     std::string_view product_id, std::string_view store_id,
                                     int64_t qty_milli, int64_t on_hand_after,
                                     std::string_view hlc);

// Puts `qty_milli` back into the batch (soft-deleted or not) under the stamp, `row_version`
// plus one; nothing when no batch has the id.
Result<void> give_back_lot(Database& db, std::string_view lot_id, int64_t qty_milli,
                           std::string_view hlc);

// Puts `qty_milli` back into the product's live batch at the store that expires last (of equal
// expiries the one stored last), open or emptied, under the stamp, `row_version` plus one;
// nothing when the product has no live batch there.
Result<void> give_back_latest_lot(Database& db, std::string_view product_id,
                                  std::string_view store_id, int64_t qty_milli,
                                  std::string_view hlc);

// One row per product with an open batch at the store, with its earliest expiry; by product id.
Result<std::vector<ExpiryRow>> list_earliest_expiry(Database& db, std::string_view store_id);

// ---- Stores ----

// Live stores: default ones first, then by name in byte order, equal names in insertion order.
Result<std::vector<StoreLocationRow>> list_stores(Database& db);

// Whether a live store has the id.
Result<bool> store_exists(Database& db, std::string_view store_id);

// Number of live stores.
Result<int64_t> count_stores(Database& db);

// Inserts a store (absent address as NULL, flag as 0 or 1); `row_version` starts at 1. A
// repeated id fails with 1555.
Result<void> insert_store(Database& db, const StoreLocationRow& store, std::string_view tenant_id,
                          std::string_view hlc);

}  // namespace zelmor::storage
