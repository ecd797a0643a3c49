// The update state and the install. The install's order is what makes it safe: the address
// is judged before anything is fetched, the bytes are judged (SHA-256) before anything is
// written, and the file that is started is the one just written into a folder only this user
// can reach.
#include "shell/updater.h"

#include <condition_variable>
#include <system_error>
#include <utility>

#include "api/credentials.h"
#include "base/env.h"
#include "platform/private_file.h"
#include "shell/update_client.h"

namespace zelmor::shell {

namespace {

uint64_t system_now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

std::optional<std::string> process_env(const char* name) { return base::env_text(name); }

// Any status that is not a failure has its body read as the manifest, whatever its media type.
std::expected<Manifest, std::string> download_manifest(const std::string& url,
                                                       std::chrono::milliseconds timeout) {
  std::expected<HttpAnswer, std::string> answer = http_get(url, timeout);
  if (!answer) return std::unexpected(std::move(answer.error()));
  std::expected<Manifest, std::string> manifest = decode_manifest(answer->body);
  if (!manifest) return std::unexpected("error decoding response body: " + manifest.error());
  return manifest;
}

// Clears the in-progress mark when an install fails; keeps it once the installer started.
class ApplyMark {
 public:
  explicit ApplyMark(std::atomic<bool>& mark) : mark_(mark) {}
  ~ApplyMark() {
    if (!keep_) mark_.store(false);
  }
  ApplyMark(const ApplyMark&) = delete;
  ApplyMark& operator=(const ApplyMark&) = delete;
  void keep() { keep_ = true; }

 private:
  std::atomic<bool>& mark_;
  bool keep_ = false;
};

}  // namespace

Updater::Updater(UpdaterOptions options, std::shared_ptr<platform::ProcessHost> process)
    : options_(std::move(options)), process_(std::move(process)) {
  if (!options_.env) options_.env = process_env;
  if (!options_.now_ms) options_.now_ms = system_now_ms;
}

std::string Updater::resolve_manifest_url() const {
  if (std::optional<std::string> url = options_.env("POS_UPDATE_URL")) return *url;
  return std::string(kDefaultUpdateOrigin) + std::string(kManifestPath);
}

std::string Updater::update_origin() const {
  std::optional<std::string> origin = options_.env("POS_UPDATE_ORIGIN");
  if (origin && !origin->empty()) return *origin;
  return std::string(kDefaultUpdateOrigin);
}

uint64_t Updater::now_ms() const { return options_.now_ms(); }

void Updater::fetch_manifest() {
  std::expected<Manifest, std::string> fetched =
      download_manifest(resolve_manifest_url(), options_.manifest_timeout);
  std::scoped_lock lock(mutex_);
  state_.checked_ms = now_ms();
  if (fetched) {
    state_.manifest = std::move(*fetched);
    state_.error.reset();
  } else {
    state_.error = std::string(kFetchFailedOpening) + fetched.error();
  }
}

UpdateState Updater::check(bool force) {
  uint64_t elapsed = 0;
  {
    std::scoped_lock lock(mutex_);
    uint64_t now = now_ms();
    elapsed = now > state_.checked_ms ? now - state_.checked_ms : 0;
  }
  if (force || elapsed > kUpdateCacheAgeMs) fetch_manifest();
  return state();
}

UpdateState Updater::state() const {
  std::scoped_lock lock(mutex_);
  return state_;
}

std::expected<std::string, std::string> Updater::apply() {
  std::optional<Manifest> manifest = state().manifest;
  if (!manifest || !is_newer_version(manifest->version)) {
    return std::unexpected(std::string(kNoUpdateText));
  }
  // Byte for byte, case included: "HTTPS://" or an upper-case host is another address.
  if (!manifest->url.starts_with(update_origin() + "/")) {
    return std::unexpected(std::string(kUntrustedOriginText));
  }
  if (applying_.exchange(true)) return std::unexpected(std::string(kApplyRunningText));
  ApplyMark mark(applying_);
  if (auto installed = install(*manifest); !installed) return std::unexpected(installed.error());
  mark.keep();  // the installer runs: never a second one, even when the exit below fails
  process_->exit_after_delay(kInstallExitDelay);
  return manifest->version;
}

std::expected<void, std::string> Updater::install(const Manifest& manifest) {
  std::expected<HttpAnswer, std::string> download =
      http_get(manifest.url, options_.download_timeout);
  if (!download) return std::unexpected(std::string(kDownloadFailedOpening) + download.error());

  const std::string digest = api::hex_encode(api::sha256_digest(download->body));
  if (!digest_matches(manifest.sha256, digest)) {
    return std::unexpected(std::string(kDigestMismatchText));
  }

  std::filesystem::path temp = options_.temp_folder;
  if (temp.empty()) {
    std::error_code ec;
    temp = std::filesystem::temp_directory_path(ec);
    if (ec) return std::unexpected(std::string(kSaveFailedOpening) + ec.message());
  }
  auto file = platform::write_private_executable(temp, installer_file_name(manifest.version),
                                                 download->body);
  if (!file) return std::unexpected(std::string(kSaveFailedOpening) + file.error());

  if (auto started = process_->start_program(*file); !started) {
    std::error_code ignored;
    std::filesystem::remove_all(file->parent_path(), ignored);
    return std::unexpected(std::string(kStartFailedOpening) + started.error());
  }
  return {};
}

void run_update_loop(Updater& updater, std::stop_token stop, std::chrono::milliseconds period) {
  std::mutex mutex;
  std::condition_variable_any wake;
  while (!stop.stop_requested()) {
    updater.fetch_manifest();
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, period, [] { return false; });
  }
}

}  // namespace zelmor::shell
