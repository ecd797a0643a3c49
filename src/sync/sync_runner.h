// The node's own sync run: this node's change feed sent to its central, and the central's
// feed applied here, the way a till and a central have always spoken (the peer routes of
// sync_routes.h, the central's sync key in "X-Sync-Key"). The central's address and key, and
// per central node id a cursor for each direction, are kept in this node's database
// (storage/sync_store.h); the runner runs on POST /api/sync/run and on its own timer while a
// central is set.
//
// One run: the central says who it is (GET /api/node); a central of another node id than the
// one this node last met at the address, one whose feed ends below this node's pull cursor or
// holds another record at that cursor than the one this node read there (a backup put back
// and written to since), or one that holds fewer of this node's records than this node has
// sent it, is a central that changed (a new file, a backup): both directions start again from
// the start, and receivers skip what they already hold. Then pages of the local feed after the
// push cursor go to the central's push (bodies of at most kRunBatch records and kRunBodyBytes
// bytes, the cursor moving past each body the central took), and pages of the central's feed
// after the pull cursor are applied here through the push handler, back to back while either
// side has more, while the run's time (kRunBudget) has room for a page's calls as long as its
// slowest call took, each direction's first page whatever the time: a run that ends so says
// there is more and ends in nothing else, and the next run goes on from where it ended. A
// failure ends the run there: the next one sends again what was not taken. The program's stop
// (stop()) ends a run before its next page and cancels the call it waits on.
//
// One run at a time: a call that comes while one is in flight gets that run's summary when it
// ends, and calls start a run at most once every `call_gap` (the timer aside).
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
#include "json/value.h"
#include "storage/changes_store.h"
#include "storage/sync_store.h"
#include "sync/sync_routes.h"
#include "webclient/web_client.h"
#include "wire/sync_central_records.h"

namespace zelmor::sync {

inline constexpr int64_t kRunBatch = 2000;          // records per feed page and per body
inline constexpr size_t kRunBodyBytes = 1'900'000;  // under the API's 2 MiB body limit
inline constexpr size_t kShownRunReasons = 5;
// No page starts once a run has taken this long (less its slowest call), but each direction's
// first; a call to the central waits for its answer at most kMostCallTime, so a central that
// never answers ends the run at its first call.
inline constexpr std::chrono::seconds kRunBudget{45};
inline constexpr std::chrono::seconds kMostCallTime{25};
// Runs started by calls: at most one per this long, by default.
inline constexpr std::chrono::milliseconds kCallGap{3000};

inline constexpr std::string_view kCentralChangedText =
    "El central cambió: se envía todo de nuevo";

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
  std::string notice;    // kCentralChangedText when the run started again from the start
  bool more = false;  // it ended early (its time, the program's stop): the next run goes on
  std::string central_name;  // the central as it names itself; "" when it did not say
  // What the central holds and refused of this node's records, as it said when this run
  // pulled; none when it did not say (a central of an older version).
  std::optional<storage::WriterHolds> at_central;
};

// {"at_central" (sync::writer_holds_json, or null), "central", "central_name", "error",
// "finished_ms", "held", "more", "notice", "ok", "reasons" [{"at","op_id","reason"}],
// "received", "refused", "retry", "sent", "started_ms"}.
std::string summary_json(const RunSummary& s);

// How a run reaches the central (webclient::fetch; a test may stand in for it).
using Fetch = std::function<std::expected<webclient::Answer, std::string>(const webclient::Call&)>;

class SyncRunner {
 public:
  using Clock = std::chrono::steady_clock;

  SyncRunner(std::shared_ptr<api::CoreState> core, PushHooks hooks,
             Fetch fetch = webclient::fetch, std::chrono::milliseconds call_gap = kCallGap);
  ~SyncRunner();  // stop(), and the timer joined
  SyncRunner(const SyncRunner&) = delete;
  SyncRunner& operator=(const SyncRunner&) = delete;

  // One run now, or the one in flight when it ends; none when no central is set (or its
  // setting cannot be read: then an error summary).
  std::optional<RunSummary> run_now();

  // A run for a call that arrived at `arrived`: the run in flight, or one that ran since the
  // call arrived, when there is one; otherwise a new one, once `call_gap` has passed since the
  // last run a call started.
  std::optional<RunSummary> run_for_call(Clock::time_point arrived);

  // The last run's summary, or none before the first.
  std::optional<RunSummary> last() const;
  bool running() const { return running_.load(); }

