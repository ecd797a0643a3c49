// The runner, its summary's JSON and the routes of the node's own sync.
#include "sync/sync_runner.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "api/clock.h"
#include "api/sync_key.h"
#include "api/text.h"
#include "api/write_scope.h"
#include "base/text.h"
#include "json/body.h"
#include "json/record.h"
#include "json/value.h"
#include "json/writer.h"
#include "storage/sync_store.h"
#include "sync/feed_text.h"
#include "sync/held_changes.h"
#include "wire/sync_records.h"

namespace zelmor::sync {

namespace {

using http::Method;

constexpr size_t kMostFeedBytes = size_t{64} << 20;
constexpr size_t kMostNodeAnswerBytes = size_t{64} << 10;
constexpr size_t kMostPushAnswerBytes = size_t{1} << 20;
// The statuses a central refuses this node with: its key missing, wrong, or locked for now.
constexpr long kRefusals[] = {401, 403, 429};
constexpr size_t kMostKeyBytes = 200;

constexpr std::string_view kUnreadFeedText =
    "el central respondió una lista de cambios que esta caja no lee";
constexpr std::string_view kNoCentralText =
    "esta caja no tiene central: escribe su URL y su clave en Configuración → Esta caja y red";
constexpr std::string_view kUserInUrlText =
    "La URL del central no lleva usuario ni contraseña: escribe solo la dirección (la clave va "
    "en su propio campo)";

int64_t wall_ms() { return static_cast<int64_t>(api::now_ms()); }

json::Value reason_json(const RunReason& r) {
  return json::Value::object({{"at", r.at}, {"op_id", r.op_id}, {"reason", r.reason}});
}

// The first line of a refusal's text, at most 200 bytes of it.
std::string short_text(std::string_view text) {
  std::string line = api::trim(text.substr(0, std::min(text.find('\n'), size_t{200})));
  return line;
}

int64_t count_of(const json::Value& answer, std::string_view key) {
  const json::Value* v = answer.find(key);
  const int64_t n = v != nullptr ? v->get_i64().value_or(0) : 0;
  return std::max<int64_t>(n, 0);
}

// Adds what a push answer says it held and refused, and the first of its reasons.
void count_answer(const json::Value& answer, std::string_view at, RunSummary& s) {
  s.held += count_of(answer, "held");
  s.refused += count_of(answer, "refused");
  s.retry += count_of(answer, "retry");
  for (std::string_view list : {"refusals", "holds", "retries"}) {
    const json::Value* items = answer.find(list);
    if (items == nullptr || items->get_array() == nullptr) continue;
    for (const json::Value& item : *items->get_array()) {
      if (s.reasons.size() >= kShownRunReasons) return;
      const json::Value* reason = item.find("reason");
      if (reason == nullptr || !reason->is_string()) continue;
      const json::Value* op = item.find("op_id");
      s.reasons.push_back({op != nullptr && op->is_string() ? op->as_string() : "",
                           reason->as_string(), std::string(at)});
    }
  }
}

// The bodies one feed page is sent in: each at most kRunBatch records and kRunBodyBytes bytes
// (a record alone larger than that goes alone), with the highest seq it carries.
struct Body {
  std::string text;
  int64_t records = 0;
  int64_t top_seq = 0;
};

std::vector<Body> bodies_of(const std::vector<storage::ChangeRecord>& rows) {
  std::vector<Body> bodies;
  Body body;
  std::string entry;
  auto close = [&] {
    if (body.records == 0) return;
    body.text.append("]}");
    bodies.push_back(std::move(body));
    body = Body{};
  };
  for (const storage::ChangeRecord& r : rows) {
    entry.clear();
    append_feed_entry(entry, r);
    if (body.records > 0 && (body.records >= kRunBatch ||
                             body.text.size() + entry.size() + 3 > kRunBodyBytes)) {
      close();
    }
    body.text.append(body.records == 0 ? R"({"changes":[)" : ",");
    body.text.append(entry);
    body.records += 1;
    body.top_seq = std::max(body.top_seq, r.seq);
  }
  close();
  return bodies;
}

// The log position of the first record a push answer asks for again, when one of `rows`.
std::optional<int64_t> retry_seq(const json::Value& answer,
                                 const std::vector<storage::ChangeRecord>& rows) {
  const std::optional<std::string> again = first_retry(answer);
  if (!again) return std::nullopt;
  for (const storage::ChangeRecord& r : rows) {
    if (r.op_id == *again) return r.seq;
  }
  return std::nullopt;
}

// Runs `write` (a write of the run's own rows, given the database) in a write scope of its
// own; why it failed, or none.
template <typename Write>
std::optional<std::string> write_rows(api::CoreState& core, Write&& write) {
  auto done = api::run_write(core, [&](api::WriteScope& w) -> api::ApiResult<void> {
    if (auto r = write(w.db()); !r) return api::storage_failure(r.error());
    return {};
  });
  if (!done) return std::move(done.error().message);
  return std::nullopt;
}

// Fails the run with `why`.
bool fail(RunSummary& s, std::string why) {
  s.error = std::move(why);
  return false;
}

// The answer of a central call that must be a 200 with a JSON object, or why the run stops.
std::expected<json::Value, std::string> central_answer(
    const std::expected<webclient::Answer, std::string>& answer) {
  if (!answer) return std::unexpected("no se pudo llegar al central: " + answer.error());
  if (std::ranges::find(kRefusals, answer->status) != std::end(kRefusals)) {
    const std::string said = short_text(answer->body);
    return std::unexpected("el central rechazó esta caja: " +
                           (said.empty() ? "HTTP " + std::to_string(answer->status) : said));
  }
  if (answer->status != 200) {
    const std::string said = short_text(answer->body);
    return std::unexpected("el central respondió HTTP " + std::to_string(answer->status) +
                           (said.empty() ? "" : ": " + said));
  }
  auto doc = json::parse_json(answer->body);
  if (!doc || !doc->is_object()) {
    return std::unexpected(std::string("el central no respondió como un nodo de Zelmor POS"));
  }
  return std::move(*doc);
}

// One entry of a central's feed page: a pushed record's fields with its place in the feed,
// its payload as the page's bytes (read only for a record this node applies).
struct FeedEntry {
  std::string op_id;
  std::string node_id;
  std::string tenant_id;
  std::string entity;
  std::string entity_id;
  std::string op;
  std::string_view payload;  // within the page's text; empty when not given
  std::string hlc;
  int64_t schema_version = 1;
  json::Value seq;

