// The document value. Objects are sorted vectors: members are looked up by binary search and
// written in order; a parsed object is sorted once at its closing brace, so a large object
// costs n log n rather than an insertion per member.
#include "json/value.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelmor::json {
Value::Value(double d) {
  if (std::isfinite(d)) v_ = d;
}

namespace {

bool strictly_sorted(const Value::Member* first, const Value::Member* last) {
  for (const Value::Member* m = first; m + 1 < last; ++m) {
    if (!(m->first < (m + 1)->first)) return false;
  }
  return true;
}

}  // namespace

Value Value::object(std::vector<Member> members) {
  Value v;
  const Member* first = members.data();
  if (strictly_sorted(first, first + members.size())) {
    v.v_ = std::move(members);  // already in the kept order: the vector itself is the object
  } else {
    v.adopt_members(members.data(), members.data() + members.size());
  }
  return v;
}

Value Value::object(std::initializer_list<MemberInit> members) {
  std::vector<Member> moved;
  moved.reserve(members.size());
  for (const MemberInit& m : members) moved.push_back(std::move(m.m_));
  return object(std::move(moved));
}

Value Value::array(std::initializer_list<ElementInit> elements) {
  Array moved;
  moved.reserve(elements.size());
  for (const ElementInit& e : elements) moved.push_back(std::move(e.v_));
  return Value(std::move(moved));
}

void Value::adopt_members(Member* first, Member* last) {
  const auto n = static_cast<size_t>(last - first);
  Object sorted;
  sorted.reserve(n);
  if (strictly_sorted(first, last)) {
    for (Member* m = first; m != last; ++m) sorted.push_back(std::move(*m));
    v_ = std::move(sorted);
    return;
  }
  // Sort positions rather than members (a member is a string and a variant, costly to swap);
  // ties keep document order, so the last member of a run of equal keys is the one kept.
  uint32_t small[32];
  std::vector<uint32_t> large;
  uint32_t* order = small;
  if (n > 32) {
    large.resize(n);
    order = large.data();
  }
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order, order + n, [&](uint32_t a, uint32_t b) {
    int c = first[a].first.compare(first[b].first);
    return c < 0 || (c == 0 && a < b);
  });
  for (size_t k = 0; k < n; ++k) {
    if (k + 1 < n && first[order[k]].first == first[order[k + 1]].first) continue;
    sorted.push_back(std::move(first[order[k]]));
  }
  v_ = std::move(sorted);
}

std::optional<bool> Value::get_bool() const {
  if (const bool* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}

std::optional<int64_t> Value::get_i64() const {
  if (const int64_t* i = std::get_if<int64_t>(&v_)) return *i;
  if (const uint64_t* u = std::get_if<uint64_t>(&v_)) {
    if (*u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return static_cast<int64_t>(*u);
    }
  }
  return std::nullopt;
}

std::optional<uint64_t> Value::get_u64() const {
  if (const uint64_t* u = std::get_if<uint64_t>(&v_)) return *u;
  return std::nullopt;
}

std::optional<double> Value::get_f64() const {
  if (const double* d = std::get_if<double>(&v_)) return *d;
  if (const int64_t* i = std::get_if<int64_t>(&v_)) return static_cast<double>(*i);
  if (const uint64_t* u = std::get_if<uint64_t>(&v_)) return static_cast<double>(*u);
  return std::nullopt;
}

const Value* Value::find(std::string_view key) const {
  const Object* o = get_object();
  if (o == nullptr) return nullptr;
  auto it = std::lower_bound(o->begin(), o->end(), key,
                             [](const Member& m, std::string_view k) { return m.first < k; });
  if (it == o->end() || it->first != key) return nullptr;
  return &it->second;
}

void Value::set(std::string key, Value value) {
  if (is_null()) v_ = Object();
  Object& o = std::get<Object>(v_);
  auto it = std::lower_bound(o.begin(), o.end(), key,
                             [](const Member& m, const std::string& k) { return m.first < k; });
  if (it != o.end() && it->first == key) {
    it->second = std::move(value);
  } else {
    o.emplace(it, std::move(key), std::move(value));
  }
}

void Value::push_back(Value value) {
  if (is_null()) v_ = Array();
  std::get<Array>(v_).push_back(std::move(value));
}

bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

}  // namespace zelmor::json
