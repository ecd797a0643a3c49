/*
 * Drives the update check and apply routes over real HTTP, on an embedded server bound to a free
 * port, while a second local server plays the download site. A test publishes a manifest there,
 * calls check so that the Updater holds it, and then posts apply, which works from the held
 * manifest and downloads the installer. Environment, clock and process host are substitutes
 * steered by the test, so hours pass without sleeping and no installer really runs. Many answers
 * are compared as whole JSON text, which pins field order and wording too. The loop test calls
 * run_update_loop directly on a thread of its own.
 */
#include "shell/update_routes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/http_client.h"
#include "programs/api_service.h"
#include "shell/embedded_server.h"
#include "support/fake_process_host.h"
#include "support/temp_dir.h"
#include "support/update_server.h"

namespace zelmor::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zelmor::testing::CannedAnswer;
using zelmor::testing::ClientResponse;
using zelmor::testing::FakeProcessHost;
using zelmor::testing::UpdateServer;

using Headers = std::vector<std::pair<std::string, std::string>>;

// Where the test clock starts. It comes back as checked_ms in the answers, so a fixed value lets
// them be compared as whole strings.
constexpr uint64_t kStartMs = 1'750'000'000'000;
// Paths on the update server, not on the program's own API. The tests count requests by these
// paths to tell a fetch from a cached answer.
constexpr const char* kManifest = "/dl/latest-linux.json";
constexpr const char* kInstaller = "/dl/ZelmorPOS-setup";
constexpr const char* kCheck = "/api/update/check";
constexpr const char* kApply = "/api/update/apply";
// A harmless installer and its SHA-256, worked out apart from the program's own code.
constexpr std::string_view kInstallerBytes = "#!/bin/sh\nexit 0\n";
// Lower-case hex. Changing kInstallerBytes by a single byte, the final newline included, needs a
// new digest here, or the tests that expect an install fail at verification.
constexpr std::string_view kInstallerSha256 =
    "306c6ca7407560340797866e077e053627ad409277d1b9da58106fce4cf717cb";

// Adds the quotation marks and escapes nothing. A caller that wants a backslash or a line break in
// the JSON has to pass the escape sequence itself, as the install test does.
std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Builds the manifest as plain text, so a test controls its exact characters. Without notes the
// key is left out altogether, not written as null.
std::string manifest_json(std::string_view version, std::string_view url,
                          std::string_view sha256 = kInstallerSha256,
                          std::optional<std::string_view> notes = std::nullopt) {
  std::string out = "{\"version\":" + quoted(version) + ",\"url\":" + quoted(url) +
                    ",\"sha256\":" + quoted(sha256);
  if (notes) out += ",\"notes\":" + quoted(*notes);
  return out + "}";
}

// The program's API on a fresh database with the update routes merged the way the desktop
// program merges them, an update server on this machine, a clock the test moves, and a
// process host that starts and ends nothing.
class UpdateHarness {
 public:
  // The temp folder and the settings are in place before the Updater is built, and the Updater
  // before the routes that hold it. A failed open is thrown, since a constructor has no result to
  // hand back.
  explicit UpdateHarness(std::chrono::milliseconds download_timeout = kDownloadTimeout)
      : process_(std::make_shared<FakeProcessHost>()) {
    fs::create_directory(temp());
    // The manifest address and the permitted origin are separate settings. Both point at the local
    // server here; a test changes one of them to pull the two apart.
    set_env("POS_UPDATE_URL", updates_.url(kManifest));
    set_env("POS_UPDATE_ORIGIN", updates_.origin());
    // The callbacks capture this and may be called from other threads than the test's, which is
    // why env_ has a mutex and now_ is atomic.
    updater_ = std::make_shared<Updater>(
        UpdaterOptions{.env = [this](const char* name) { return env(name); },
                       .now_ms = [this] { return now_.load(); },
                       .temp_folder = temp(),
                       .download_timeout = download_timeout},
        process_);
    // The last argument, port 0, asks the system for a free port; the one chosen is read back from
    // server_.port.
    auto opened = open_embedded_server(
        [this]() -> std::expected<ServedApi, StartFailure> {
          api::StartupSettings settings;
          settings.db_path = dir_.file("pos.db");
          auto api = app::start_api(std::move(settings), {}, printed_);
          if (!api) return std::unexpected(StartFailure{.message = api.error().message()});
          return ServedApi{.service = api->service, .state = api->state};
        },
        [this](http::Router& router) { build_update_routes(router, updater_); }, 0);
    if (!opened) throw std::runtime_error(opened.error().message);
    server_ = std::move(*opened);
    server_.server->start();
  }

