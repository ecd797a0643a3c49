#include "api/ui_files.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zelmor::api {
namespace {

http::Response get(std::string path) {
  http::Request req;
  req.path = std::move(path);
  return handle_get_ui_file(req);
}

TEST(UiFiles, TableIsSortedAndHoldsTheTillPage) {
  auto files = ui_files();
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end(),
                             [](const UiFile& a, const UiFile& b) { return a.path < b.path; }));
  ASSERT_NE(find_ui_asset("index.html"), nullptr);
  EXPECT_EQ(find_ui_asset("Index.html"), nullptr);
}

TEST(UiFiles, EveryPathWithoutAFileOpensTheTillPage) {
  struct Case {
    const char* path;
    const char* type;
  } kCases[] = {
      {"/", "text/html"},
      {"/index.html", "text/html"},
      {"//index.html", "text/html"},
      {"/ventas/123", "text/html; charset=utf-8"},
      {"/icons\\icon.svg", "text/html; charset=utf-8"},
      {"/Index.html", "text/html; charset=utf-8"},
  };
  for (const auto& c : kCases) {
    http::Response r = get(c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.headers.get("content-type"), c.type) << c.path;
    EXPECT_EQ(r.body, find_ui_asset("index.html")->bytes) << c.path;
  }
}

}  // namespace
}  // namespace zelmor::api