  // How often calls may start a run (before the first run; POS_SYNC_RUN_GAP_MS sets it).
  void set_call_gap(std::chrono::milliseconds gap) {
    std::scoped_lock lock(last_mutex_);
    call_gap_ = gap;
  }
  // How long a run starts pages for (kRunBudget unless POS_SYNC_RUN_BUDGET_MS says), from the
  // next run on.
  void set_run_budget(std::chrono::milliseconds budget) {
    std::scoped_lock lock(last_mutex_);
    budget_ = budget;
  }

  // A run every `every` on a thread of its own while a central is set (the first `every`
  // after the start); a second call does nothing.
  void start_timer(std::chrono::milliseconds every);

  // For the program's stop, from any thread: the run in flight ends before its next page, a
  // call it waits on is cancelled (its cursors keep what the central took and what was
  // applied), its summary says there is more; no run starts from now on (a call is answered
  // kCancelledText) and the timer ends.
  void stop();

 private:
  struct Run;  // one run's state (sync_runner.cpp)

  // The run itself, on the calling thread; none without a central.
  std::optional<RunSummary> run_once();
  // With `lock` held and no run in flight: runs one and tells the waiting calls.
  std::optional<RunSummary> run_locked(std::unique_lock<std::mutex>& lock);
  RunSummary run_with(const storage::SyncCentralRow& central);
  // Keeps the names of the other nodes a central's answer tells ("names"); why that failed.
  std::optional<std::string> hear_names(const json::Value& answer);
  // Ends the run: with `why` when its call failed, with more to do when the stop cut it.
  bool call_failed(Run& run, std::string why);
  // Whether the run ends before its next page or body, with more to do: the stop, or its time
  // (for a direction's `first` page, only the stop).
  bool ends_here(Run& run, bool first) const;
  bool meet_central(Run& run);
  bool check_central(Run& run);
  bool send_local(Run& run);
  bool apply_central(Run& run);
  // Keeps how many of the records this node sent the central's "yours" does not account for.
  std::expected<void, std::string> keep_shortfall(Run& run, const json::Value& yours);
  std::expected<webclient::Answer, std::string> call_central(Run& run, std::string_view method,
                                                             const std::string& path,
                                                             std::string_view body = {});

  std::shared_ptr<api::CoreState> core_;
  PushHooks hooks_;
  Fetch fetch_;
  std::chrono::milliseconds call_gap_;
  std::chrono::milliseconds budget_ = kRunBudget;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  mutable std::mutex last_mutex_;  // guards the fields below; never held across a run
  std::condition_variable run_ended_;
  uint64_t runs_ended_ = 0;
  std::optional<RunSummary> last_;  // none also when the last run found no central
  Clock::time_point last_ended_{};
  Clock::time_point last_call_run_{};
  std::mutex timer_mutex_;
  std::condition_variable timer_wake_;
  std::thread timer_;
};

// GET /api/sync/central: {"has_key", "name" (this register's name), "url"} (never the key).
// PUT /api/sync/central: sets it from {"url", "key", "name"} (the address trimmed, without its
// trailing "/"; 400 for an address that is not http or https with a host, one with a user or
// password in it, a key that is not 1 to 200 printable characters, or a name of more than
// storage::kMostNameChars characters; a key left off keeps the stored one, and a new central
// without one is 400; a name left off keeps the stored one); answers as GET.
api::Reply handle_get_sync_central(api::CoreState& core);
api::Reply handle_put_sync_central(api::CoreState& core, const wire::SyncCentralReq& req);

// POST /api/sync/run: a run for this call (SyncRunner::run_for_call), answered with its summary
// (200 whether the run went through or not: the summary says); 409 when no central is set.
api::Reply handle_run_sync(SyncRunner& runner, SyncRunner::Clock::time_point arrived);

// GET /api/sync/status: {"central" (the address, "" without one), "holds" (the records this
// node holds or refused, sync::hold_status_json), "last" (the last run's summary or null),
// "locked" ([{"address","until_ms"}]: callers whose wrong keys locked this node's key check),
// "names" ({node id: its name as a person knows it}, for the nodes it knows a name of),
// "running"}.
api::Reply handle_get_sync_status(api::CoreState& core, SyncRunner& runner);

// Attaches the four handlers to their rows of the route table; the run on the lane of the
// routes that wait on another machine.
void register_sync_run_routes(api::ApiRouter& router, std::shared_ptr<api::CoreState> core,
                              std::shared_ptr<SyncRunner> runner);

}  // namespace zelmor::sync
