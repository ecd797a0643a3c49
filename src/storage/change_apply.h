// The apply step of sync: a change received from another node, checked and written into the
// business tables, held until it can apply, or refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "storage/change_log.h"
#include "storage/database.h"
#include "storage/ids.h"

namespace zelmor::storage {

// What apply_change did with a received record.
enum class ApplyOutcome {
  kApplied,    // new: logged and written into the business tables
  kDuplicate,  // its op_id was already logged: nothing else read or written
  kRefused,    // it does not hold together (see apply_change): nothing logged or written
  kHeld,       // it cannot be applied yet: kept apart (held changes below), nothing logged
  kRetry,      // it would be held, but its writer's share of the held records is full (or all
               // are): nothing kept; its writer sends it again on a later run
};

// A stock movement row an apply stored: the figures on hand must count it once the record
// commits. A copy that INSERT OR IGNORE left alone (its id already stored) is none.
struct StoredMovement {
  std::string product_id;
  std::string location_id;
  int64_t delta = 0;
};

// Rows one write scope found stored while it applied records (sales by id, products by
// product id, stores by id), so the later records of that scope naming them are not looked up
// again: no apply removes a row another record stored. Kept for one transaction only.
struct FoundRows {
  std::unordered_set<std::string> sales;
  std::unordered_set<std::string> products;
  std::unordered_set<std::string> stores;
};

// What the receiving node tells apply_change, and what it hands back.
struct ApplyContext {
  // This node's id. A new record naming it as its writer is one this node wrote after the
  // backup its file was put back from, back from a node that holds it: taken when its op id is
  // of the form this node's ids take and its base is below a day past the later of
  // `own_ids_below` (the caller's next id base) and `received_ms`; refused otherwise (forged).
  // Empty: not checked.
  std::string_view local_node_id;
  uint64_t own_ids_below = 0;
  // The base of such a record's op id once it passed that check, whatever became of it (held
  // too): the caller's id counter moves past it, so no later id of this node repeats it.
  std::optional<uint64_t> own_base;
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
  // The caller's rows found in its transaction so far (see FoundRows), or none.
  FoundRows* found = nullptr;
  // How many records this node holds as the record arrives (count_held_changes), kept up to
  // date by apply_change: no record is held past kMaxHeldTotal. While it is 0 no held copy
  // is looked for.
  int64_t held = 0;
  // The record's stamp, when it was applied, carried one and is an edit that settles by its
  // stamp (store, product, customer): what the node's clock observes. A sale's or a
  // movement's stamp never moves it.
  std::optional<ClockStamp> stamp;
  // The sale an applied "sale" record stored, or the one an applied "return" record returns:
  // the records held for it (a sale's movements, a return of it, a return's movements) apply
  // with it, in its write.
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

// Why a record that waits for the sale `sale_id` (a movement it wrote) is held, as a hold of
// it says (a reason with this node's marks, for storage::shown_text).
std::string sale_wait_reason(std::string_view sale_id);

// The sale a movement put stock back for, when its key says a return of that sale wrote it
// ("ret-<sale id>-<movement id>"; not "ret-dup-...", what a lost return took back); none
// otherwise.
std::optional<std::string> returned_sale_of_movement_key(std::string_view idempotency_key);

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

}  // namespace zelmor::storage
