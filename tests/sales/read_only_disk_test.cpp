// A data folder that turns read-only while the program runs, as ext4 remounts a disk after
// errors: SQLite cannot open its journal, and every write says so in the cashier's words,
// writing nothing. Needs root for the bind mount; skips without.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "api/error.h"
#include "api/hlc.h"
#include "sale_server.h"
#include "support/read_only_folder.h"

namespace zelmor::sales {
namespace {

using testing::ClientResponse;

class ReadOnlyDisk : public testing::SaleServerTest {};

TEST_F(ReadOnlyDisk, EveryWriteSaysTheFolderIsReadOnlyAndWritesNothing) {
  const std::string pan = server_.product("Pan", 1000);
  const std::string folder =
      std::filesystem::path(server_.state().db.lock()->file_path()).parent_path().string();
  const std::string push =
      R"({"changes":[{"op_id":"op-ro","node_id":"nodo-b","entity":"customer","entity_id":"e",)"
      R"("op":"upsert","payload":{"id":"00000000-0001-7000-8000-000000000abc","name":"Ana"},)"
      R"("hlc":")" +
      api::format_hlc(1'700'000'000'000, 0) + R"("}]})";
  const std::string written = server_.written();
  const std::string customers = server_.texts("SELECT COUNT(*) FROM customer").at(0);
  testing::ReadOnlyFolder read_only(folder);
  if (!read_only.read_only()) GTEST_SKIP() << "a read-only bind mount needs root";
  const struct {
    const char* what;
    ClientResponse answer;
  } kCases[] = {
      {"a sale", server_.sell(testing::cart(pan, 1000))},
      {"an edit",
       server_.call("PUT", "/api/products/" + pan, R"({"name":"Pan dulce","price_minor":1200})")},
      {"a push", server_.peer_call("POST", "/api/sync/push", push)},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.answer.status, 500) << c.what << ": " << c.answer.body;
    EXPECT_TRUE(c.answer.body.starts_with(api::kReadOnlyText)) << c.what << ": " << c.answer.body;
  }
  read_only.writable();
  EXPECT_EQ(server_.written(), written);
  EXPECT_EQ(server_.texts("SELECT COUNT(*) FROM customer").at(0), customers);
  EXPECT_EQ(server_.texts("SELECT name FROM catalog_item WHERE id = '" + pan + "'").at(0), "Pan");
}

}  // namespace
}  // namespace zelmor::sales
