// The body of the desktop program's print routes (POST /api/print/ticket, /test, /drawer):
// which printer, what to print and how.
//
// Read by the JSON record engine (json/record.h) in object or array form, every field may be
// left off; values arrive exactly as sent (the printer name untrimmed), and what they mean is
// the print routes' to decide.
//
//   auto req = json::read_json_body<wire::PrintReq>(body);  // 400/422 answer on failure
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace zelmor::wire {

struct PrintReq {
  std::string printer;                  // as the printer list names it
  std::vector<std::string> lines;       // one printed line each
  bool cut = true;                      // cut the paper at the end
  bool drawer = true;                   // pulse the cash drawer at the end
  bool narrow = false;                  // the printer's smaller font (58 mm paper)
  std::optional<std::string> codepage;  // "ascii" prints plain ASCII; anything else CP850

  friend bool operator==(const PrintReq&, const PrintReq&) = default;

  static constexpr auto kJsonRecord = json::record(
      "PrintReq", json::defaulted<&PrintReq::printer>("printer"),
      json::defaulted<&PrintReq::lines>("lines"), json::defaulted<&PrintReq::cut>("cut"),
      json::defaulted<&PrintReq::drawer>("drawer"), json::defaulted<&PrintReq::narrow>("narrow"),
      json::defaulted<&PrintReq::codepage>("codepage"));
};

}  // namespace zelmor::wire
