/*
 * Pins the API's route table: its size, the shape of its rows, that a router accepts them all, and
 * lookup by method and path. The counts are literals, so adding or removing a route means changing
 * them here too.
 */
#include "api/route_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "http/router.h"

namespace zelmor::api {
namespace {

TEST(RouteTable, Has78RoutesOn63PathsThatAllRegister) {
  auto table = route_table();
  EXPECT_EQ(table.size(), 78u);
  std::set<std::string_view> paths;
  std::set<std::string> keys;
  http::Router router;
  for (const RouteDef& r : table) {
    paths.insert(r.path);
    // insert().second is false for a repeated key, so two rows with the same method and path fail
    // here. One path under several methods is fine, which is how 78 rows fit on 63 paths.
    EXPECT_TRUE(
        keys.insert(std::string(http::method_name(r.method)) + " " + std::string(r.path)).second)
        << r.path;
    EXPECT_EQ(r.input == Input::kNone, r.record.empty()) << r.path;
    router.add(r.method, r.path, [](http::Request&) -> http::Step { return http::Response{}; });
  }
  EXPECT_EQ(paths.size(), 63u);
  EXPECT_EQ(std::count_if(table.begin(), table.end(),
                          [](const RouteDef& r) { return r.path.starts_with("/api/"); }),
            77);
}

TEST(RouteTable, FindsRowsByMethodAndPattern) {
  const RouteDef* pull = find_route(http::Method::kGet, "/api/sync/pull");
  ASSERT_NE(pull, nullptr);
  EXPECT_EQ(pull->handler, "handle_list_sync_changes");
  EXPECT_EQ(pull->input, Input::kQuery);
  const RouteDef* movement = find_route(http::Method::kPost, "/api/ext/movement");
  ASSERT_NE(movement, nullptr);
  EXPECT_EQ(movement->access, Access::kExtApiKey);
  EXPECT_EQ(find_route(http::Method::kGet, "/api/sales"), nullptr);
}

}  // namespace
}  // namespace zelmor::api
