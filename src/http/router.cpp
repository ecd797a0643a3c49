// Route lookup: patterns without parameters sit in a hash map, the few with parameters are
// compared segment by segment.
#include "http/router.h"

#include <stdexcept>

namespace zelmor::http {

namespace {

// Stores routes by pattern and finds the one for a request. add files each new pattern either in
// the hash map or in the parameter list, and collects its methods on one entry. match calls find
// to choose the entry from the path alone, then picks the method within it. The maps and matches
// hold pointers into the entries, so all routes must be added before matching starts. Splitting
// drops one leading slash and keeps empty segments: "/a/" gives "a" and "", so it differs from
// "/a".
std::vector<std::string> split_segments(std::string_view path) {
  std::vector<std::string> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (true) {
    size_t slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// A lone ":" has no name and counts as a literal.
bool is_param(std::string_view segment) { return segment.size() > 1 && segment.front() == ':'; }

// Rank of a pattern for one path: literal segments count more the earlier they stand, so that
// a literal wins over a parameter at the first place where two matching patterns differ.
uint64_t literal_rank(const std::vector<std::string>& segments) {
  uint64_t rank = 0;
  for (size_t i = 0; i < segments.size() && i < 64; ++i) {
    // Segment 0 takes the highest bit. For "/a/b", the pattern "/a/:x" has bit 63 and "/:x/b" only
    // bit 62, so the first wins; segments past the 64th do not count.
    if (!is_param(segments[i])) rank |= uint64_t{1} << (63 - i);
  }
  return rank;
}

}  // namespace

void Router::add(Method method, std::string_view pattern, Endpoint endpoint, Placement placement) {
  PathEntry* entry = nullptr;
  for (auto& e : entries_) {
    if (e->pattern == pattern) entry = e.get();
  }
  if (entry == nullptr) {
    auto made = std::make_unique<PathEntry>();
    made->pattern = std::string(pattern);
    made->segments = split_segments(pattern);
    entry = made.get();
    bool has_param = false;
    for (const auto& s : entry->segments) has_param = has_param || is_param(s);
    if (has_param) {
      param_paths_.push_back(entry);
    } else {
      static_paths_.emplace(entry->pattern, entry);
    }
    // The vector may move its owning pointers as it grows, but the entry stays put, so the raw
    // pointers filed above remain valid.
    entries_.push_back(std::move(made));
  }
  for (const MethodRoute& r : entry->methods) {
    if (r.method == method) {
      // Only an entry that existed before can get here, so the throw leaves the router unchanged.
      throw std::logic_error("route registered twice: " + std::string(method_name(method)) + " " +
                             std::string(pattern));
    }
  }
  entry->methods.push_back({method, std::move(endpoint), placement});

  std::string allow;
  bool has_head = false;
  // HEAD may have been registered after GET, so it is looked for first; otherwise the list could
  // name it twice.
  for (const MethodRoute& r : entry->methods) has_head = has_head || r.method == Method::kHead;
  for (const MethodRoute& r : entry->methods) {
    if (!allow.empty()) allow += ',';
    allow += method_name(r.method);
    if (r.method == Method::kGet && !has_head) allow += ",HEAD";
  }
  entry->allow = std::move(allow);
}

const Router::PathEntry* Router::find(
    std::string_view path, std::vector<std::pair<std::string, std::string>>* params) const {
  // A literal pattern equal to the whole path beats every parameter pattern, without splitting the
  // path.
  if (auto it = static_paths_.find(path); it != static_paths_.end()) {
    if (params != nullptr) params->clear();
    return it->second;
  }
  if (param_paths_.empty()) return nullptr;
  std::vector<std::string> segments = split_segments(path);
  const PathEntry* best = nullptr;
  uint64_t best_rank = 0;
  for (const PathEntry* e : param_paths_) {
    if (e->segments.size() != segments.size()) continue;
    bool ok = true;
    for (size_t i = 0; ok && i < segments.size(); ++i) {
      ok = is_param(e->segments[i]) ? !segments[i].empty() : e->segments[i] == segments[i];
    }
    if (!ok) continue;
    uint64_t rank = literal_rank(e->segments);
    // The strict comparison keeps the earlier registration on a tie, as between "/x/:a" and
    // "/x/:b".
    if (best == nullptr || rank > best_rank) {
      best = e;
      best_rank = rank;
    }
  }
  if (best != nullptr && params != nullptr) {
    params->clear();
    for (size_t i = 0; i < segments.size(); ++i) {
      // The pattern's segment gives the name without its colon, and the request's segment gives
      // the value.
      if (is_param(best->segments[i]))
        params->emplace_back(best->segments[i].substr(1), segments[i]);
    }
  }
  return best;
}

Router::Match Router::match(Request& req) const {
  Match out;
  const PathEntry* entry = find(req.path, &req.params);
  if (entry == nullptr) return out;
  out.path_found = true;
  // Filled before the method is looked at, so a known path with an unsupported method comes back
  // with its list and a null endpoint.
  out.allow = entry->allow;
  const MethodRoute* get = nullptr;
  for (const MethodRoute& r : entry->methods) {
    if (r.method == req.method && req.method != Method::kOther) {
      out.endpoint = &r.endpoint;
      out.placement = r.placement;
      return out;
    }
    // GET is only remembered here, so that a HEAD route later in the list still wins over the
    // fallback below.
    if (r.method == Method::kGet) get = &r;
  }
  if (req.method == Method::kHead && get != nullptr) {
    out.endpoint = &get->endpoint;
    out.placement = get->placement;
  }
  return out;
}

bool Router::has_path(std::string_view path) const { return find(path, nullptr) != nullptr; }

bool Router::has_pattern(std::string_view pattern) const {
  for (const auto& e : entries_) {
    if (e->pattern == pattern) return true;
  }
  return false;
}

}  // namespace zelmor::http
