// The runner, its summary's JSON and the routes of the node's own sync.
#include "sync/sync_runner.h"

#include <algorithm>
#include <utility>

#include "api/clock.h"
#include "api/sync_key.h"
#include "api/text.h"
#include "api/write_scope.h"
#include "json/body.h"
#include "json/value.h"
#include "json/writer.h"
#include "storage/sync_store.h"
#include "sync/feed_text.h"
#include "sync/held_changes.h"
#include "wire/sync_records.h"

namespace zelmor::sync {

namespace {

using http::Method;

// A push of a full body waits for the central's apply of it; a feed page of large records is a
// few megabytes at most.
constexpr std::chrono::seconds kCallTimeout{120};
constexpr size_t kMostFeedBytes = size_t{64} << 20;
constexpr size_t kMostPushAnswerBytes = size_t{1} << 20;
// The statuses a central refuses this node with: its key missing, wrong, or locked for now.
constexpr long kRefusals[] = {401, 403, 429};
constexpr size_t kMostKeyBytes = 200;

constexpr std::string_view kNoCentralText =
    "esta caja no tiene central: escribe su URL y su clave en Configuración → Esta caja y red";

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

// Fails the run with `why`.
bool stop(RunSummary& s, std::string why) {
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

// A central's address as kept: trimmed, without its trailing "/".
std::string central_text(std::string_view url) {
  std::string text = api::trim(url);
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

bool printable_key(std::string_view key) {
  if (key.empty() || key.size() > kMostKeyBytes) return false;
  return std::ranges::all_of(key, [](char c) { return c > 32 && c < 127; });
}

std::string central_view(const std::optional<storage::SyncCentralRow>& central) {
  return json::to_json(json::Value::object({
      {"has_key", central.has_value() && !central->key.empty()},
      {"url", central ? central->url : std::string()},
  }));
}

}  // namespace

std::string summary_json(const RunSummary& s) {
  json::Value::Array reasons;
  for (const RunReason& r : s.reasons) reasons.push_back(reason_json(r));
  return json::to_json(json::Value::object({
      {"at_central", s.at_central ? writer_holds_json(*s.at_central) : json::Value()},
      {"central", s.central},
      {"error", s.error},
      {"finished_ms", s.finished_ms},
      {"held", s.held},
      {"ok", s.ok},
      {"reasons", json::Value(std::move(reasons))},
      {"received", s.received},
      {"refused", s.refused},
      {"retry", s.retry},
      {"sent", s.sent},
      {"started_ms", s.started_ms},
  }));
}

SyncRunner::SyncRunner(std::shared_ptr<api::CoreState> core, PushHooks hooks, Fetch fetch)
    : core_(std::move(core)), hooks_(std::move(hooks)), fetch_(std::move(fetch)) {}

SyncRunner::~SyncRunner() {
  {
    std::scoped_lock lock(timer_mutex_);
    stopping_ = true;
  }
  timer_wake_.notify_all();
  if (timer_.joinable()) timer_.join();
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
      run_now();
      lock.lock();
    }
  });
}

std::optional<RunSummary> SyncRunner::run_now() {
  std::scoped_lock run(run_mutex_);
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
  running_ = true;
  RunSummary s = run_with(*central);
  running_ = false;
  {
    std::scoped_lock lock(last_mutex_);
    last_ = s;
  }
  return s;
}

RunSummary SyncRunner::run_with(const storage::SyncCentralRow& central) {
  RunSummary s;
  s.central = central.url;
  s.started_ms = wall_ms();
  storage::SyncCursors cursors;
  {
    auto db = core_->db.lock();
    auto read = storage::get_sync_cursors(*db, central.url);
    if (!read) {
      s.error = "no se pudieron leer los cursores: " + read.error().debug_text();
    } else {
      cursors = *read;
    }
  }
  s.ok = s.error.empty() && send_local(central, cursors.push, s) &&
         apply_central(central, cursors.pull, s);
  s.finished_ms = wall_ms();
  return s;
}

