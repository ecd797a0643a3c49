// Where the desktop program keeps its data: the data folder, and the database path it puts
// into CAJA_DB before the API starts.
#pragma once

#include <filesystem>

#include "platform/data_folder.h"

namespace zelmor::shell {

// The user's data folder (or the working directory "." when there is none) followed by
// "ZelmorPOS". Only computed: nothing is created.
std::filesystem::path data_folder(const platform::EnvLookup& env);

// The first start-up step. CAJA_DB set and valid UTF-8 is left exactly as it is, even when
// empty, and no folder is made. Otherwise the data folder is created with any missing
// parents and narrowed to mode 0700, also when it existed (a failure is ignored: opening the
// database fails later, on the server thread) and
// CAJA_DB becomes its "pos.db", for the whole process. Call before any other thread starts.
void set_default_db_path();

}  // namespace zelmor::shell
