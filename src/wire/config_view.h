// The business configuration as GET and PUT /api/config answer it (`BizConfigView`: the 16
// request fields plus `units_catalog`, keys in declared order), and the 15 built-in units the
// catalogue of units starts with.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "json/value.h"
#include "wire/config_records.h"

namespace zelmor::wire {

struct BuiltinUnit {
  std::string_view key;
  std::string_view label;
};

// The built-in units in answer order; a custom unit may not take one of these keys.
inline constexpr std::array<BuiltinUnit, 15> kBuiltinUnits = {{
    {"pieza", "Pieza"},
    {"kg", "Kilogramo"},
    {"g", "Gramo"},
    {"litro", "Litro"},
    {"ml", "Mililitro"},
    {"caja", "Caja"},
    {"bulto", "Bulto"},
    {"bolsa", "Bolsa"},
    {"paquete", "Paquete"},
    {"docena", "Docena"},
    {"costal", "Costal"},
    {"charola", "Charola"},
    {"cubeta", "Cubeta"},
    {"rollo", "Rollo"},
    {"metro", "Metro"},
}};

bool is_builtin_unit(std::string_view key);

// The built-in units followed by a copy of every custom unit, in stored order.
std::vector<UnitDef> units_catalog(const std::vector<UnitDef>& custom_units);

struct BizConfigView {
  std::string business_name;
  std::string branch;
  std::optional<std::string> address;
  std::optional<std::string> phone;
  std::optional<std::string> rfc;
  std::optional<std::string> ticket_footer;
  std::string currency;
  int64_t tax_percent = 0;
  std::optional<std::string> giro;
  std::optional<std::string> brand_color;
  std::vector<std::string> enabled_units;  // never empty in an answer
  bool auto_number = false;
  std::optional<json::Value> ticket_layout;  // {"footer":[..],"header":[..]} or null
  json::Value features;                      // always the six flags
  std::vector<UnitDef> custom_units;
  std::optional<std::string> logo;
  std::vector<UnitDef> units_catalog;

  static constexpr auto kJsonRecord = json::record(
      "BizConfig", json::field<&BizConfigView::business_name>("business_name"),
      json::field<&BizConfigView::branch>("branch"),
      json::field<&BizConfigView::address>("address"), json::field<&BizConfigView::phone>("phone"),
      json::field<&BizConfigView::rfc>("rfc"),
      json::field<&BizConfigView::ticket_footer>("ticket_footer"),
      json::field<&BizConfigView::currency>("currency"),
      json::field<&BizConfigView::tax_percent>("tax_percent"),
      json::field<&BizConfigView::giro>("giro"),
      json::field<&BizConfigView::brand_color>("brand_color"),
      json::field<&BizConfigView::enabled_units>("enabled_units"),
      json::field<&BizConfigView::auto_number>("auto_number"),
      json::field<&BizConfigView::ticket_layout>("ticket_layout"),
      json::field<&BizConfigView::features>("features"),
      json::field<&BizConfigView::custom_units>("custom_units"),
      json::field<&BizConfigView::logo>("logo"),
      json::field<&BizConfigView::units_catalog>("units_catalog"));
};

}  // namespace zelmor::wire
