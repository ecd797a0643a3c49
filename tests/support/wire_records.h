// What the record tests ask of a declared record: its field names, the positions an array
// form must reach, and how a body fares (decoded, the decoding error, or the answer).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "api/error.h"
#include "json/body.h"
#include "json/reader.h"
#include "json/record.h"

namespace zelmor::testing {

// The declared field names joined by spaces.
template <typename T>
std::string field_names() {
  const json::RecordDesc d = T::kJsonRecord.desc();
  std::string out;
  for (size_t i = 0; i < d.count; ++i) {
    if (i > 0) out += ' ';
    out += d.fields[i].name;
  }
  return out;
}

// The positions an array form must reach: every field without a default.
template <typename T>
std::vector<size_t> must_reach() {
  const json::RecordDesc d = T::kJsonRecord.desc();
  std::vector<size_t> out;
  for (size_t i = 0; i < d.count; ++i) {
    if (d.fields[i].presence != json::Presence::kDefaulted) out.push_back(i);
  }
  return out;
}

// "ok", or the rendered error of decoding `body` as T.
template <typename T>
std::string decode_outcome(std::string_view body) {
  auto r = json::decode_json_body<T>(body);
  return r ? "ok" : json::render_decode_error(r.error());
}

// "ok", or the rendered error of decoding a stored text (not a request body) as T.
template <typename T>
std::string text_outcome(std::string_view text) {
  auto r = json::decode_json_text<T>(text);
  return r ? "ok" : json::render_decode_error(r.error());
}

// "ok", or the status and text the API answers a body that does not decode as T with.
template <typename T>
std::string answer_outcome(std::string_view body) {
  auto r = json::read_json_body<T>(body);
  if (r) return "ok";
  return std::to_string(api::rejection_status(r.error().kind)) + " " + r.error().text;
}

// The decoded record; a failure is reported and gives a default record.
template <typename T>
T decoded(std::string_view body) {
  auto r = json::decode_json_body<T>(body);
  if (!r) {
    ADD_FAILURE() << body << ": " << json::render_decode_error(r.error());
    return T{};
  }
  return std::move(*r);
}

}  // namespace zelmor::testing
