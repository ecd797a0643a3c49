// A test fixture holding a freshly migrated database file in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "storage/database.h"
#include "support/temp_dir.h"

namespace zelmor::testing {

class MigratedDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = storage::open_database(dir_.file("pos.db"));
    ASSERT_TRUE(opened) << opened.error().debug_text();
    db_.emplace(std::move(*opened));
  }

  storage::Database& db() { return *db_; }

  // Runs raw SQL to arrange a case the operations under test cannot reach by themselves.
  void exec(std::string_view sql) {
    auto r = db().execute_batch(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().debug_text();
  }

 private:
  TempDir dir_;
  std::optional<storage::Database> db_;
};

}  // namespace zelmor::testing