  // Serves `manifest` as the manifest and the harmless installer at kInstaller.
  void publish(const std::string& manifest) {
    // A later set for the same path takes over, so a test that wants another installer answer must
    // set it after publish, not before.
    updates_.set(kManifest, {.body = manifest});
    updates_.set(kInstaller, {.body = std::string(kInstallerBytes)});
  }
  std::string installer_url() const { return updates_.url(kInstaller); }

  ClientResponse get(const std::string& target, const Headers& headers = {}) {
    return zelmor::testing::fetch(server_.port, "GET", target, headers);
  }
  ClientResponse post(const std::string& target, const Headers& headers = {},
                      std::optional<std::string_view> body = std::nullopt) {
    return zelmor::testing::fetch(server_.port, "POST", target, headers, body);
  }

  // nullopt removes the entry, which env then reports as unset; a value replaces an earlier one.
  void set_env(const std::string& name, std::optional<std::string> value) {
    std::scoped_lock lock(mutex_);
    if (value) {
      env_[name] = *value;
    } else {
      env_.erase(name);
    }
  }
  // Moves the updater's clock only. The stalled download and the loop test still run on real time.
  void advance(uint64_t ms) { now_ += ms; }

  UpdateServer& updates() { return updates_; }
  FakeProcessHost& process() { return *process_; }
  // Direct access for what the tests can't ask through a route: the resolved addresses, the held
  // state and the loop.
  Updater& updater() { return *updater_; }
  fs::path temp() const { return dir_.path() / "tmp"; }
  uint16_t port() const { return server_.port; }

 private:
  // Hands out a copy made under the lock, so a test may change the entry while a request goes on
  // with the old value.
  std::optional<std::string> env(const char* name) {
    std::scoped_lock lock(mutex_);
    auto found = env_.find(name);
    if (found == env_.end()) return std::nullopt;
    return found->second;
  }

  // Declared first and so destroyed last, after the server whose database lies in it.
  zelmor::testing::TempDir dir_;
  UpdateServer updates_;
  std::ostringstream printed_;
  std::mutex mutex_;
  std::map<std::string, std::string> env_;
  std::atomic<uint64_t> now_{kStartMs};
  std::shared_ptr<FakeProcessHost> process_;
  std::shared_ptr<Updater> updater_;
  // Declared last and so destroyed first, while the updater, settings and clock that its handlers
  // reach still exist.
  EmbeddedServer server_;
};

// Spells out the whole check answer, with its keys in alphabetical order. A null pointer becomes
// the JSON word null, so error, latest and notes are present even with nothing to say. The running
// version, 0.1.16, is fixed in this text, so raising it means changing this and the version cases
// below.
std::string check_answer(bool available, uint64_t checked_ms, const char* error, const char* latest,
                         const char* notes) {
  auto text_or_null = [](const char* t) { return t ? quoted(t) : std::string("null"); };
  return std::string("{\"available\":") + (available ? "true" : "false") +
         ",\"checked_ms\":" + std::to_string(checked_ms) +
         ",\"current\":\"0.1.16\",\"error\":" + text_or_null(error) +
         ",\"latest\":" + text_or_null(latest) + ",\"notes\":" + text_or_null(notes) + "}";
}

// The shape of a refused apply. Where the tests look at the status they expect 200 with it, so a
// client has to read ok and not the HTTP code.
std::string apply_error(std::string_view text) {
  return "{\"error\":" + quoted(text) + ",\"ok\":false}";
}

