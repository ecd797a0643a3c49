// The document value. Objects are sorted vectors: members are looked up by binary search and
// written in order; a parsed object is sorted once at its closing brace, so a large object
// costs n log n rather than an insertion per member.
#include "json/value.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelmor::json {
namespace {

bool key_less(const Value::Member& a, const Value::Member& b) { return a.first < b.first; }

}  // namespace

Value::Value(double d) {
  if (std::isfinite(d)) v_ = d;
}

Value Value::object(std::vector<Member> members) {
  Value v;
  v.adopt_members(std::move(members));
  return v;
}

void Value::adopt_members(Object&& members) {
  bool strictly_sorted = true;
  for (size_t i = 1; i < members.size() && strictly_sorted; ++i) {
    strictly_sorted = members[i - 1].first < members[i].first;
  }
  if (!strictly_sorted) {
    // A stable sort keeps document order among equal keys, so the last of each run wins.
    if (members.size() <= 16) {
      for (size_t i = 1; i < members.size(); ++i) {
        for (size_t j = i; j > 0 && key_less(members[j], members[j - 1]); --j) {
          std::swap(members[j], members[j - 1]);
        }
      }
    } else {
      std::stable_sort(members.begin(), members.end(), key_less);
    }
    size_t kept = 0;
    for (size_t i = 0; i < members.size(); ++i) {
      if (kept > 0 && members[kept - 1].first == members[i].first) {
        members[kept - 1].second = std::move(members[i].second);
      } else {
        if (kept != i) members[kept] = std::move(members[i]);
        ++kept;
      }
    }
    members.erase(members.begin() + static_cast<std::ptrdiff_t>(kept), members.end());
  }
  v_ = std::move(members);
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
