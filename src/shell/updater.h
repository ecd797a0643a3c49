// The program's update check and install: the process-wide update state, the manifest fetch
// that the background loop and the check route share, and the install the apply route runs.
//
//   auto updater = std::make_shared<Updater>(UpdaterOptions{},
//                                            std::make_shared<platform::SystemProcessHost>());
//   std::thread([updater] { run_update_loop(*updater, {}); }).detach();
//   UpdateState now = updater->check(/*force=*/false);
//
// Locking: the state's one mutex is held only to read or write the state, never across the
// network, a file write or a process start, and no other lock is taken under it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/data_folder.h"
#include "platform/process_start.h"
#include "shell/update_manifest.h"

namespace zelmor::shell {

// The update server's origin: installers are taken from there only. POS_UPDATE_ORIGIN
// replaces it (a test's server on this machine, a shop's own mirror).
inline constexpr std::string_view kDefaultUpdateOrigin = "https://actualizaciones.zelmorpos.mx";
// This platform's manifest: a till must never be offered another platform's installer.
inline constexpr std::string_view kManifestPath = "/dl/latest-linux.json";
// The pause between the end of one background fetch and the start of the next.
inline constexpr std::chrono::milliseconds kUpdateLoopPeriod = std::chrono::hours(24);
// A check without force fetches only when the last attempt is older than this.
inline constexpr uint64_t kUpdateCacheAgeMs = 21'600'000;
inline constexpr std::chrono::milliseconds kManifestTimeout = std::chrono::seconds(20);
// The installer's whole download, connection included.
inline constexpr std::chrono::milliseconds kDownloadTimeout = std::chrono::minutes(30);
inline constexpr std::chrono::milliseconds kInstallExitDelay{1200};

inline constexpr std::string_view kFetchFailedOpening = "no se pudo consultar: ";
inline constexpr std::string_view kNoUpdateText = "no hay actualización disponible";
inline constexpr std::string_view kUntrustedOriginText = "origen de actualización no confiable";
inline constexpr std::string_view kApplyRunningText = "ya se está instalando una actualización";
inline constexpr std::string_view kDownloadFailedOpening = "descarga: ";
inline constexpr std::string_view kDigestMismatchText =
    "la verificación del instalador falló (SHA-256)";
inline constexpr std::string_view kSaveFailedOpening = "no se pudo guardar: ";
inline constexpr std::string_view kStartFailedOpening = "no se pudo iniciar el instalador: ";

// What the program knows of the newest version. Lives in memory only.
struct UpdateState {
  std::optional<Manifest> manifest;  // of the last successful fetch
  uint64_t checked_ms = 0;           // when the last fetch (either outcome) ended; 0 = never
  std::optional<std::string> error;  // of the last fetch, when it failed
};

struct UpdaterOptions {
  // Where POS_UPDATE_URL and POS_UPDATE_ORIGIN are read (none: the process environment).
  platform::EnvLookup env;
  // Milliseconds since the Unix epoch, 0 before it (none: the system clock).
  std::function<uint64_t()> now_ms;
  // Where the installer's private folder is made (empty: the system's temporary folder,
  // $TMPDIR or /tmp, looked up at each install).
  std::filesystem::path temp_folder;
  std::chrono::milliseconds manifest_timeout = kManifestTimeout;
  std::chrono::milliseconds download_timeout = kDownloadTimeout;
};

class Updater {
 public:
  Updater(UpdaterOptions options, std::shared_ptr<platform::ProcessHost> process);

  // POS_UPDATE_URL when set and valid UTF-8 (unchanged, even empty), else the default
  // origin's manifest. Read again on every fetch.
  std::string resolve_manifest_url() const;
  // POS_UPDATE_ORIGIN when set, valid UTF-8 and not empty, else kDefaultUpdateOrigin.
  std::string update_origin() const;

  // One fetch of the manifest; its outcome goes into the state when it has ended: the
  // manifest and no error, or "no se pudo consultar: <reason>" with the older manifest kept.
  // Any number may run at once; the last to end wins.
  void fetch_manifest();

  // The state after fetching when `force`, or when the last attempt is older than 6 hours
  // (always before the first attempt has ended).
  UpdateState check(bool force);

  UpdateState state() const;

  // Installs the stored manifest's version, without fetching it again: checks that it is
  // newer and that its installer lies on the update origin, downloads it, checks its SHA-256,
  // writes it into a private folder under the temporary folder (removed again when the
  // installer cannot be started), starts it, and has the process end 1.2 s later. Returns the version, or the Spanish text of the step that
  // refused (kNoUpdateText ... kStartFailedOpening + reason). While one install runs, or once
  // one has started its installer, another is refused with kApplyRunningText. Throws, as
  // ProcessHost::exit_after_delay does, when the exit cannot be arranged.
  std::expected<std::string, std::string> apply();

 private:
  // Download, digest, file and start: the steps after the address was judged.
  std::expected<void, std::string> install(const Manifest& manifest);
  uint64_t now_ms() const;

  UpdaterOptions options_;
  std::shared_ptr<platform::ProcessHost> process_;
  mutable std::mutex mutex_;
  UpdateState state_;
  std::atomic<bool> applying_{false};
};

// The background check: fetch_manifest at once, then again `period` after each fetch has
// ended, until `stop` is requested (never, for a default token).
void run_update_loop(Updater& updater, std::stop_token stop,
                     std::chrono::milliseconds period = kUpdateLoopPeriod);

}  // namespace zelmor::shell