// One harness serves all cases and the clock stands still, so each round has to force its fetch;
// otherwise the second case would be answered from the first one's manifest.
TEST(UpdateCheck, SaysWhetherTheManifestIsNewer) {
  struct Case {
    const char* version;
    const char* notes;  // none: left out of the manifest
    bool available;
  };
  // Measured against 0.1.16: an equal version is not newer, and v0.2 is, despite its prefix and
  // missing third part. With a capital V the version is still shown as latest but not offered.
  const Case kCases[] = {
      {"0.1.16", nullptr, false},
      {"0.1.17", "Corrige la impresión", true},
      {"v0.2", nullptr, true},
      {"V1.0.0", "Mayúscula", false},
  };
  UpdateHarness h;
  for (const Case& c : kCases) {
    std::optional<std::string_view> notes;
    if (c.notes) notes = c.notes;
    h.publish(manifest_json(c.version, h.installer_url(), kInstallerSha256, notes));
    ClientResponse r = h.get("/api/update/check?force=1");
    EXPECT_EQ(r.status, 200) << c.version;
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.body, check_answer(c.available, kStartMs, nullptr, c.version, c.notes))
        << c.version;
  }
}

// Follows the clock through the cache rule. The first fetch is at the start and the forced one
// 1000 ms later, so the age is counted from the second. At an age equal to the limit nothing is
// fetched; the limit plus 1 ms brings the third fetch.
TEST(UpdateCheck, FetchesOnlyWhenForcedOrOlderThanSixHours) {
  UpdateHarness h;
  h.publish(manifest_json("0.1.17", h.installer_url()));
  auto fetches = [&] { return h.updates().count(kManifest); };

  h.get(kCheck);  // before any fetch has ended it always fetches
  EXPECT_EQ(fetches(), 1u);
  h.advance(1000);
  // Only the exact text 1 forces. The values true, 01, an empty one and 1 with an encoded space
  // count as not forced, and an unknown parameter is ignored, not refused.
  for (const char* target : {"/api/update/check", "/api/update/check?force=true",
                             "/api/update/check?force=", "/api/update/check?force=01",
                             "/api/update/check?forzar=1", "/api/update/check?force=1%20"}) {
    EXPECT_EQ(h.get(target).status, 200) << target;
    EXPECT_EQ(fetches(), 1u) << target;
  }
  // force is found behind another parameter, and the new fetch moves checked_ms to the present
  // clock.
  EXPECT_EQ(h.get("/api/update/check?otro=x&force=1").body,
            check_answer(true, kStartMs + 1000, nullptr, "0.1.17", nullptr));
  EXPECT_EQ(fetches(), 2u);

  h.advance(kUpdateCacheAgeMs);  // exactly six hours since the last fetch: still fresh
  h.get(kCheck);
  EXPECT_EQ(fetches(), 2u);
  h.advance(1);
  // The expected time is the start plus the 1000 ms of the first step, the cache age and the last
  // 1 ms.
  EXPECT_EQ(h.get(kCheck).body,
            check_answer(true, kStartMs + 1001 + kUpdateCacheAgeMs, nullptr, "0.1.17", nullptr));
  EXPECT_EQ(fetches(), 3u);
}

// The query is refused before the updater is asked. Nothing has been fetched yet, so an accepted
// check would have raised the count above 0.
TEST(UpdateCheck, ARepeatedForceIsRefusedWithoutFetching) {
  UpdateHarness h;
  h.publish(manifest_json("0.1.17", h.installer_url()));
  ClientResponse r = h.get("/api/update/check?force=1&force=1");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "Failed to deserialize query string: duplicate field `force`");
  EXPECT_EQ(h.updates().count(kManifest), 0u);
}

