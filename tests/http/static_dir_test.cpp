#include "http/static_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace zelmor::http {
namespace {

namespace fs = std::filesystem;
using zelmor::testing::TempDir;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class StaticDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path() / "ui";
    write(root_ / "index.html", "<p>caja</p>");
    write(root_ / "app.js", "let x = 1;");
    write(root_ / "sub" / "index.html", "<p>sub</p>");
    write(tmp_.path() / "secret.txt", "secreto");
    write(tmp_.path() / "outside" / "secret.txt", "secreto");
    fs::create_symlink(tmp_.path() / "secret.txt", root_ / "link-out");
    fs::create_directory_symlink(tmp_.path() / "outside", root_ / "link-dir");
    fs::create_symlink(root_ / "app.js", root_ / "link-in.js");
  }

  Response get(const std::string& path, Method m = Method::kGet) {
    Request req;
    req.method = m;
    req.path = path;
    return serve_static_dir(root_.string(), req);
  }

  TempDir tmp_;
  fs::path root_;
};

TEST_F(StaticDirTest, ServesFilesAndFolderIndexes) {
  struct Case {
    const char* path;
    const char* body;
    const char* type;
  } kCases[] = {
      {"/", "<p>caja</p>", "text/html"},
      {"/index.html", "<p>caja</p>", "text/html"},
      {"/app.js", "let x = 1;", "text/javascript"},
      {"/sub", "<p>sub</p>", "text/html"},
      {"/sub/", "<p>sub</p>", "text/html"},
      {"/%61pp.js", "let x = 1;", "text/javascript"},
      {"/link-in.js", "let x = 1;", "text/javascript"},  // a link that stays inside is fine
  };
  for (const auto& c : kCases) {
    Response r = get(c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    EXPECT_EQ(r.headers.get("content-type"), c.type) << c.path;
  }
}

TEST_F(StaticDirTest, NeverLeavesTheFolder) {
  const char* kPaths[] = {
      "/../secret.txt",
      "/sub/../../secret.txt",
      "/%2e%2e/secret.txt",
      "/%2E%2E%2Fsecret.txt",
      "/sub/..%2F..%2Fsecret.txt",
      "/..%5Csecret.txt",
      "/..\\secret.txt",
      "//etc/passwd",
      "/link-out",
      "/link-dir/secret.txt",
      "/a%00b",
      "/%FF",
      "/missing.txt",
  };
  for (const char* p : kPaths) {
    Response r = get(p);
    EXPECT_EQ(r.status, 404) << p;
    EXPECT_EQ(r.body, "") << p;
  }
}

TEST_F(StaticDirTest, AnswersOnlyGetAndHead) {
  EXPECT_EQ(get("/app.js", Method::kHead).status, 200);
  Response r = get("/app.js", Method::kPost);
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.headers.get("allow"), "GET,HEAD");
}

TEST(ContentType, ComesFromTheExtension) {
  EXPECT_EQ(content_type_for("manifest.webmanifest"), "application/manifest+json");
  EXPECT_EQ(content_type_for("icon.SVG"), "image/svg+xml");
  EXPECT_EQ(content_type_for("README"), "application/octet-stream");
  EXPECT_EQ(content_type_for("dir.v1/README"), "application/octet-stream");
}

}  // namespace
}  // namespace zelmor::http
