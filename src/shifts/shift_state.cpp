// Restoring the open shift at start.
#include "shifts/shift_state.h"

#include "storage/shifts_store.h"

namespace zelmor::shifts {

std::optional<OpenShift> restore_open_shift(storage::Database& db, const api::RecordId& store) {
  auto shift = storage::get_current_shift(db, api::id_text(store));
  // The first test catches a failed read, the second a store without a current shift; both return
  // none, so the caller cannot tell them apart.
  if (!shift || !*shift) return std::nullopt;
  std::optional<api::RecordId> id = api::parse_id((*shift)->id);
  if (!id) return std::nullopt;
  return OpenShift{(*shift)->opened_by, *id, (*shift)->fondo_minor, (*shift)->opened_ms};
}

}  // namespace zelmor::shifts
