// The id and stamp types storage rows carry, as base defines them.
#pragma once

#include "base/id_text.h"

namespace zelmor::storage {

using base::ClockStamp;
using base::RecordId;
using base::format_hlc;
using base::id_text;
using base::read_id_text;

}  // namespace zelmor::storage
