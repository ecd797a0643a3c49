// What a received change record waits for when it cannot apply yet (its stamp or date, a row
// not stored here), the reasons a hold shows, and the held copy itself. Inside the storage
// library only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/change_apply.h"
#include "storage/change_log.h"
#include "storage/database.h"
#include "storage/received_rows.h"

namespace zelmor::storage::apply_detail {

// What a record waits for while it is held: "clock" (its stamp), or the kind of the row it
// names that this node does not hold yet, with that row's id.
struct Wait {
  std::string kind;
  std::string id;
};

// The row a record names that must be stored before it applies (a movement's product and
// store, a kit's component, a return's sale), or none.
Result<std::optional<Wait>> missing_row(Database& db, const EntityRows& rows,
                                        FoundRows* found = nullptr);

// The writer of a record as a reason names it: a mark filled in with its name when shown
// (node_mark), or "el nodo que lo escribió" for a record that names none; with "de" before it.
std::string writer_text(std::string_view node_id);
std::string of_writer_text(std::string_view node_id);

// "1 h 10 min", "45 min", "30 s": how far ahead a clock is, as the status says it.
std::string ahead_text(int64_t ms);

// Why a record waits for a row this node does not hold yet.
std::string wait_reason(const Wait& wait);

// A sale dated more than a day ahead of this node's clock waits for it; sets the context's
// reason and how far ahead.
std::optional<Wait> sale_waits_for_date(const SalePayload& s, std::string_view writer,
                                        ApplyContext& context);

// A movement a sale wrote waits for its sale, or is refused with it (`refusal` set).
Result<std::optional<Wait>> movement_waits_for_sale(Database& db, const MovementPayload& m,
                                                    std::string_view writer, std::string& refusal,
                                                    FoundRows* found = nullptr);

// A movement a return wrote waits for the sale it returns, or is refused with that return
// (`refusal` set).
Result<std::optional<Wait>> movement_waits_for_return(Database& db, const MovementPayload& m,
                                                      std::string_view writer,
                                                      std::string& refusal);

// Keeps the record apart until it can apply (sync_held).
Result<ApplyOutcome> hold_change(Database& db, const ChangeRecord& c, const Wait& wait,
                                 ApplyContext& context);

}  // namespace zelmor::storage::apply_detail
