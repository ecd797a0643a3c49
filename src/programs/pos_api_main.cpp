// pos-api: the local HTTP/JSON API of the till. For now it opens and migrates the database.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "storage/database.h"

int main() {
  const char* env = std::getenv("CAJA_DB");
  std::string path = env != nullptr ? env : "pos.db";
  auto db = zelmor::storage::open_database(path);
  if (!db) {
    std::fprintf(stderr, "sqlite: %s\n", db.error().debug_text().c_str());
    return 1;
  }
  std::printf("base de datos lista: %s\n", path.c_str());
  return 0;
}
