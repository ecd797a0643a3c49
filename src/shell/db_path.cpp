// The database location rule of the desktop program.
#include "shell/db_path.h"

#include <stdlib.h>

#include <system_error>

#include "base/env.h"
#include "shell/shell.h"

namespace zelmor::shell {

std::filesystem::path data_folder(const platform::EnvLookup& env) {
  std::filesystem::path base = platform::user_data_folder(env).value_or(".");
  return base / kDataFolderName;
}

void set_default_db_path() {
  if (base::env_text("CAJA_DB")) return;
  std::filesystem::path folder = data_folder([](const char* name) { return base::env_text(name); });
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  ::setenv("CAJA_DB", (folder / kDbFileName).c_str(), 1);
}

}  // namespace zelmor::shell