// A failed fetch adds its error but leaves the last good manifest in place: available, latest and
// notes keep their values, while checked_ms moves to the time of the attempt.
TEST(UpdateCheck, AFailedFetchKeepsTheLatestManifest) {
  UpdateHarness h;
  h.publish(manifest_json("0.1.17", h.installer_url(), kInstallerSha256, "Notas"));
  ASSERT_EQ(h.get(kCheck).body, check_answer(true, kStartMs, nullptr, "0.1.17", "Notas"));

  // With the server stopped no connection can be made, so this failure has no HTTP status to
  // report.
  h.updates().stop();
  h.advance(5000);
  ClientResponse failed = h.get("/api/update/check?force=1");
  EXPECT_EQ(failed.status, 200);
  // Just the start, the end and one phrase of the answer are fixed, because the text between them
  // comes from the connection error and may vary.
  const std::string opening = R"({"available":true,"checked_ms":)" +
                              std::to_string(kStartMs + 5000) +
                              R"(,"current":"0.1.16","error":"no se pudo consultar: )";
  EXPECT_TRUE(failed.body.starts_with(opening)) << failed.body;
  EXPECT_NE(failed.body.find("Couldn't connect to server"), std::string::npos) << failed.body;
  EXPECT_TRUE(failed.body.ends_with(R"(","latest":"0.1.17","notes":"Notas"})")) << failed.body;

  // Within six hours of the failed attempt the same error is repeated, without a new try.
  h.advance(60'000);
  // Equal bodies also mean that checked_ms still names the failed attempt, although the clock is
  // 60 seconds further on.
  EXPECT_EQ(h.get(kCheck).body, failed.body);
}