std::expected<webclient::Answer, std::string> SyncRunner::call_central(
    const storage::SyncCentralRow& c, std::string_view method, const std::string& path,
    std::string_view body) {
  webclient::Call call{.method = method,
                       .url = "",
                       .headers = {{"X-Sync-Key", c.key}},
                       .body = body,
                       .timeout = kCallTimeout,
                       .plain = webclient::PlainHttp::kAnyHost,
                       .most_bytes = method == "POST" ? kMostPushAnswerBytes : kMostFeedBytes,
                       .cancel = &stopping_};
  const std::string url = c.url + path;
  call.url = url;
  if (method == "POST") call.headers.emplace_back("Content-Type", "application/json");
  return fetch_(call);
}

bool SyncRunner::send_local(const storage::SyncCentralRow& central, int64_t cursor,
                            RunSummary& s) {
  std::vector<storage::ChangeRecord> rows;
  {
    auto db = core_->db.lock();
    auto read = storage::pull_changes(*db, cursor, kRunBatch);
    if (!read) return stop(s, "no se pudo leer el registro de cambios: " + read.error().debug_text());
    rows = std::move(*read);
  }
  for (const Body& body : bodies_of(rows)) {
    auto answer = central_answer(call_central(central, "POST", "/api/sync/push", body.text));
    if (!answer) return stop(s, std::move(answer.error()));
    count_answer(*answer, "central", s);
    s.sent += body.records;
    // A record the central asks for again stops the cursor before it: the next run sends it.
    const int64_t top = retry_seq(*answer, rows).value_or(body.top_seq + 1) - 1;
    auto moved = api::run_write(*core_, [&](api::WriteScope& w) -> api::ApiResult<void> {
      if (auto r = storage::advance_push_cursor(w.db(), central.url, top); !r) {
        return api::storage_failure(r.error());
      }
      return {};
    });
    if (!moved) return stop(s, "no se pudo guardar el cursor: " + moved.error().message);
    if (top < body.top_seq) break;
  }
  return true;
}

bool SyncRunner::apply_central(const storage::SyncCentralRow& central, int64_t cursor,
                               RunSummary& s) {
  // A node id is letters, digits and hyphens: it goes into the address as it is.
  const std::string path = "/api/sync/pull?since=" + std::to_string(cursor) +
                           "&limit=" + std::to_string(kRunBatch) + "&node=" + core_->node_id;
  auto fetched = call_central(central, "GET", path, {});
  auto page = central_answer(fetched);
  if (!page) return stop(s, std::move(page.error()));
  if (const json::Value* yours = page->find("yours"); yours != nullptr && yours->is_object()) {
    storage::WriterHolds w;
    w.held = count_of(*yours, "held");
    w.ahead_ms = count_of(*yours, "ahead_ms");
    w.refused = count_of(*yours, "refused");
    for (auto [key, text] :
         {std::pair{"reason", &w.reason}, std::pair{"refused_reason", &w.refused_reason}}) {
      const json::Value* v = yours->find(key);
      if (v != nullptr && v->is_string()) *text = short_text(v->as_string());
    }
    for (auto [key, ids] : {std::pair{"sales_held", &w.sales_held},
                            std::pair{"sales_refused", &w.sales_refused}}) {
      if (const json::Value* v = yours->find(key)) *ids = sale_ids_json(*v);
    }
    s.at_central = std::move(w);
  }
  const json::Value* listed = page->find("changes");
  auto decoded = json::decode_json_body<wire::PushReq>(fetched->body);
  if (listed == nullptr || listed->get_array() == nullptr || !decoded) {
    return stop(s, "el central respondió una lista de cambios que esta caja no lee");
  }
  const json::Value::Array& entries = *listed->get_array();
  std::vector<wire::ChangeIn>& changes = decoded->changes;
  // Applied in parts the push takes, each through the push handler as if pushed here.
  for (size_t from = 0; from < changes.size(); from += kRunBatch) {
    const size_t to = std::min(changes.size(), from + static_cast<size_t>(kRunBatch));
    wire::PushReq part;
    part.changes.assign(std::make_move_iterator(changes.begin() + from),
                        std::make_move_iterator(changes.begin() + to));
    int64_t top = cursor;
    for (size_t i = from; i < to && i < entries.size(); ++i) {
      const json::Value* seq = entries[i].find("seq");
      if (seq != nullptr) top = std::max(top, seq->get_i64().value_or(0));
    }
    api::Reply applied = handle_push_sync_changes(*core_, hooks_, part);
    if (!applied) {
      return stop(s, "esta caja no pudo aplicar los cambios del central: " +
                         applied.error().message);
    }
    auto answer = json::parse_json(applied->body_bytes());
    if (answer) count_answer(*answer, "local", s);
    s.received += static_cast<int64_t>(to - from);
    // A record this node asks for again stops the cursor before it: the next run pulls it.
    const std::optional<std::string> again = answer ? first_retry(*answer) : std::nullopt;
    for (size_t i = from; again && i < to && i < entries.size(); ++i) {
      const json::Value* op = entries[i].find("op_id");
      const json::Value* seq = entries[i].find("seq");
      if (op != nullptr && op->is_string() && op->as_string() == *again && seq != nullptr) {
        top = std::max(cursor, seq->get_i64().value_or(0) - 1);
        break;
      }
    }
    auto moved = api::run_write(*core_, [&](api::WriteScope& w) -> api::ApiResult<void> {
      if (auto r = storage::advance_pull_cursor(w.db(), central.url, top); !r) {
        return api::storage_failure(r.error());
      }
      return {};
    });
    if (!moved) return stop(s, "no se pudo guardar el cursor: " + moved.error().message);
    if (again) break;
  }
  return true;
}

