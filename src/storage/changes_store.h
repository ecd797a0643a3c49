// Storage operations of replication: the change log, this node's identity, and the apply step
// that writes a change received from another node into the business tables.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_set>
#include <vector>

#include "storage/database.h"
#include "storage/ids.h"

namespace zelmor::storage {

// One change-log entry as stored and pulled.
struct ChangeRecord {
  std::string op_id;    // identity of the change on every node; unique in the log
  std::string node_id;  // node that made the change
  std::string tenant_id;
  std::string entity;     // "sale", "store", "product", "customer", "movement"; others kept only
  std::string entity_id;  // id of the changed record as the producer states it
  std::string op;         // "upsert" for local changes; never read by apply
  std::string payload;    // JSON text of the changed record
  std::string hlc;        // clock stamp text; last writer wins by its byte order
  int64_t seq = 0;        // log position, given by the table; ignored when writing
  int64_t schema_version = 1;
};

// What apply_change did with a received record.
enum class ApplyOutcome {
  kApplied,    // new: logged and written into the business tables
  kDuplicate,  // its op_id was already logged: nothing else read or written
  kRefused,    // it does not hold together (see apply_change): nothing logged or written
  kHeld,       // it cannot be applied yet: kept apart (held changes below), nothing logged
  kRetry,      // it would be held, but its writer's share of the held records is full (or all
               // are): nothing kept; its writer sends it again on a later run
};

// The stamp text a replicated row (store, product, customer) keeps: the record's stamp, "@"
// and the writing node's id, so that rows compare as text by stamp first and then by writer,
// alike on every node. An empty stamp stays empty (it never wins over a stored row).
std::string row_stamp_text(std::string_view hlc, std::string_view node_id);

// The stamp text stored for the row an upsert entity ("store", "product", "customer") names;
// none for a missing row or another entity.
Result<std::optional<std::string>> stored_row_stamp(Database& db, std::string_view entity,
                                                    std::string_view id);

// Maps a change_log row in the column order of pull_changes: seq, the eight texts,
// schema_version, each strictly of its storage class.
Result<ChangeRecord> map_change_log_row(const Statement& st);

// Logs the record in autocommit. True when stored, false when its op_id was already logged.
Result<bool> append_change(Database& db, const ChangeRecord& change);

// The highest log position; 0 for an empty log.
Result<int64_t> get_max_change_seq(Database& db);

// Up to `limit` records logged after position `after_seq`, in ascending position.
Result<std::vector<ChangeRecord>> pull_changes(Database& db, int64_t after_seq, int64_t limit);

// pull_changes a record at a time: `each` gets every record as it is read, so a caller that
// writes them out as they come holds no copy of the whole page. Stops at the first failure.
Result<void> each_change(Database& db, int64_t after_seq, int64_t limit,
                         const std::function<void(ChangeRecord&)>& each);

// A stock movement row an apply stored: the figures on hand must count it once the record
// commits. A copy that INSERT OR IGNORE left alone (its id already stored) is none.
struct StoredMovement {
  std::string product_id;
  std::string location_id;
  int64_t delta = 0;
};

// What the receiving node tells apply_change, and what it hands back.
struct ApplyContext {
  // This node's id: a new record naming it as its writer is refused (this node holds every
  // record it wrote; one it does not hold was forged), unless its op id is one this node made
  // before: an id whose base is below `own_ids_below` (its file restored from a backup, the
  // records it wrote after it come back from the nodes that hold them). Empty: not checked.
  std::string_view local_node_id;
  uint64_t own_ids_below = 0;
  // This node's wall clock as the record arrived (Unix ms): an edit of a store, product or
  // customer stamped more than base::kMaxStampAheadMs past it is refused, and a movement is
  // dated by it when its payload carries no usable time. 0 (tests of this call alone): no
  // stamp is too far ahead and such a movement is dated 0.
  uint64_t received_ms = 0;
  // The movement row the record stored, if any (only ever for an applied "movement").
  std::optional<StoredMovement> stored;
  // The sale whose return by this node (`local_node_id`) an applied earlier "return" record
  // took the place of: this node's own return lost, so what it put back is to be taken back.
  // Set once per own return, as only its own row can be displaced by the first earlier one.
  std::optional<std::string> lost_return;
  // How many records this node holds as the record arrives (count_held_changes), kept up to
  // date by apply_change: no record is held past kMaxHeldTotal. While it is 0 no held copy
  // is looked for.
  int64_t held = 0;
  // The record's stamp, when it was applied, carried one and is an edit that settles by its
  // stamp (store, product, customer): what the node's clock observes. A sale's or a
  // movement's stamp never moves it.
  std::optional<ClockStamp> stamp;
  // The id of the sale an applied "sale" record stored: the records held for it (its
  // movements, a return of it) apply with it, in its write.
  std::optional<std::string> sale_id;
  // How many held records were refused with it (a refused sale's movements).
  int64_t refused_with = 0;
  // Why the record was refused or held, in Spanish, when it was.
  std::string refusal;
  // How far its stamp is ahead of `received_ms` when that is why it was held or refused.
  int64_t ahead_ms = 0;
};

// The most records a node holds of one writer, and of all writers together; one more is
// refused as "try again" (kRetry), so no writer's flood keeps another's records out and none is
// lost to the bound.
inline constexpr int64_t kMaxHeldChanges = 20'000;
inline constexpr int64_t kMaxHeldTotal = 100'000;

// The largest record a peer may send: no route of this node writes a larger one. A sale may
// carry this much more per line and payment.
inline constexpr size_t kMaxRecordBytes = 64 * 1024;
inline constexpr size_t kMaxRecordBytesPerSaleRow = 1024;

// The sale a movement belongs to, when its key says it took stock for one
// ("sale-<sale id>-<movement id>"); none otherwise.
std::optional<std::string> sale_of_movement_key(std::string_view idempotency_key);

// A sale's folio as the till prints it ("A-" and the number its id leads with, as
// wire::sale_folio), from its id text; the text itself (its first 64 bytes) for no record id.
std::string sale_folio_text(std::string_view sale_id);

// Applies one record received from another node in one transaction (joining a caller's: then a
// savepoint): the log row first, then the entity's rows. A record whose op_id is already
// logged is a duplicate before anything else is looked at. Stores, products and customers
// settle by last writer wins on the stamp and then the writer's id (row_stamp_text; the same
// stamp of the same writer goes to the received record; a lost comparison still logs and
// counts as applied); sales with their lines and payments and stock movements are
// insert-only, so the first copy stays. Unknown entity texts are only logged; `entity_id` and
// `op` are kept, never read.
//
// What cannot be applied yet is held (kHeld): an edit stamped more than base::kMaxStampAheadMs
// past `received_ms` (up to base::kMaxHeldAheadMs; further is refused for good), a sale dated
// more than base::kMaxHeldAheadMs past it (up to twice that), a movement whose product or store
// this node does not hold, a movement a sale wrote (its key names the sale) whose sale this
// node does not hold, a return of a sale it does not hold. A held record is kept apart
// (sync_held), not logged, and tried again by the caller (list_due_held_changes) once it may
// apply; receiving it again holds it once. A new record that would be held while its writer
// already has kMaxHeldChanges held here (or all writers kMaxHeldTotal) is kRetry: nothing is
// kept, and its writer sends it again. A sale's movements go with it: those held wait for it
// (list_held_waiting_for), and a refused sale takes them with it (note_refused_change). Every
// refusal is noted for the sync status (note_refused_change is called by apply_change itself).
//
// A record that does not hold together is refused and leaves nothing: an empty op_id; a
// payload lacking the id of a row it would write (the sale, each line and payment, the store,
// the product's "variant_id", the customer, the movement; so also a payload that is no
// object); a sale whose lines or payments name another sale, or whose id, lines or payments
// are already stored (a record may add rows to no sale but its own); a new record naming this
// node as its writer; what no route of this node could have stored: a product whose variant
// or product id is not a record id (the product cache could not hold it), a variant of
// another product than the stored one or a new variant naming another's product id (its
// stock ledger), a second principal store, a sale naming one of this node's shifts (a peer's
// sale never changes this node's shift figures), a sale dated before 2020 or more than twice
// base::kMaxHeldAheadMs past `received_ms`, or one whose key is longer than the sale route
// takes; a return stamped before its own sale (the earlier return stands, so it would beat
// every real one); a record larger than kMaxRecordBytes (a sale: and kMaxRecordBytesPerSaleRow
// per line and payment), whose unknown keys are otherwise kept and passed on. On any error
// nothing of the record stays. A product's stock tracking, package and
// supply flags and its reference are written when the record carries them; a record of an
// older writer without them leaves the stored values.
//
// Stamps and figures are input like any route's (base/bounds.h), checked before anything is
// written: a stamp that is not empty and not 16 + 4 lower-case hex digits ("-" between), or
// that lies past the signed 64-bit millisecond range; an edit (store, product, customer) stamped
// more than an hour past `received_ms` (a sale or a movement is never refused for its stamp: a till
// whose clock runs ahead must not lose them); a product without a name, with a negative price or
// cost, or figures out of bounds; a movement whose delta is 0 or out of bounds; a sale whose total,
// lines (quantity above 0, price and total at least 0) or payments (a known method, amount at
// least 0) are out of bounds, or that does not add up as a recorded sale does: no line charges
// more than its quantity at its price (base::line_gross; discounts only take off), its lines
// sum to at least its total (the order discount is the rest), its payments cover the total and
// the non-cash ones do not exceed it. A movement is dated by its "created_ms" when that lies
// in (0, received_ms + an hour], otherwise by `received_ms`.
Result<ApplyOutcome> apply_change(Database& db, const ChangeRecord& change, ApplyContext& context);
Result<ApplyOutcome> apply_change(Database& db, const ChangeRecord& change);

// ---- Held and refused records ----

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
// they arrive. Answers how many held records were dropped with it.
inline constexpr int64_t kKeptRefusals = 200;
inline constexpr int64_t kKeptRefusedSales = 1000;
Result<int64_t> note_refused_change(Database& db, const ChangeRecord& change,
                                    std::string_view reason, int64_t ahead_ms,
                                    int64_t refused_ms);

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
// A return of this node's that another node's earlier return of the same sale displaced: the
// sale went back once, but both nodes refunded it, each in its own money ledger.
struct LostReturn {
  std::string sale_id;
  std::string winner_node_id;  // the node whose return stands
  std::string winner_name;     // that node as a person knows it (node_display_name)
  int64_t winner_ms = 0;       // when that return was made, by its node's clock
  int64_t refund_minor = 0;    // what this node's own return refunded
  int64_t found_ms = 0;        // when this node learnt of it
};
// A sale held or refused here, named by its id (the status shows its folio).
struct SaleHeldOrRefused {
  std::string sale_id;
  std::string node_id;  // its writer
  std::string reason;
};
struct SyncHoldStatus {
  int64_t held = 0;
  std::vector<HeldByNode> held_by_node;     // most held first
  int64_t refused = 0;                      // every refusal noted here, by every writer
  std::vector<RefusedChange> refused_last;  // the newest first, at most 20
  std::vector<SaleHeldOrRefused> sales_held;     // the earliest stamped first, at most 20
  std::vector<SaleHeldOrRefused> sales_refused;  // the newest first, at most 20
  int64_t returns_lost = 0;                      // this node's returns another's displaced
  std::vector<LostReturn> returns_lost_last;     // the newest first, at most 20
};
Result<SyncHoldStatus> read_sync_hold_status(Database& db);

// What this node holds and refused of one writer's records, told to that writer when it pulls:
// it cannot see them otherwise once the push that carried them has answered.
struct WriterHolds {
  int64_t held = 0;
  int64_t ahead_ms = 0;        // the furthest ahead of this node's clock one was stamped
  std::string reason;          // why its earliest held record waits ("" with none held)
  int64_t refused = 0;         // every refusal of its records noted here
  std::string refused_reason;  // the newest one's ("" with none)
  std::vector<std::string> sales_held;     // the ids of its sales held, at most 20
  std::vector<std::string> sales_refused;  // the ids of its sales refused, newest first, at most 20
};
Result<WriterHolds> read_writer_holds(Database& db, std::string_view node_id);

// The one of a sale, if any.
Result<std::optional<LostReturn>> get_lost_return(Database& db, std::string_view sale_id);
// The newest first, at most `limit`, and how many there are.
Result<std::pair<int64_t, std::vector<LostReturn>>> list_lost_returns(Database& db, int64_t limit);

// This node's id from the "self" row, or none when it was never stored.
Result<std::optional<std::string>> get_node_id(Database& db);

// Stores the node id unless one is already stored; an existing id never changes.
Result<void> ensure_node_id(Database& db, std::string_view node_id);

// The sync key this node made and keeps (the "sync_key" row beside "self"; a data reset keeps
// it, as it keeps the node id), or none when it never made one.
Result<std::optional<std::string>> get_sync_key(Database& db);

// Stores `key` as this node's sync key, replacing the one kept before.
Result<void> put_sync_key(Database& db, std::string_view key);

// The highest id base (the 48-bit leading number of a record id) among the ids this node has
// written: the op ids of its own change-log entries (every replicated row it writes is logged
// after its id base was taken, so the entry's base is at least the row's) and the ids of the
// tables no other node writes. Rows received from other nodes do not count. 0 when there is
// none. Ids are lower-case hyphenated text, so text order is base order and each table is read
// from the end of its primary key.
Result<uint64_t> highest_local_id_base(Database& db, std::string_view node_id);

}  // namespace zelmor::storage
