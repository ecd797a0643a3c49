// The database location rule of the desktop program.
#include "shell/db_path.h"

#include <stdlib.h>

#include "base/best_effort.h"
#include "base/env.h"
#include "platform/private_data.h"
#include "shell/shell.h"

namespace zelmor::shell {

std::filesystem::path data_folder(const platform::EnvLookup& env) {
  std::filesystem::path base = platform::user_data_folder(env).value_or(".");
  return base / kDataFolderName;
}

void set_default_db_path() {
  if (base::env_text("CAJA_DB")) return;
  std::filesystem::path folder = data_folder([](const char* name) { return base::env_text(name); });
  // Only this user may read the till's data; a failure shows when the database is opened.
  base::best_effort(platform::make_private_folder(folder),
                    "opening the database reports the folder's trouble");
  ::setenv("CAJA_DB", (folder / kDbFileName).c_str(), 1);
}

}  // namespace zelmor::shell
