// The node's own sync run: this node's change feed sent to its central, and the central's
// feed applied here, the way a till and a central have always spoken (the peer routes of
// sync_routes.h, the central's sync key in "X-Sync-Key"). The central's address and key, and
// per address a cursor for each direction, are kept in this node's database
// (storage/sync_store.h); the runner runs on POST /api/sync/run and on its own timer while a
// central is set.
//
// One run: the local feed after the push cursor (one page of at most kRunBatch records) goes
// to the central's push in bodies of at most kRunBatch records and kRunBodyBytes bytes, the
// push cursor moving past each body the central accepted; then one page of the central's feed
// after the pull cursor is applied here through the push handler, the pull cursor moving past
// it. A failure ends the run there: the next one sends again what was not accepted, and the
// receiving side skips what it already holds. A backlog drains over the following runs.
//
//   auto runner = std::make_shared<sync::SyncRunner>(core, hooks);
//   runner->start_timer(std::chrono::seconds(30));
//   std::optional<sync::RunSummary> summary = runner->run_now();
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/api_router.h"
#include "api/core_state.h"
#include "storage/changes_store.h"
#include "storage/sync_store.h"
#include "sync/sync_routes.h"
#include "webclient/web_client.h"
#include "wire/sync_central_records.h"

namespace zelmor::sync {

inline constexpr int64_t kRunBatch = 2000;          // records per feed page and per body
inline constexpr size_t kRunBodyBytes = 1'900'000;  // under the API's 2 MiB body limit
inline constexpr size_t kShownRunReasons = 5;

// One record a receiver refused or held, with its reason; `at` "central" or "local".
struct RunReason {
  std::string op_id;
  std::string reason;
  std::string at;
};

// What one run did.
struct RunSummary {
  std::string central;  // the address synced with
  bool ok = false;
  std::string error;  // why the run stopped; "" when it went through
  int64_t started_ms = 0;
  int64_t finished_ms = 0;
  int64_t sent = 0;      // local records the central took (new to it or not)
  int64_t received = 0;  // central records this node took
  int64_t held = 0;      // of both, held by their receiver until its clock allows them
  int64_t refused = 0;   // of both, refused by their receiver
  int64_t retry = 0;     // of both, to be sent again: their writer's share of held records was full
  std::vector<RunReason> reasons;  // the first kShownRunReasons
  // What the central holds and refused of this node's records, as it said when this run
  // pulled; none when it did not say (a central of an older version).
  std::optional<storage::WriterHolds> at_central;
};

// {"at_central" (sync::writer_holds_json, or null), "central", "error", "finished_ms", "held", "ok", "reasons" [{"at","op_id","reason"}],
// "received", "refused", "retry", "sent", "started_ms"}.
std::string summary_json(const RunSummary& s);

// How a run reaches the central (webclient::fetch; a test may stand in for it).
using Fetch = std::function<std::expected<webclient::Answer, std::string>(const webclient::Call&)>;

class SyncRunner {
 public:
  SyncRunner(std::shared_ptr<api::CoreState> core, PushHooks hooks,
             Fetch fetch = webclient::fetch);
  ~SyncRunner();  // stops the timer, ending a run in progress at its next call
  SyncRunner(const SyncRunner&) = delete;
  SyncRunner& operator=(const SyncRunner&) = delete;

  // One run now, once a run in progress has ended; none when no central is set (or its
  // setting cannot be read: then an error summary).
  std::optional<RunSummary> run_now();

  // The last run's summary, or none before the first.
  std::optional<RunSummary> last() const;
  bool running() const { return running_.load(); }

  // A run every `every` on a thread of its own while a central is set (the first `every`
  // after the start); a second call does nothing.
  void start_timer(std::chrono::milliseconds every);

 private:
  RunSummary run_with(const storage::SyncCentralRow& central);
  bool send_local(const storage::SyncCentralRow& central, int64_t cursor, RunSummary& s);
  bool apply_central(const storage::SyncCentralRow& central, int64_t cursor, RunSummary& s);
  std::expected<webclient::Answer, std::string> call_central(const storage::SyncCentralRow& c,
                                                             std::string_view method,
                                                             const std::string& path,
                                                             std::string_view body);

  std::shared_ptr<api::CoreState> core_;
  PushHooks hooks_;
  Fetch fetch_;
  std::mutex run_mutex_;  // held for a whole run: one run at a time
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  mutable std::mutex last_mutex_;
  std::optional<RunSummary> last_;
  std::mutex timer_mutex_;
  std::condition_variable timer_wake_;
  std::thread timer_;
};

// GET /api/sync/central: {"has_key", "url"} (never the key). PUT /api/sync/central: sets it
// from {"url", "key"} (the address trimmed, without its trailing "/"; 400 for an address that
// is not http or https with a host, or a key that is not 1 to 200 printable characters; a key
// left off keeps the stored one, and a new central without one is 400); answers as GET.
api::Reply handle_get_sync_central(api::CoreState& core);
api::Reply handle_put_sync_central(api::CoreState& core, const wire::SyncCentralReq& req);

// POST /api/sync/run: one run, answered with its summary (200 whether the run went through or
// not: the summary says); 409 when no central is set.
api::Reply handle_run_sync(SyncRunner& runner);

// GET /api/sync/status: {"central" (the address, "" without one), "holds" (the records this
// node holds or refused, sync::hold_status_json), "last" (the last run's summary or null),
// "locked" ([{"address","until_ms"}]: callers whose wrong keys locked this node's key check),
// "running"}.
api::Reply handle_get_sync_status(api::CoreState& core, SyncRunner& runner);

// Attaches the four handlers to their rows of the route table; the run on a thread of its own.
void register_sync_run_routes(api::ApiRouter& router, std::shared_ptr<api::CoreState> core,
                              std::shared_ptr<SyncRunner> runner);

}  // namespace zelmor::sync
