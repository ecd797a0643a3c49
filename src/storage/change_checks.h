// The checks of a received change record: what makes it refused before anything of it is
// written (it does not hold together, its figures or stamp are no route's, or it would store
// what no route of this node could). Inside the storage library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/change_log.h"
#include "storage/database.h"
#include "storage/ids.h"
#include "storage/received_rows.h"

namespace zelmor::storage::apply_detail {

// The id base (the first 48 bits) of `op_id` when it is an id of the form this node's own ids
// take (a record id of version 7 and variant 10), or none: every record
// this node logs is named by such an id, so a record naming this node under any other cannot
// be one it wrote.
std::optional<uint64_t> own_id_base(std::string_view op_id);

// The stamp of a received record: none for an empty text (a record without a stamp, which
// never wins over a stored row), else exactly the 21 characters of a stamp within the signed
// millisecond range. A suffix would sort a row stamp ahead of its writer's ("...-0000~" past
// "...-0000@node"), and milliseconds past 2^63 are no time any column can hold.
struct ReadStamp {
  std::optional<ClockStamp> stamp;
  std::string refusal;
};
ReadStamp read_record_stamp(std::string_view hlc);

// Why the rows of a record do not hold together, or empty when they do (Inconsistency).
std::string inconsistency(const EntityRows& rows);

// Why the figures of a record are not what this node's own routes would store, or empty.
std::string figure_refusal(const EntityRows& rows, uint64_t received_ms);

// Why a record would store what no route of this node could, against the rows stored, or
// empty. `hlc` is the record's stamp.
Result<std::string> stored_refusal(Database& db, const EntityRows& rows, std::string_view hlc);

// The bytes a record takes as received: a padded one (unknown keys are kept and relayed) would
// grow every node's file.
size_t record_bytes(const ChangeRecord& c);
size_t record_bound(const EntityRows& rows);

}  // namespace zelmor::storage::apply_detail