  static bool read_payload(json::Reader& r, FeedEntry& e) {
    r.peek();
    const size_t at = r.offset();
    if (!r.skip_value()) return false;
    e.payload = r.text().substr(at, r.offset() - at);
    return true;
  }
  static void write_payload(json::Writer& w, const FeedEntry& e) {
    w.raw(e.payload.empty() ? std::string_view("null") : e.payload);
  }

  static constexpr auto kJsonRecord = json::record(
      "FeedEntry", json::required<&FeedEntry::op_id>("op_id"),
      json::defaulted<&FeedEntry::node_id>("node_id"),
      json::defaulted<&FeedEntry::tenant_id>("tenant_id"),
      json::required<&FeedEntry::entity>("entity"),
      json::required<&FeedEntry::entity_id>("entity_id"), json::required<&FeedEntry::op>("op"),
      json::custom<&FeedEntry::read_payload, &FeedEntry::write_payload>(
          "payload", json::Presence::kDefaulted),
      json::defaulted<&FeedEntry::hlc>("hlc"),
      json::defaulted<&FeedEntry::schema_version>("schema_version"),
      json::defaulted<&FeedEntry::seq>("seq"));

  // The record as pushed, or none when its payload does not read; its op id stays, for the
  // cursor.
  std::optional<wire::ChangeIn> take() {
    json::Value read;
    if (!payload.empty()) {
      auto parsed = json::parse_json(payload);
      if (!parsed) return std::nullopt;
      read = std::move(*parsed);
    }
    return wire::ChangeIn{op_id,
                          std::move(node_id),
                          std::move(tenant_id),
                          std::move(entity),
                          std::move(entity_id),
                          std::move(op),
                          std::move(read),
                          std::move(hlc),
                          schema_version};
  }
};

// A central's feed page, read once: a page is most of a run's bytes, and most of a backlog's
// entries are this node's own records coming back, looked at for their op id alone. Its
// entries' payloads point into the answer's body.
struct FeedPage {
  std::vector<FeedEntry> changes;
  json::Value yours;