api::Reply handle_get_sync_central(api::CoreState& core) {
  auto db = core.db.lock();
  auto central = storage::get_sync_central(*db);
  if (!central) return api::storage_failure(central.error());
  return api::json_reply(central_view(*central));
}

api::Reply handle_put_sync_central(api::CoreState& core, const wire::SyncCentralReq& req) {
  const std::string url = central_text(req.url);
  std::optional<std::string> key;
  if (req.key) key = api::trim(*req.key);
  if (key && key->empty()) key.reset();
  if (!url.empty()) {
    if (!webclient::check_url(url, webclient::PlainHttp::kAnyHost)) {
      return std::unexpected(
          api::ApiError::bad_request("La URL del central debe empezar con http:// o https://"));
    }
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
    std::optional<storage::SyncCentralRow> now;
    if (!url.empty()) now = storage::SyncCentralRow{url, kept};
    return api::json_reply(central_view(now));
  });
}

api::Reply handle_run_sync(SyncRunner& runner) {
  std::optional<RunSummary> summary = runner.run_now();
  if (!summary) return std::unexpected(api::ApiError::conflict(std::string(kNoCentralText)));
  return api::json_reply(summary_json(*summary));
}

api::Reply handle_get_sync_status(api::CoreState& core, SyncRunner& runner) {
  std::string url;
  storage::SyncHoldStatus holds;
  {
    auto db = core.db.lock();
    auto central = storage::get_sync_central(*db);
    if (!central) return api::storage_failure(central.error());
    if (*central) url = (*central)->url;
    auto read = storage::read_sync_hold_status(*db);
    if (!read) return api::storage_failure(read.error());
    holds = std::move(*read);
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
  router.on(Method::kPost, "/api/sync/run",
            [runner](api::Call&) { return handle_run_sync(*runner); });
  // A run waits on the central for as long as it takes: never on a worker a sale needs.
  router.on_own_thread(Method::kPost, "/api/sync/run");
  router.on(Method::kGet, "/api/sync/status",
            [core, runner](api::Call&) { return handle_get_sync_status(*core, *runner); });
}

}  // namespace zelmor::sync
