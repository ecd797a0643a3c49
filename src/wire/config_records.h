// The business configuration as a request body (`BizConfig`, body of PUT /api/config), its
// nested unit record (`UnitDef`), the receipt-layout block (`TicketBlock`) and the rule that
// cleans one submitted block. Records deliver values as sent; the handler normalises them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "json/value.h"

namespace zelmor::wire {

// One unit of measure: an element of `custom_units`, of the stored custom-unit text and of
// `units_catalog`. Written as {"key":..,"label":..}.
struct UnitDef {
  std::string key;
  std::string label;

  static constexpr auto kJsonRecord = json::record("UnitDef", json::required<&UnitDef::key>("key"),
                                                   json::required<&UnitDef::label>("label"));

  friend bool operator==(const UnitDef&, const UnitDef&) = default;
};

// One block of a receipt layout's header or footer: its kind `t` and optional text `v`
// (written as null when absent). Read from an already decoded value: an object by key, or an
// array [t] or [t, v].
struct TicketBlock {
  std::string t;
  std::optional<std::string> v;

  static constexpr auto kJsonRecord = json::record(
      "TicketBlock", json::required<&TicketBlock::t>("t"), json::defaulted<&TicketBlock::v>("v"));

  friend bool operator==(const TicketBlock&, const TicketBlock&) = default;
};

// Characters a "text" or "big" block keeps of its text.
inline constexpr size_t kTicketBlockTextLimit = 60;

// The block rule of a submitted layout element: a value that does not read as a TicketBlock
// is dropped; "text" and "big" keep their text cut to 60 characters and are dropped when that
// is absent or blank; "line", "logo" and "space" are kept without a text; any other kind
// (compared exactly) is dropped.
std::optional<TicketBlock> clean_ticket_block(const json::Value& element);

// The body of PUT /api/config: 16 fields; only `business_name` and `branch` are required, and
// every other field may be left off, also in the array form. `units_catalog` is never read
// (a body carrying it has it skipped like any unknown key).
struct BizConfig {
  std::string business_name;
  std::string branch;
  std::optional<std::string> address;
  std::optional<std::string> phone;
  std::optional<std::string> rfc;
  std::optional<std::string> ticket_footer;
  std::string currency = "MXN";
  int64_t tax_percent = 16;
  std::optional<std::string> giro;
  std::optional<std::string> brand_color;
  std::vector<std::string> enabled_units;
  bool auto_number = false;
  std::optional<json::Value> ticket_layout;  // any JSON value; null gives none
  std::optional<json::Value> features;       // any JSON value; null gives none
  std::vector<UnitDef> custom_units;
  std::optional<std::string> logo;

  static constexpr auto kJsonRecord = json::record(
      "BizConfig", json::required<&BizConfig::business_name>("business_name"),
      json::required<&BizConfig::branch>("branch"), json::defaulted<&BizConfig::address>("address"),
      json::defaulted<&BizConfig::phone>("phone"), json::defaulted<&BizConfig::rfc>("rfc"),
      json::defaulted<&BizConfig::ticket_footer>("ticket_footer"),
      json::defaulted<&BizConfig::currency>("currency"),
      json::defaulted<&BizConfig::tax_percent>("tax_percent"),
      json::defaulted<&BizConfig::giro>("giro"),
      json::defaulted<&BizConfig::brand_color>("brand_color"),
      json::defaulted<&BizConfig::enabled_units>("enabled_units"),
      json::defaulted<&BizConfig::auto_number>("auto_number"),
      json::defaulted<&BizConfig::ticket_layout>("ticket_layout"),
      json::defaulted<&BizConfig::features>("features"),
      json::defaulted<&BizConfig::custom_units>("custom_units"),
      json::defaulted<&BizConfig::logo>("logo"));
};

}  // namespace zelmor::wire
