// The shifts feature's share of the server state: the cash shift now open at this till, and
// its restoring at start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "api/guarded.h"
#include "api/ids.h"
#include "storage/database.h"

namespace zelmor::shifts {

// The cash shift now open at this till.
struct OpenShift {
  std::string opened_by;  // id of the user who opened it
  api::RecordId id{};     // the `shift` row
  int64_t fondo_minor = 0;
  int64_t opened_ms = 0;
};

struct ShiftState {
  explicit ShiftState(std::optional<OpenShift> shift = std::nullopt)
      : open_shift("open_shift", api::LockRank::kOpenShift, std::move(shift)) {}
  api::Guarded<std::optional<OpenShift>> open_shift;
};

// The shift left open at `store`, when its row's id text parses as an id; none otherwise or
// when the read fails.
std::optional<OpenShift> restore_open_shift(storage::Database& db, const api::RecordId& store);

}  // namespace zelmor::shifts
