// The record engine: one object-form and one array-form reader for every record, driven by
// the record's field table. Field readers are per-member thunks; everything else here is
// shared, so a new record costs a table, not a parser.
#include "json/record.h"

#include <cstring>

namespace zelmor::json {
namespace {

constexpr size_t kNoField = static_cast<size_t>(-1);

size_t find_field(const RecordDesc& rec, std::string_view key) {
  for (size_t i = 0; i < rec.count; ++i) {
    std::string_view name = rec.fields[i].name;
    if (name.size() == key.size() && std::memcmp(name.data(), key.data(), key.size()) == 0) {
      return i;
    }
  }
  return kNoField;
}

bool read_object_form(Reader& r, void* object, const RecordDesc& rec) {
  if (!r.open_bracket()) return false;
  uint64_t given = 0;
  for (bool first = true;; first = false) {
    bool more;
    std::string_view key;
    if (!r.next_key(first, more, key)) return false;
    if (!more) break;
    size_t i = find_field(rec, key);
    if (i == kNoField) {
      // The key text stays valid: skipping reads no keys into the reader's key buffer.
      if (!r.read_colon() || !r.skip_value()) {
        r.add_key(key);
        return false;
      }
      continue;
    }
    const FieldDesc& f = rec.fields[i];
    if (f.read == nullptr)
      return r.fail_data_here("field `" + std::string(f.name) + "` is not read");
    if ((given >> i) & 1) {
      r.peek();  // the position stands past the key and the white space after it
      return r.fail_data_here("duplicate field `" + std::string(f.name) + "`");
    }
    given |= uint64_t{1} << i;
    if (!r.read_colon() || !f.read(r, object)) {
      r.add_key(f.name);
      return false;
    }
  }
  r.close_bracket();
  for (size_t i = 0; i < rec.count; ++i) {
    if (((given >> i) & 1) == 0 && rec.fields[i].presence == Presence::kRequired) {
      return r.fail_data_here("missing field `" + std::string(rec.fields[i].name) + "`");
    }
  }
  return true;
}

bool read_array_form(Reader& r, void* object, const RecordDesc& rec) {
  if (!r.open_bracket()) return false;
  bool closed = false;
  for (size_t i = 0; i < rec.count; ++i) {
    const FieldDesc& f = rec.fields[i];
    if (!closed) {
      bool more;
      if (!r.next_element(i == 0, more)) return false;
      if (more) {
        if (f.read == nullptr) {
          return r.fail_data_here("field `" + std::string(f.name) + "` is not read");
        }
        if (!f.read(r, object)) {
          r.add_index(i);
          return false;
        }
        continue;
      }
      closed = true;
    }
    if (f.presence != Presence::kDefaulted) {
      r.bump();  // the closing bracket: the failure stands just past it
      return r.fail_data_here("invalid length " + std::to_string(i) + ", expected " +
                              record_length_text(rec.name, rec.count));
    }
  }
  if (!r.end_array()) return false;
  r.close_bracket();
  return true;
}

}  // namespace

std::string record_type_text(std::string_view name) { return "struct " + std::string(name); }

std::string record_length_text(std::string_view name, size_t count) {
  return record_type_text(name) + " with " + std::to_string(count) +
         (count == 1 ? " element" : " elements");
}

bool read_record(Reader& r, void* object, const RecordDesc& record) {
  int c = r.peek();
  if (c == '{') return read_object_form(r, object, record);
  if (c == '[') return read_array_form(r, object, record);
  if (c < 0) return r.fail_syntax_peek(Syntax::kEofValue);
  return r.invalid_type(record_type_text(record.name));
}

void write_record(Writer& w, const void* object, const RecordDesc& record) {
  w.begin_object();
  for (size_t i = 0; i < record.count; ++i) {
    w.key(record.fields[i].name);
    record.fields[i].write(w, object);
  }
  w.end_object();
}

}  // namespace zelmor::json