// The harness is shared by all cases. None of the failures may leave a manifest behind, so latest
// and notes have to be null up to the last case.
TEST(UpdateCheck, ManifestFailuresAreReportedWithTheirReason) {
  struct Case {
    const char* name;
    CannedAnswer manifest;
    // Only the beginning of the error, since a decoding error can go on with more detail.
    const char* error_start;
  };
  // The status is judged before the body: the 404 carries well-formed JSON and is still reported
  // as HTTP 404. The array is refused for its length, not for being an array.
  const Case kCases[] = {
      {"not found", {.status = 404, .body = "{}"}, "no se pudo consultar: HTTP 404"},
      {"server error", {.status = 500}, "no se pudo consultar: HTTP 500"},
      {"redirect",
       {.status = 302, .headers = {{"Location", "/dl/otro.json"}}},
       "no se pudo consultar: HTTP 302: redirección no seguida"},
      {"not JSON",
       {.body = "<html></html>"},
       "no se pudo consultar: error decoding response body: expected value"},
      {"a required field missing",
       {.body = R"({"version":"0.1.17","url":"u"})"},
       "no se pudo consultar: error decoding response body: missing field `sha256`"},
      {"short array",
       {.body = R"(["0.1.17","u"])"},
       "no se pudo consultar: error decoding response body: invalid length 2"},
  };
  UpdateHarness h;
  // The redirect's target holds a good manifest, so following it would turn that case into a
  // success; the count of 0 below shows that it is not even requested.
  h.updates().set("/dl/otro.json", {.body = manifest_json("0.1.17", h.installer_url())});
  for (const Case& c : kCases) {
    h.updates().set(kManifest, c.manifest);
    ClientResponse r = h.get("/api/update/check?force=1");
    EXPECT_EQ(r.status, 200) << c.name;
    EXPECT_TRUE(r.body.starts_with(R"({"available":false,"checked_ms":)")) << c.name;
    EXPECT_NE(r.body.find(std::string(R"("error":")") + c.error_start), std::string::npos)
        << c.name << ": " << r.body;
    EXPECT_TRUE(r.body.ends_with(R"(","latest":null,"notes":null})")) << c.name << ": " << r.body;
    EXPECT_EQ(h.updates().count("/dl/otro.json"), 0u) << c.name;
  }
}

// Asks the updater itself for the built-in addresses, so they can be checked without a request to
// them. The checks over HTTP come once the manifest address has been set again.
TEST(UpdateCheck, TheManifestAddressIsASetting) {
  UpdateHarness h;
  h.set_env("POS_UPDATE_URL", std::nullopt);
  EXPECT_EQ(h.updater().resolve_manifest_url(),
            "https://actualizaciones.zelmorpos.mx/dl/latest-linux.json");
  h.set_env("POS_UPDATE_ORIGIN", std::nullopt);
  EXPECT_EQ(h.updater().update_origin(), "https://actualizaciones.zelmorpos.mx");
  // The origin falls back to the built-in one here too, unlike the manifest address below.
  h.set_env("POS_UPDATE_ORIGIN", "");
  EXPECT_EQ(h.updater().update_origin(), "https://actualizaciones.zelmorpos.mx");

  // Set but empty: used as it is, and every fetch fails on it.
  h.set_env("POS_UPDATE_URL", "");
  EXPECT_EQ(h.updater().resolve_manifest_url(), "");
  ClientResponse r = h.get("/api/update/check?force=1");
  EXPECT_NE(r.body.find(R"("error":"no se pudo consultar: Bad scheme)"), std::string::npos)
      << r.body;
  // Read again at every fetch.
  h.updates().set("/otra/ruta.json", {.body = manifest_json("0.3.0", h.installer_url())});
  h.set_env("POS_UPDATE_URL", h.updates().url("/otra/ruta.json"));
  EXPECT_NE(h.get("/api/update/check?force=1").body.find(R"("latest":"0.3.0")"), std::string::npos);
}

TEST(UpdateApply, RefusesWithoutANewerVersion) {
  UpdateHarness h;
  // No manifest yet: the apply does not fetch one.
  EXPECT_EQ(h.post(kApply).body, apply_error("no hay actualización disponible"));
  EXPECT_TRUE(h.updates().requests().empty());
  // An equal version, a capital V, a lower one and a short one: 0.1 has no third part and ranks
  // below 0.1.16. Each needs a forced check first, because apply judges the manifest that the last
  // check stored.
  for (const char* version : {"0.1.16", "V1.0.0", "0.0.99", "0.1"}) {
    h.publish(manifest_json(version, h.installer_url()));
    h.get("/api/update/check?force=1");
    ClientResponse r = h.post(kApply);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, apply_error("no hay actualización disponible")) << version;
  }
  // The version is judged before the download, so no round asks for the installer.
  EXPECT_EQ(h.updates().count(kInstaller), 0u);
  EXPECT_TRUE(h.process().started().empty());
}

// An installer address must begin with the configured origin, character for character, followed by
// a slash. The slash matters: the origin with a 0 behind it begins with the same text but names
// another port, and the origin with an @ behind it is merely a user name in front of another host.
TEST(UpdateApply, TakesInstallersFromTheUpdateOriginOnly) {
  UpdateHarness h;
  const std::string port = std::to_string(h.updates().port());
  const std::string kUrls[] = {
      "http://localhost:" + port + kInstaller,          // another host name for the same server
      "HTTP://127.0.0.1:" + port + kInstaller,          // the scheme in upper case
      "https://127.0.0.1:" + port + kInstaller,         // another scheme
      "http://127.0.0.1:" + port + "0" + kInstaller,    // the origin not followed by "/"
      "http://127.0.0.1:" + port,                       // the origin alone
      "http://127.0.0.1:" + port + "@otro.example/x",   // the origin as user name
      "https://actualizaciones.zelmorpos.mx/dl/x.exe",  // the default origin, not this one
  };
  for (const std::string& url : kUrls) {
    h.publish(manifest_json("0.1.17", url));
    h.get("/api/update/check?force=1");
    ClientResponse r = h.post(kApply);
    EXPECT_EQ(r.status, 200) << url;
    EXPECT_EQ(r.body, R"({"error":"origen de actualización no confiable","ok":false})") << url;
  }
  // One manifest request for each of the seven addresses and nothing else, so no refused installer
  // was asked for at this server.
  EXPECT_EQ(h.updates().requests(), std::vector<std::string>(std::size(kUrls), kManifest));
  EXPECT_TRUE(h.process().started().empty());

  // The same origin check holds against the built-in origin.
  h.set_env("POS_UPDATE_ORIGIN", std::nullopt);
  // The host is that of the built-in origin, but the scheme is http instead of https, which alone
  // is enough for the refusal.
  h.publish(manifest_json("0.1.17", "http://actualizaciones.zelmorpos.mx/dl/x.exe"));
  h.get("/api/update/check?force=1");
  EXPECT_EQ(h.post(kApply).body, apply_error("origen de actualización no confiable"));
}

// Follows an accepted update through to what the process host recorded. Each case needs a harness
// of its own, because an updater that has started an installer refuses every later apply.
TEST(UpdateApply, InstallsAVerifiedInstallerFromAPrivateFolder) {
  struct Case {
    std::string version;
    std::string sha256;
    std::string file_name;
  };
  std::string upper(kInstallerSha256);
  // std::toupper is undefined for negative values other than EOF, so the character goes through
  // unsigned char first.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Letter case and white space around the digest do not matter. In the file name, slashes and
  // backslashes of the version become underscores while dots stay, so 0.1.17/../..\x turns into
  // 0.1.17_.._.._x and remains a single path component.
  const Case kCases[] = {
      {"0.1.17", std::string(kInstallerSha256), "ZelmorPOS-0.1.17-setup"},
      {"v0.2", upper + "\\n", "ZelmorPOS-v0.2-setup"},  // "\n" inside the JSON text
      {"0.1.17/../..\\\\x", " " + std::string(kInstallerSha256),
       "ZelmorPOS-0.1.17_.._.._x-setup"},
  };
  for (const Case& c : kCases) {
    UpdateHarness h;
    h.publish(manifest_json(c.version, h.installer_url(), c.sha256));
    h.get(kCheck);
    ClientResponse r = h.post(kApply);
    EXPECT_EQ(r.status, 200);
    // The version as the manifest wrote it (its "\\" is one backslash, written back as "\\").
    EXPECT_EQ(r.body, R"({"ok":true,"version":")" + c.version + "\"}") << c.version;

    std::vector<zelmor::testing::StartedProgram> started = h.process().started();
    ASSERT_EQ(started.size(), 1u) << c.version;
    const fs::path file = started[0].path;
    EXPECT_EQ(file.filename(), c.file_name);
    // The file lies two levels below the temp folder: a folder made for this update, then the
    // installer in it.
    EXPECT_EQ(file.parent_path().parent_path(), h.temp()) << file;
    EXPECT_TRUE(file.parent_path().filename().string().starts_with("zelmor-update-")) << file;
    EXPECT_EQ(started[0].bytes, kInstallerBytes);
    // Owner only, with the execute bit that a start needs.
    EXPECT_EQ(started[0].mode, 0700u);
    struct stat folder {};
    ASSERT_EQ(::stat(file.parent_path().c_str(), &folder), 0);
    // The mask keeps the setuid, setgid and sticky bits in the comparison, so the folder's mode
    // must be exactly 0700.
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    // A single exit, 1200 ms ahead and not at once, which leaves the answer time to go out.
    EXPECT_EQ(h.process().exits(), std::vector<std::chrono::milliseconds>{1200ms});
  }
}

// The cases share one harness, which also shows that a failed apply gives up its claim: if it did
// not, the second case would be told that an update is already being installed.
TEST(UpdateApply, RefusesAnInstallerThatFailsABeforeStartStep) {
  struct Case {
    const char* name;
    std::string sha256;
    CannedAnswer installer;
    // Compared as the whole error text here, not just its beginning.
    const char* error_start;
  };
  std::string other_digest(kInstallerSha256);
  // The real digest begins with 3, so this one has the right length and differs in one digit.
  other_digest[0] = '4';
  // The 63-digit case keeps a matching prefix from passing as a match. The changed bytes come with
  // the genuine digest, so there it is the download that differs.
  const Case kCases[] = {
      {"another digest",
       other_digest,
       {.body = std::string(kInstallerBytes)},
       "la verificación del instalador falló (SHA-256)"},
      {"a digest cut short",
       std::string(kInstallerSha256.substr(0, 63)),
       {.body = std::string(kInstallerBytes)},
       "la verificación del instalador falló (SHA-256)"},
      {"changed bytes",
       std::string(kInstallerSha256),
       {.body = "#!/bin/sh\nrm -rf ~\n"},
       "la verificación del instalador falló (SHA-256)"},
      {"not found", std::string(kInstallerSha256), {.status = 404}, "descarga: HTTP 404"},
      {"redirect",
       std::string(kInstallerSha256),
       {.status = 302, .headers = {{"Location", "/dl/otro.exe"}}},
       "descarga: HTTP 302: redirección no seguida"},
  };
  UpdateHarness h;
  h.updates().set("/dl/otro.exe", {.body = std::string(kInstallerBytes)});
  for (const Case& c : kCases) {
    h.publish(manifest_json("0.1.17", h.installer_url(), c.sha256));
    // Has to follow publish, which has just put the harmless installer at this path.
    h.updates().set(kInstaller, c.installer);
    h.get("/api/update/check?force=1");
    ClientResponse r = h.post(kApply);
    EXPECT_EQ(r.status, 200) << c.name;
    EXPECT_EQ(r.body, apply_error(c.error_start)) << c.name;
    EXPECT_EQ(h.updates().count("/dl/otro.exe"), 0u) << c.name;
    EXPECT_TRUE(h.process().started().empty()) << c.name;
    EXPECT_TRUE(fs::is_empty(h.temp())) << c.name;  // nothing written
    EXPECT_TRUE(h.process().exits().empty()) << c.name;
  }
}

// The server holds the installer back for 10 s and the updater allows 300 ms. Only the installer
// path is delayed, so the check before it still stores the manifest.
TEST(UpdateApply, ADownloadThatStallsEndsAtItsTimeout) {
  UpdateHarness h(300ms);
  h.publish(manifest_json("0.1.17", h.installer_url()));
  h.updates().set(kInstaller, {.body = std::string(kInstallerBytes), .delay = 10s});
  h.get(kCheck);
  ClientResponse r = h.post(kApply);
  EXPECT_TRUE(r.body.starts_with(R"({"error":"descarga: Operation timed out)")) << r.body;
  EXPECT_TRUE(h.process().started().empty());
}

// Takes one updater through a failed start, a failed save and a success. The last can only work if
// neither failure left the updater marked as installing.
TEST(UpdateApply, SaveAndStartFailuresSayWhyAndCanBeRetried) {
  UpdateHarness h;
  h.publish(manifest_json("0.1.17", h.installer_url()));
  h.get(kCheck);

  h.process().fail_starts("Permission denied");
  EXPECT_EQ(h.post(kApply).body,
            apply_error("no se pudo iniciar el instalador: Permission denied"));
  // With no installer running the program has to stay up, so no exit may be arranged.
  EXPECT_TRUE(h.process().exits().empty());
  // The private folder went with the file that could not be started.
  EXPECT_TRUE(fs::is_empty(h.temp()));

  // Without its parent the private folder cannot be made, so this try fails at saving, after the
  // download and before the start.
  fs::remove_all(h.temp());
  h.process().fail_starts(std::nullopt);
  EXPECT_EQ(h.post(kApply).body, apply_error("no se pudo guardar: No such file or directory"));

  fs::create_directory(h.temp());
  EXPECT_EQ(h.post(kApply).body, R"({"ok":true,"version":"0.1.17"})");
  EXPECT_EQ(h.process().started().size(), 1u);
  EXPECT_EQ(h.updates().count(kInstaller), 3u);  // every try downloads again
}

// Four clients at once must get one success and three refusals. Which of them wins is open, so the
// answers are counted and not compared by position. The single download shows that the refusal
// comes before it.
TEST(UpdateApply, NeverStartsTwice) {
  UpdateHarness h;
  h.publish(manifest_json("0.1.17", h.installer_url()));
  // The delay keeps the first apply in its download while the other three arrive.
  h.updates().set(kInstaller, {.body = std::string(kInstallerBytes), .delay = 500ms});
  h.get(kCheck);

  // Sized beforehand and not resized, so each thread can write through its own reference without a
  // lock.
  std::vector<std::string> answers(4);
  std::vector<std::thread> clients;
  for (std::string& answer : answers) {
    clients.emplace_back([&h, &answer] { answer = h.post(kApply).body; });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(std::count(answers.begin(), answers.end(), R"({"ok":true,"version":"0.1.17"})"), 1);
  EXPECT_EQ(std::count(answers.begin(), answers.end(),
                       apply_error("ya se está instalando una actualización")),
            3);
  EXPECT_EQ(h.updates().count(kInstaller), 1u);

  // Nor later, once its installer was started.
  EXPECT_EQ(h.post(kApply).body, apply_error("ya se está instalando una actualización"));
  EXPECT_EQ(h.process().started().size(), 1u);
  EXPECT_EQ(h.process().exits().size(), 1u);
}

// The exit is arranged after the installer has started, and that start cannot be taken back. So
// the claim is kept despite the 500, and the second apply is refused although exits work again;
// giving it up would let a second installer start.
TEST(UpdateApply, AnExitThatCannotBeArrangedFailsTheRequestButStartsNoSecondInstaller) {
  UpdateHarness h;
  h.publish(manifest_json("0.1.17", h.installer_url()));
  h.get(kCheck);
  h.process().fail_exits(true);
  EXPECT_EQ(h.post(kApply).status, 500);
  h.process().fail_exits(false);
  EXPECT_EQ(h.post(kApply).body, apply_error("ya se está instalando una actualización"));
  EXPECT_EQ(h.process().started().size(), 1u);
}

TEST(UpdateRoutes, AnswerWithoutTheApiLayersAndIgnoreTheApplyBody) {
  UpdateHarness h;
  h.publish(manifest_json("0.1.17", h.installer_url()));
  // A braced list is evaluated from left to right, so the check has stored the manifest before the
  // apply is sent.
  for (ClientResponse r : {h.get(kCheck), h.post(kApply, {{"Content-Type", "text/plain"}}, "{")}) {
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_FALSE(r.header("access-control-allow-origin"));
    EXPECT_FALSE(r.header("cache-control"));
  }
  // Status 200 would fit a refusal as well; the started installer shows that the apply went
  // through.
  EXPECT_EQ(h.process().started().size(), 1u);
}

// A foreign Origin header is answered with 403 before the updater is reached, on check as well as
// on apply. Requests without the header pass, as in the other tests.
TEST(UpdateRoutes, RefuseAPageOfAnotherOrigin) {
  UpdateHarness h;
  h.publish(manifest_json("0.1.17", h.installer_url()));
  h.get(kCheck);
  const std::string port = std::to_string(h.port());
  // Another site, the null that browsers send for an opaque origin, and this machine on another
  // port.
  for (const char* origin : {"http://tienda-falsa.example", "null", "http://127.0.0.1:1"}) {
    ClientResponse applied = h.post(kApply, {{"Origin", origin}});
    EXPECT_EQ(applied.status, 403) << origin;
    EXPECT_EQ(applied.body, "origen no permitido") << origin;
    EXPECT_EQ(h.get("/api/update/check?force=1", {{"Origin", origin}}).status, 403) << origin;
  }
  // The one request is that of the check before the loop; the refused checks fetched nothing,
  // forced as they were.
  EXPECT_EQ(h.updates().requests(), std::vector<std::string>{kManifest});
  EXPECT_TRUE(h.process().started().empty());

  // The till page itself is served.
  EXPECT_EQ(h.post(kApply, {{"Origin", "http://127.0.0.1:" + port}}).body,
            R"({"ok":true,"version":"0.1.17"})");
}

// The pause runs from the end of a fetch. The 200 ms answer makes this visible: a period counted
// from the start of each fetch would be over before the answer came, giving gaps of about 200 ms
// instead of at least 300.
TEST(UpdateLoop, FetchesAtOnceAndThenAPeriodAfterEachFetchEnded) {
  UpdateHarness h;
  h.updates().set(kManifest, {.body = manifest_json("0.1.17", h.installer_url()), .delay = 200ms});
  const auto started = std::chrono::steady_clock::now();
  // The jthread hands its own stop token to the lambda. It is declared after h, so it would be
  // stopped and joined before the harness goes.
  std::jthread loop([&h](std::stop_token stop) { run_update_loop(h.updater(), stop, 100ms); });
  // The 20 s limit keeps a loop that does not fetch from hanging the test.
  while (h.updates().count(kManifest) < 3 && std::chrono::steady_clock::now() - started < 20s) {
    std::this_thread::sleep_for(10ms);
  }
  loop.request_stop();
  loop.join();

  std::vector<UpdateServer::Clock::time_point> arrivals = h.updates().arrivals(kManifest);
  ASSERT_GE(arrivals.size(), 3u);
  EXPECT_LT(arrivals[0] - started, 2s);
  for (size_t i = 1; i < arrivals.size(); ++i) {
    EXPECT_GE(arrivals[i] - arrivals[i - 1], 300ms) << i;  // 200 ms answer + 100 ms pause
  }
  // A third arrival means that earlier fetches have ended, so a manifest is held by now and can be
  // read.
  EXPECT_EQ(h.updater().state().manifest->version, "0.1.17");
}

}  // namespace
}  // namespace zelmor::shell