  static constexpr auto kJsonRecord =
      json::record("FeedPage", json::required<&FeedPage::changes>("changes"),
                   json::defaulted<&FeedPage::yours>("yours"));
};

// A feed page of a central call, or why the run stops.
std::expected<FeedPage, std::string> feed_page(
    const std::expected<webclient::Answer, std::string>& answer) {
  if (answer && answer->status == 200) {
    const size_t at = answer->body.find_first_not_of(" \t\r\n");
    if (at != std::string::npos && answer->body[at] == '{') {
      if (auto page = json::decode_json_text<FeedPage>(answer->body)) return std::move(*page);
    }
  }
  // Only a page that does not read is looked at again, for the reason it does not.
  if (auto doc = central_answer(answer); !doc) return std::unexpected(std::move(doc.error()));
  return std::unexpected(std::string(kUnreadFeedText));
}

// A central's address as kept: trimmed, without its trailing "/".
std::string central_text(std::string_view url) {
  std::string text = api::trim(url);
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Whether the address carries a user or a password ("http://user:pass@host"), which every
// role would then read in the status.
bool has_user_info(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return false;
  const std::string_view rest = url.substr(scheme + 3);
  return rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string_view::npos;
}

// A text as one query value: everything but unreserved characters percent-encoded.
std::string query_value(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

size_t chars_in(std::string_view text) {
  size_t n = 0;
  for (size_t at = 0; at < text.size(); ++n) base::next_char(text, at);
  return n;
}

bool printable_key(std::string_view key) {
  if (key.empty() || key.size() > kMostKeyBytes) return false;
  return std::ranges::all_of(key, [](char c) { return c > 32 && c < 127; });
}

std::string central_view(const std::optional<storage::SyncCentralRow>& central,
                         const std::string& name) {
  return json::to_json(json::Value::object({
      {"has_key", central.has_value() && !central->key.empty()},
      {"name", name},
      {"url", central ? central->url : std::string()},
  }));
}

// This register's own name as kept ("" when none was given).
storage::Result<std::string> own_name(storage::Database& db, const std::string& node_id) {
  auto kept = storage::get_node_name(db, node_id);
  if (!kept) return std::unexpected(std::move(kept.error()));
  return *kept ? (*kept)->name : std::string();
}

const json::Value* object_at(const json::Value& doc, std::string_view key) {
  const json::Value* v = doc.find(key);
  return v != nullptr && v->is_object() ? v : nullptr;
}

std::optional<int64_t> i64_at(const json::Value& doc, std::string_view key) {
  const json::Value* v = doc.find(key);
  return v != nullptr ? v->get_i64() : std::nullopt;
}

std::string text_at(const json::Value& doc, std::string_view key) {
  const json::Value* v = doc.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// What a central's "yours" says it holds and refused of this node's records.
storage::WriterHolds writer_holds_of(const json::Value& yours) {
  storage::WriterHolds w;
  w.held = count_of(yours, "held");
  w.ahead_ms = count_of(yours, "ahead_ms");
  w.refused = count_of(yours, "refused");
  w.reason = short_text(text_at(yours, "reason"));
  w.refused_reason = short_text(text_at(yours, "refused_reason"));
  for (auto [key, ids] : {std::pair{"sales_held", &w.sales_held},
                          std::pair{"sales_refused", &w.sales_refused}}) {
    if (const json::Value* v = yours.find(key)) *ids = sale_ids_json(*v);
  }
  return w;
}

// How many of this node's records a central's "yours" says it has in any form (logged, held
// or refused); none from a central that does not count what it logged.
std::optional<int64_t> central_has(const json::Value& yours) {
  const std::optional<int64_t> logged = i64_at(yours, "logged");
  if (!logged) return std::nullopt;
  return *logged + count_of(yours, "held") + count_of(yours, "refused");
}

}  // namespace

std::string summary_json(const RunSummary& s) {
  json::Value::Array reasons;
  for (const RunReason& r : s.reasons) reasons.push_back(reason_json(r));
  return json::to_json(json::Value::object({
      {"at_central", s.at_central ? writer_holds_json(*s.at_central) : json::Value()},
      {"central", s.central},
      {"central_name", s.central_name},
      {"error", s.error},
      {"finished_ms", s.finished_ms},
      {"held", s.held},
      {"more", s.more},
      {"notice", s.notice},
      {"ok", s.ok},
      {"reasons", json::Value(std::move(reasons))},
      {"received", s.received},
      {"refused", s.refused},
      {"retry", s.retry},
      {"sent", s.sent},
      {"started_ms", s.started_ms},
  }));
}

// One run's state: the central as set, who it said it is, the cursors it runs from, and when
// it must end.
struct SyncRunner::Run {
  storage::SyncCentralRow central;
  std::string peer;  // the central's node id: the cursors are kept under it
  storage::SyncCursors cursors;
  SyncRunner::Clock::time_point ends;
  RunSummary s;
  bool named = false;  // this run's pulls named this node already
  bool cut = false;    // a call ended by the program's stop, not by the central
  SyncRunner::Clock::duration slowest{};  // the longest a call of this run took to be answered
};

SyncRunner::SyncRunner(std::shared_ptr<api::CoreState> core, PushHooks hooks, Fetch fetch,
                       std::chrono::milliseconds call_gap)
    : core_(std::move(core)),
      hooks_(std::move(hooks)),
      fetch_(std::move(fetch)),
      call_gap_(call_gap) {}

SyncRunner::~SyncRunner() {
  stop();
  if (timer_.joinable()) timer_.join();
}

void SyncRunner::stop() {
  {
    std::scoped_lock lock(timer_mutex_);
    stopping_ = true;
  }
  timer_wake_.notify_all();
  {
    // A call waiting out the gap between runs looks at the flag under this lock.
    std::scoped_lock lock(last_mutex_);
  }
  run_ended_.notify_all();
}

std::optional<RunSummary> SyncRunner::last() const {
  std::scoped_lock lock(last_mutex_);
  return last_;
}

void SyncRunner::start_timer(std::chrono::milliseconds every) {
  std::scoped_lock lock(timer_mutex_);
  if (timer_.joinable() || stopping_) return;
  timer_ = std::thread([this, every] {
    std::unique_lock lock(timer_mutex_);
    while (!timer_wake_.wait_for(lock, every, [this] { return stopping_.load(); })) {
      lock.unlock();
      {
        // A run in flight is this pass's: the next pass goes on from where it ends.
        std::unique_lock run(last_mutex_);
        if (!running_) run_locked(run);
      }
      lock.lock();
    }
  });
}

std::optional<RunSummary> SyncRunner::run_locked(std::unique_lock<std::mutex>& lock) {
  running_ = true;
  lock.unlock();
  std::optional<RunSummary> s = run_once();
  lock.lock();
  running_ = false;
  last_ = s;
  last_ended_ = Clock::now();
  ++runs_ended_;
  run_ended_.notify_all();
  return s;
}

std::optional<RunSummary> SyncRunner::run_now() {
  std::unique_lock lock(last_mutex_);
  if (running_) {
    const uint64_t ended = runs_ended_;
    run_ended_.wait(lock, [&] { return runs_ended_ != ended; });
    return last_;
  }
  return run_locked(lock);
}

std::optional<RunSummary> SyncRunner::run_for_call(Clock::time_point arrived) {
  std::unique_lock lock(last_mutex_);
  while (true) {
    if (running_) {
      const uint64_t ended = runs_ended_;
      run_ended_.wait(lock, [&] { return runs_ended_ != ended; });
      return last_;
    }
    // A run that ended after this call came ran for it too (the call waited for the lane).
    if (runs_ended_ > 0 && last_ended_ >= arrived) return last_;
    const auto allowed = last_call_run_ + call_gap_;
    if (last_call_run_ == Clock::time_point{} || Clock::now() >= allowed || stopping_) break;
    run_ended_.wait_until(lock, allowed, [this] { return stopping_.load(); });
  }
  last_call_run_ = Clock::now();
  return run_locked(lock);
}

std::optional<RunSummary> SyncRunner::run_once() {
  std::optional<storage::SyncCentralRow> central;
  {
    auto db = core_->db.lock();
    auto read = storage::get_sync_central(*db);
    if (!read) {
      RunSummary failed;
      failed.started_ms = failed.finished_ms = wall_ms();
      failed.error = "no se pudo leer el central de esta caja: " + read.error().debug_text();
      return failed;
    }
    central = std::move(*read);
  }
  if (!central) return std::nullopt;
  return run_with(*central);
}

RunSummary SyncRunner::run_with(const storage::SyncCentralRow& central) {
  Clock::duration budget;
  {
    std::scoped_lock lock(last_mutex_);
    budget = budget_;
  }
  Run run;
  run.central = central;
  run.ends = Clock::now() + budget;
  run.s.central = central.url;
  run.s.started_ms = wall_ms();
  if (stopping_) {
    run.s.error = std::string(webclient::kCancelledText);
  } else if (meet_central(run) && check_central(run) && send_local(run)) {
    apply_central(run);
  }
  // A run ended early (its time, the stop) failed in nothing: it says there is more.
  run.s.ok = run.s.error.empty();
  run.s.finished_ms = wall_ms();
  return std::move(run.s);
}

std::expected<webclient::Answer, std::string> SyncRunner::call_central(Run& run,
                                                                       std::string_view method,
                                                                       const std::string& path,
                                                                       std::string_view body) {
  // Every call has its whole time, whatever is left of the run's: a central that answers
  // slowly is not one that failed (the run's time only decides which pages start).
  const std::chrono::milliseconds timeout = kMostCallTime;
  webclient::Call call{.method = method,
                       .url = "",
                       .headers = {{"X-Sync-Key", run.central.key}},
                       .body = body,
                       .timeout = timeout,
                       .plain = webclient::PlainHttp::kAnyHost,
                       .most_bytes = method == "POST"           ? kMostPushAnswerBytes
                                     : path.starts_with("/api/node") ? kMostNodeAnswerBytes
                                                                     : kMostFeedBytes,
                       .cancel = &stopping_};
  const std::string url = run.central.url + path;
  call.url = url;
  if (method == "POST") call.headers.emplace_back("Content-Type", "application/json");
  const auto started = Clock::now();
  auto answer = fetch_(call);
  if (!answer && stopping_) {
    run.cut = true;
    return answer;
  }
  const auto took = Clock::now() - started;
  if (answer) run.slowest = std::max(run.slowest, took);
  if (!answer && took >= timeout - std::chrono::milliseconds(50)) {
    return std::unexpected("no contestó en " +
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                              timeout + std::chrono::milliseconds(500))
                                              .count()) +
                           " s");
  }
  return answer;
}

bool SyncRunner::meet_central(Run& run) {
  auto who = central_answer(call_central(run, "GET", "/api/node"));
  if (!who) return call_failed(run, std::move(who.error()));
  run.peer = text_at(*who, "node_id");
  if (run.peer.empty() || run.peer == core_->node_id) {
    return fail(run.s, run.peer.empty() ? "el central no dijo quién es"
                                        : "la URL del central es la de esta misma caja");
  }
  const storage::NodeName name{run.peer,
                               text_at(*who, "name").empty() ? text_at(*who, "business_name")
                                                             : text_at(*who, "name"),
                               text_at(*who, "branch")};
  run.s.central_name = storage::display_name(name);
  if (run.s.central_name == run.peer) run.s.central_name.clear();
  auto kept = api::run_write(*core_, [&](api::WriteScope& w) -> api::ApiResult<void> {
    auto cursors = storage::get_sync_cursors(w.db(), run.peer);
    if (!cursors) return api::storage_failure(cursors.error());
    run.cursors = *cursors;
    const std::string& before = run.central.node_id;
    if (before.empty() && !cursors->stored) {
      // Cursors kept before they were kept per central node: the address's are this node's.
      auto by_address = storage::get_sync_cursors(w.db(), run.central.url);
      if (!by_address) return api::storage_failure(by_address.error());
      run.cursors = *by_address;
    } else if (!before.empty() && before != run.peer) {
      // Another node answers at the address: everything goes to it from the start.
      run.cursors = storage::SyncCursors{};
      run.s.notice = std::string(kCentralChangedText);
    }
    if (auto r = storage::set_sync_cursors(w.db(), run.peer, run.cursors); !r) {
      return api::storage_failure(r.error());
    }
    if (before != run.peer) {
      if (auto r = storage::set_sync_central_node(w.db(), run.peer); !r) {
        return api::storage_failure(r.error());
      }
    }
    const auto now = static_cast<int64_t>(w.now_ms());
    if (auto r = storage::note_central_used(w.db(), run.peer, now); !r) {
      return api::storage_failure(r.error());
    }
    if (auto r = storage::hear_node_name(w.db(), name, storage::kToldByCentral, now,
                                         core_->node_id);
        !r) {
      return api::storage_failure(r.error());
    }
    return {};
  });
  if (!kept) return fail(run.s, "no se pudo guardar el cursor: " + kept.error().message);
  return true;
}

bool SyncRunner::check_central(Run& run) {
  // One record of the central's feed, with what it holds of this node's records: the record at
  // the pull cursor, when this node knows which it read there, so that a log refilled with
  // other records since (a backup put back, then written to) is seen however far it grew.
  const bool marked = run.cursors.pull > 0 && !run.cursors.pull_op.empty();
  auto probe = central_answer(call_central(
      run, "GET",
      "/api/sync/pull?since=" + std::to_string(run.cursors.pull - (marked ? 1 : 0)) +
          "&limit=1&node=" + core_->node_id));
  if (!probe) return call_failed(run, std::move(probe.error()));
  if (auto failed = hear_names(*probe)) return fail(run.s, std::move(*failed));
  bool changed = false;
  if (const std::optional<int64_t> end = i64_at(*probe, "max_seq")) {
    changed = *end < run.cursors.pull;
  }
  if (marked && !changed) {
    const json::Value* listed = probe->find("changes");
    const json::Value* at = listed != nullptr && listed->get_array() != nullptr &&
                                    !listed->get_array()->empty()
                                ? &listed->get_array()->front()
                                : nullptr;
    changed = at == nullptr || i64_at(*at, "seq") != run.cursors.pull ||
              text_at(*at, "op_id") != run.cursors.pull_op;
  }
  const json::Value* yours = object_at(*probe, "yours");
  if (const std::optional<int64_t> has = yours ? central_has(*yours) : std::nullopt;
      has && !changed) {
    auto db = core_->db.lock();
    auto sent = storage::count_logged_from(*db, core_->node_id, run.cursors.push);
    if (!sent) {
      return fail(run.s, "no se pudo leer el registro de cambios: " + sent.error().debug_text());
    }
    changed = *has + run.cursors.shortfall < *sent;
  }
  if (!changed) return true;
  run.cursors = storage::SyncCursors{};
  run.s.notice = std::string(kCentralChangedText);
  if (auto failed = write_rows(*core_, [&](storage::Database& db) {
        return storage::set_sync_cursors(db, run.peer, run.cursors);
      })) {
    return fail(run.s, "no se pudo guardar el cursor: " + *failed);
  }
  return true;
}

std::optional<std::string> SyncRunner::hear_names(const json::Value& answer) {
  const json::Value* names = object_at(answer, "names");
  if (names == nullptr || names->get_object() == nullptr) return std::nullopt;
  const auto now = wall_ms();
  std::vector<storage::NodeName> news;
  {
    auto db = core_->db.lock();
    for (const auto& [id, said] : *names->get_object()) {
      const storage::NodeName name{id, text_at(said, "name"), text_at(said, "branch")};
      auto heard = storage::name_heard(*db, name, storage::kToldByCentral, now, core_->node_id);
      if (!heard) return "no se pudo leer los nombres de los nodos: " + heard.error().debug_text();
      if (*heard) news.push_back(name);
    }
  }
  if (news.empty()) return std::nullopt;
  if (auto failed = write_rows(*core_, [&](storage::Database& db) -> storage::Result<void> {
        for (const storage::NodeName& n : news) {
          auto r = storage::hear_node_name(db, n, storage::kToldByCentral, now, core_->node_id);
          if (!r) return std::unexpected(std::move(r.error()));
        }
        return {};
      })) {
    return "no se pudo guardar los nombres de los nodos: " + *failed;
  }
  return std::nullopt;
}

bool SyncRunner::call_failed(Run& run, std::string why) {
  if (!run.cut) return fail(run.s, std::move(why));
  run.s.more = true;
  return false;
}

bool SyncRunner::ends_here(Run& run, bool first) const {
  const bool late = !first && Clock::now() + run.slowest >= run.ends;
  if (!stopping_ && !late) return false;
  run.s.more = true;
  return true;
}

bool SyncRunner::send_local(Run& run) {
  RunSummary& s = run.s;
  bool first = true;
  while (true) {
    if (ends_here(run, true)) return false;  // the stop
    std::vector<storage::ChangeRecord> rows;
    {
      auto db = core_->db.lock();
      auto read = storage::pull_changes(*db, run.cursors.push, kRunBatch);
      if (!read) {
        return fail(s, "no se pudo leer el registro de cambios: " + read.error().debug_text());
      }
      rows = std::move(*read);
    }
    for (const Body& body : bodies_of(rows)) {
      // Out of time, the central's feed still gets its first page.
      if (ends_here(run, first)) return !stopping_;
      first = false;
      auto answer = central_answer(call_central(run, "POST", "/api/sync/push", body.text));
      if (!answer) return call_failed(run, std::move(answer.error()));
      count_answer(*answer, "central", s);
      s.sent += body.records;
      // A record the central asks for again stops the cursor before it: the next run sends it.
      const int64_t top = retry_seq(*answer, rows).value_or(body.top_seq + 1) - 1;
      if (auto failed = write_rows(*core_, [&](storage::Database& db) {
            return storage::advance_push_cursor(db, run.peer, top);
          })) {
        return fail(s, "no se pudo guardar el cursor: " + *failed);
      }
      run.cursors.push = std::max(run.cursors.push, top);
      if (top < body.top_seq) return true;
    }
    if (static_cast<int64_t>(rows.size()) < kRunBatch) return true;
  }
}

std::expected<void, std::string> SyncRunner::keep_shortfall(Run& run, const json::Value& yours) {
  const std::optional<int64_t> has = central_has(yours);
  if (!has) return {};
  auto failed = write_rows(*core_, [&](storage::Database& db) -> storage::Result<void> {
    auto sent = storage::count_logged_from(db, core_->node_id, run.cursors.push);
    if (!sent) return std::unexpected(std::move(sent.error()));
    run.cursors.shortfall = std::max<int64_t>(*sent - *has, 0);
    return storage::set_sync_cursors(db, run.peer, run.cursors);
  });
  if (failed) return std::unexpected("no se pudo guardar el cursor: " + *failed);
  return {};
}

bool SyncRunner::apply_central(Run& run) {
  RunSummary& s = run.s;
  bool first = true;
  while (true) {
    if (ends_here(run, first)) return !stopping_;
    first = false;
    // A node id is letters, digits and hyphens: it goes into the address as it is. The first
    // page names this node, so the central says what it holds of its records.
    std::string path = "/api/sync/pull?since=" + std::to_string(run.cursors.pull) +
                       "&limit=" + std::to_string(kRunBatch);
    if (!run.named) {
      const storage::BusinessConfigRow config = core_->config.copy();
      std::string name;
      {
        auto db = core_->db.lock();
        name = own_name(*db, core_->node_id).value_or("");
      }
      path += "&node=" + core_->node_id + "&name=" + query_value(name) +
              "&branch=" + query_value(config.branch);
    }
    auto fetched = call_central(run, "GET", path);
    auto page = feed_page(fetched);
    if (!page) return call_failed(run, std::move(page.error()));
    if (const json::Value& yours = page->yours; yours.is_object() && !run.named) {
      s.at_central = writer_holds_of(yours);
      if (auto r = keep_shortfall(run, yours); !r) return fail(s, std::move(r.error()));
    }
    run.named = true;
    std::vector<FeedEntry>& entries = page->changes;
    // Applied through the push handler as if pushed here, a page being what one push takes.
    // The cursor moves to the last entry's seq and keeps its op id (feeds list in seq order).
    int64_t top = run.cursors.pull;
    std::string top_op = run.cursors.pull_op;
    auto move_to = [&](const FeedEntry& entry) {
      const int64_t seq = entry.seq.get_i64().value_or(0);
      if (seq <= top) return;
      top = seq;
      top_op = entry.op_id;
    };
    for (const FeedEntry& entry : entries) move_to(entry);
    const auto n = static_cast<int64_t>(entries.size());
    // This node's own records coming back (a central's feed holds what this node sent it) are
    // in its log already: skipped here, with one read, rather than each tried in a write of
    // the push.
    std::vector<std::string> logged;
    {
      json::Value::Array own;
      for (const FeedEntry& e : entries) {
        if (e.node_id == core_->node_id) own.emplace_back(e.op_id);
      }
      if (!own.empty()) {
        auto db = core_->db.lock();
        logged = storage::logged_of(*db, json::to_json(json::Value(std::move(own))))
                     .value_or(std::vector<std::string>{});
      }
      std::ranges::sort(logged);
    }
    wire::PushReq pushed;
    for (FeedEntry& e : entries) {
      if (e.node_id == core_->node_id && std::ranges::binary_search(logged, e.op_id)) continue;
      std::optional<wire::ChangeIn> in = e.take();
      if (!in) return fail(s, std::string(kUnreadFeedText));
      pushed.changes.push_back(std::move(*in));
    }
    std::vector<wire::ChangeIn>& changes = pushed.changes;
    if (n > 0) {
      std::optional<json::Value> answer;
      if (!changes.empty()) {
        api::Reply applied =
            handle_push_sync_changes(*core_, hooks_, pushed, storage::Voice::kHere);
        if (!applied) {
          return fail(
              s, "esta caja no pudo aplicar los cambios del central: " + applied.error().message);
        }
        if (auto parsed = json::parse_json(applied->body_bytes())) answer = std::move(*parsed);
        if (answer) count_answer(*answer, "local", s);
      }
      s.received += n;
      // A record this node asks for again stops the cursor at the entry before it: the next
      // run pulls it.
      const std::optional<std::string> again = answer ? first_retry(*answer) : std::nullopt;
      if (again) {
        const auto at =
            std::ranges::find_if(entries, [&](const FeedEntry& e) { return e.op_id == *again; });
        if (at != entries.end()) {
          top = run.cursors.pull;
          top_op = run.cursors.pull_op;
          std::for_each(entries.begin(), at, move_to);
        }
      }
      if (auto failed = write_rows(*core_, [&](storage::Database& db) {
            return storage::advance_pull_cursor(db, run.peer, top, top_op);
          })) {
        return fail(s, "no se pudo guardar el cursor: " + *failed);
      }
      if (top > run.cursors.pull) {
        run.cursors.pull = top;
        run.cursors.pull_op = top_op;
      }
      if (again) return true;
    }
    if (n < kRunBatch) return true;
  }
}

api::Reply handle_get_sync_central(api::CoreState& core) {
  auto db = core.db.lock();
  auto central = storage::get_sync_central(*db);
  if (!central) return api::storage_failure(central.error());
  auto name = own_name(*db, core.node_id);
  if (!name) return api::storage_failure(name.error());
  return api::json_reply(central_view(*central, *name));
}

api::Reply handle_put_sync_central(api::CoreState& core, const wire::SyncCentralReq& req) {
  const std::string url = central_text(req.url);
  std::optional<std::string> key;
  if (req.key) key = api::trim(*req.key);
  if (key && key->empty()) key.reset();
  const std::string name_given = req.name ? api::trim(*req.name) : std::string();
  if (chars_in(name_given) > storage::kMostNameChars) {
    return std::unexpected(api::ApiError::bad_request(
        "el nombre de la caja lleva hasta " + std::to_string(storage::kMostNameChars) +
        " caracteres"));
  }
  if (!url.empty()) {
    if (!webclient::check_url(url, webclient::PlainHttp::kAnyHost)) {
      return std::unexpected(
          api::ApiError::bad_request("La URL del central debe empezar con http:// o https://"));
    }
    if (has_user_info(url)) return std::unexpected(api::ApiError::bad_request(std::string(kUserInUrlText)));
    if (key && !printable_key(*key)) {
      return std::unexpected(api::ApiError::bad_request(
          "la clave de sincronización son letras y números, sin espacios (hasta 200)"));
    }
  }
  return api::run_write(core, [&](api::WriteScope& w) -> api::Reply {
    auto stored = storage::get_sync_central(w.db());
    if (!stored) return api::storage_failure(stored.error());
    std::string kept = key ? *key : (*stored ? (*stored)->key : std::string());
    if (!url.empty() && kept.empty()) {
      return std::unexpected(
          api::ApiError::bad_request("Escribe la clave de sincronización del central"));
    }
    if (auto r = storage::put_sync_central(w.db(), url, kept); !r) {
      return api::storage_failure(r.error());
    }
    if (req.name) {
      // This register's name, with its branch, names it at the central and in what it shows.
      if (auto r = storage::set_own_name(w.db(), w.node_id(), name_given,
                                         static_cast<int64_t>(w.now_ms()));
          !r) {
        return api::storage_failure(r.error());
      }
    }
    auto name = own_name(w.db(), w.node_id());
    if (!name) return api::storage_failure(name.error());
    std::optional<storage::SyncCentralRow> now;
    if (!url.empty()) now = storage::SyncCentralRow{url, kept, ""};
    return api::json_reply(central_view(now, *name));
  });
}

api::Reply handle_run_sync(SyncRunner& runner, SyncRunner::Clock::time_point arrived) {
  std::optional<RunSummary> summary = runner.run_for_call(arrived);
  if (!summary) return std::unexpected(api::ApiError::conflict(std::string(kNoCentralText)));
  return api::json_reply(summary_json(*summary));
}

api::Reply handle_get_sync_status(api::CoreState& core, SyncRunner& runner) {
  std::string url;
  storage::SyncHoldStatus holds;
  json::Value names = json::Value::object();
  {
    auto db = core.db.lock();
    auto central = storage::get_sync_central(*db);
    if (!central) return api::storage_failure(central.error());
    if (*central) url = (*central)->url;
    auto read = storage::read_sync_hold_status(*db);
    if (!read) return api::storage_failure(read.error());
    holds = std::move(*read);
    auto known = storage::list_node_names(*db);
    if (!known) return api::storage_failure(known.error());
    for (const storage::NodeName& n : *known) names.set(n.node_id, storage::display_name(n));
  }
  json::Value::Array locked;
  for (const api::LockedSyncCaller& c : api::locked_sync_callers(core, api::now_ms())) {
    locked.push_back(json::Value::object(
        {{"address", c.address}, {"until_ms", static_cast<int64_t>(c.until_ms)}}));
  }
  std::optional<RunSummary> last = runner.last();
  std::string text = R"({"central":)";
  json::Writer(text).value(json::Value(url));
  text += R"(,"holds":)";
  json::Writer(text).value(hold_status_json(holds));
  text += R"(,"last":)";
  text += last ? summary_json(*last) : "null";
  text += R"(,"locked":)";
  json::Writer(text).value(json::Value(std::move(locked)));
  text += R"(,"names":)";
  json::Writer(text).value(names);
  text += R"(,"running":)";
  text += runner.running() ? "true" : "false";
  text += "}";
  return api::json_reply(std::move(text));
}

void register_sync_run_routes(api::ApiRouter& router, std::shared_ptr<api::CoreState> core,
                              std::shared_ptr<SyncRunner> runner) {
  router.on(Method::kGet, "/api/sync/central",
            [core](api::Call&) { return handle_get_sync_central(*core); });
  router.on_body<wire::SyncCentralReq>(
      Method::kPut, "/api/sync/central",
      [core](api::Call&, wire::SyncCentralReq& req) { return handle_put_sync_central(*core, req); });
  router.on(Method::kPost, "/api/sync/run", [runner](api::Call& c) {
    return handle_run_sync(*runner, c.request.arrived == SyncRunner::Clock::time_point{}
                                        ? SyncRunner::Clock::now()
                                        : c.request.arrived);
  });
  // A run waits on the central: never on a worker a sale needs, and a burst of calls waits
  // for it without a thread each.
  router.on_wait_lane(Method::kPost, "/api/sync/run");
  router.on(Method::kGet, "/api/sync/status",
            [core, runner](api::Call&) { return handle_get_sync_status(*core, *runner); });
}

}  // namespace zelmor::sync
