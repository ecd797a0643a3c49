// Configuration normalisation and answers. Bad values are corrected, never refused (apart
// from a blank business name), and stored texts that do not read fall back instead of failing.
#include "api/business_config.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "api/clock.h"
#include "api/text.h"
#include "api/write_scope.h"
#include "base/text.h"
#include "json/record.h"

namespace zelmor::api {

namespace {

// The stored form of a receipt layout: keys in byte order.
struct StoredLayout {
  std::vector<wire::TicketBlock> footer;
  std::vector<wire::TicketBlock> header;

  static constexpr auto kJsonRecord =
      json::record("StoredLayout", json::field<&StoredLayout::footer>("footer"),
                   json::field<&StoredLayout::header>("header"));
};

// Letters go by the Unicode alphabetic property and digits by their general category, so "é", "ñ"
// and also "½" (an other-number) stay in a key.
bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The first `limit` characters of `text`.
std::string first_chars(std::string_view text, size_t limit) {
  // `i` counts bytes and `n` characters; next_char moves `i` past a whole character, so the cut
  // cannot split a multi-byte one. Thirty "é" pass a limit of 30 although they take 60 bytes.
  size_t i = 0;
  for (size_t n = 0; n < limit && i < text.size(); ++n) base::next_char(text, i);
  return std::string(text.substr(0, i));
}

// Walks the default table rather than the given value, so the result has the full set of flags and
// foreign members fall away. A null pointer or a value that is not an object gives the defaults.
json::Value features_from(const json::Value* given) {
  json::Value flags = json::Value::object();
  for (const auto& [key, fallback] : kFeatureDefaults) {
    bool on = fallback;
    if (given != nullptr && given->is_object()) {
      // The type is checked before as_bool, so a 1 or a "true" in quotes leaves the default
      // standing.
      if (const json::Value* v = given->find(key); v != nullptr && v->is_bool()) on = v->as_bool();
    }
    flags.set(std::string(key), on);
  }
  return flags;
}

std::vector<wire::TicketBlock> clean_blocks(const json::Value& layout, std::string_view key) {
  std::vector<wire::TicketBlock> kept;
  const json::Value* list = layout.find(key);
  if (list == nullptr || !list->is_array()) return kept;
  for (const json::Value& element : list->as_array()) {
    // The limit counts kept blocks, not elements looked at: with 5 rejected elements among 40, the
    // first 30 good ones are still kept.
    if (kept.size() == kTicketBlocksPerList) break;
    if (auto block = wire::clean_ticket_block(element)) kept.push_back(std::move(*block));
  }
  return kept;
}

}  // namespace

json::Value parse_features(const std::optional<std::string>& text) {
  if (!text) return features_from(nullptr);
  auto parsed = json::parse_json(*text);
  return features_from(parsed ? &*parsed : nullptr);
}

bool feature_enabled(const storage::BusinessConfigRow& row, std::string_view key) {
  const json::Value flags = parse_features(row.features);
  const json::Value* v = flags.find(key);
  // The flags come from parse_features, which puts a boolean under every known key, so as_bool
  // needs no type check here.
  return v == nullptr || v->as_bool();
}

bool feature_enabled(CoreState& state, std::string_view key) {
  // Holds the lock while the features text is parsed, which happens on every call; the row
  // overload takes no lock itself, so the configuration stays a leaf of the lock order.
  auto config = state.config.lock();
  return feature_enabled(*config, key);
}

std::string normalize_features(const std::optional<json::Value>& value) {
  return json::to_json(features_from(value ? &*value : nullptr));
}

std::string map_non_alnum_to_underscore(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    UChar32 c = base::next_char(text, i);
    // A negative code point, the mark of bytes that do not decode, becomes "_" as well. Runs are
    // not merged: "a - b" gives "a___b".
    if (c >= 0 && is_alphanumeric(c)) {
      out.append(text.substr(start, i - start));
    } else {
      out.push_back('_');
    }
  }
  return out;
}

std::string unit_key_slug(std::string_view text) {
  std::string slug = map_non_alnum_to_underscore(to_lower(trim(text)));
  size_t first = slug.find_first_not_of('_');
  // Text made of symbols alone, such as "--", ends here as an empty slug, which
  // normalize_custom_unit drops.
  if (first == std::string::npos) return {};
  size_t last = slug.find_last_not_of('_');
  // "(Medio Kilo)" has become "_medio_kilo_" by now: first is 1, last is 10, so 10 characters
  // remain, "medio_kilo".
  return slug.substr(first, last - first + 1);
}

std::optional<wire::UnitDef> normalize_custom_unit(const wire::UnitDef& unit,
                                                   std::set<std::string>& kept) {
  std::string label = trim(unit.label);
  if (label.empty()) return std::nullopt;
  std::string key_source = trim(unit.key);
  // The label steps in for a blank key alone. A key of "--" is not blank, so its empty slug drops
  // the unit even when the label is good.
  if (key_source.empty()) key_source = label;
  std::string key = unit_key_slug(key_source);
  if (key.empty() || wire::is_builtin_unit(key)) return std::nullopt;
  // Comes after the other checks so that a dropped unit does not claim its key. Duplicates are
  // judged by slug: "Medio Kilo" and "medio-kilo" collide, and the later one goes.
  if (!kept.insert(key).second) return std::nullopt;
  return wire::UnitDef{std::move(key), first_chars(label, kCustomUnitLabelLimit)};
}

std::vector<wire::UnitDef> clean_custom_units(const std::vector<wire::UnitDef>& units) {
  std::vector<wire::UnitDef> survivors;
  std::set<std::string> kept;
  for (const wire::UnitDef& u : units) {
    if (auto clean = normalize_custom_unit(u, kept)) survivors.push_back(std::move(*clean));
  }
  return survivors;
}

std::optional<std::string> normalize_custom_units(const std::vector<wire::UnitDef>& units) {
  std::vector<wire::UnitDef> survivors = clean_custom_units(units);
  if (survivors.empty()) return std::nullopt;
  return json::to_json(survivors);
}

std::optional<std::string> ticket_layout_json(const std::optional<json::Value>& value) {
  if (!value) return std::nullopt;
  // The values follow the member order, footer first. Both lists have the same type, so swapping
  // them would compile and store each under the other's name.
  StoredLayout layout{clean_blocks(*value, "footer"), clean_blocks(*value, "header")};
  if (layout.footer.empty() && layout.header.empty()) return std::nullopt;
  return json::to_json(layout);
}

wire::BizConfigView config_from_row(const storage::BusinessConfigRow& row) {
  wire::BizConfigView view;
  view.business_name = row.business_name;
  view.branch = row.branch;
  view.address = row.address;
  view.phone = row.phone;
  view.rfc = row.rfc;
  view.ticket_footer = row.ticket_footer;
  view.currency = row.currency;
  view.tax_percent = row.tax_percent;
  view.giro = row.giro;
  view.brand_color = row.brand_color;
  view.auto_number = row.auto_number;
  view.logo = row.logo;

  if (row.enabled_units) {
    if (auto units = json::decode_json_text<std::vector<std::string>>(*row.enabled_units)) {
      view.enabled_units = std::move(*units);
    }
  }
  // Tested after the decoding, so one check covers an absent text, an unreadable one and a stored
  // empty list.
  if (view.enabled_units.empty()) {
    view.enabled_units.assign(kDefaultEnabledUnits.begin(), kDefaultEnabledUnits.end());
  }
  if (row.ticket_layout) {
    if (auto layout = json::parse_json(*row.ticket_layout)) view.ticket_layout = std::move(*layout);
  }
  view.features = parse_features(row.features);
  if (row.custom_units) {
    if (auto units = json::decode_json_text<std::vector<wire::UnitDef>>(*row.custom_units)) {
      view.custom_units = std::move(*units);
    }
  }
  // Built from the custom units, so it has to follow their decoding.
  view.units_catalog = wire::units_catalog(view.custom_units);
  return view;
}

ApiResult<storage::BusinessConfigRow> normalize_config(const wire::BizConfig& req) {
  storage::BusinessConfigRow row;
  row.business_name = trim(req.business_name);
  if (row.business_name.empty()) {
    return std::unexpected(ApiError::bad_request("el nombre del negocio es obligatorio"));
  }
  row.branch = trim(req.branch);
  if (row.branch.empty()) row.branch = "Sucursal";
  row.address = base::trimmed_opt(req.address);
  row.phone = base::trimmed_opt(req.phone);
  row.rfc = base::trimmed_opt(req.rfc);
  row.ticket_footer = base::trimmed_opt(req.ticket_footer);
  row.giro = base::trimmed_opt(req.giro);
  row.currency = to_upper(trim(req.currency));
  if (row.currency.empty()) row.currency = default_currency();
  // Out-of-range rates move to the nearest bound: 150 is stored as 100, -5 as 0.
  row.tax_percent = std::clamp<int64_t>(req.tax_percent, 0, 100);
  row.brand_color = normalize_brand_color(req.brand_color);

  // Cleaned before the enabled list is checked, because that list may name custom units of the
  // same request.
  std::vector<wire::UnitDef> custom = clean_custom_units(req.custom_units);
  if (!custom.empty()) row.custom_units = json::to_json(custom);
  std::vector<std::string> enabled;
  for (const std::string& key : req.enabled_units) {
    bool known = wire::is_builtin_unit(key);
    // Compares with the cleaned slug exactly, so an enabled "Medio Kilo" does not match the custom
    // unit "medio_kilo" and is left out.
    for (size_t i = 0; !known && i < custom.size(); ++i) known = custom[i].key == key;
    if (known) enabled.push_back(key);
  }
  if (!enabled.empty()) row.enabled_units = json::to_json(enabled);

  row.auto_number = req.auto_number;
  row.ticket_layout = ticket_layout_json(req.ticket_layout);
  row.features = normalize_features(req.features);
  // A logo with another prefix or above the size limit is left out without an error; the rest of
  // the configuration is still accepted.
  if (req.logo && req.logo->starts_with("data:image/") && req.logo->size() <= kLogoLimit) {
    row.logo = req.logo;
  }
  return row;
}

// Works on a copy, so the stored texts are parsed after the configuration lock is released.
wire::BizConfigView read_config(CoreState& state) { return config_from_row(state.config.copy()); }

ApiResult<wire::BizConfigView> replace_config(CoreState& state, const wire::BizConfig& req) {
  // Runs before the write scope opens, so a refused request takes no lock and writes nothing.
  auto row = normalize_config(req);
  if (!row) return std::unexpected(std::move(row.error()));
  // The cached row is replaced after the commit, still under the database lock, so two writes
  // leave the cache as they left the table.
  auto stored = run_write(state, [&](WriteScope& w) -> ApiResult<void> {
    auto put =
        from_storage(storage::put_business_config(w.db(), *row, static_cast<int64_t>(w.now_ms())));
    // Returns before the cache update is registered, so a failed store leaves the cached row as it
    // was.
    if (!put) return put;
    // The action captures its own copy of the row, since `row` is still needed for the answer
    // below.
    w.after_commit([&state, cached = *row] { state.config.replace(cached); });
    return {};
  });
  if (!stored) return std::unexpected(std::move(stored.error()));
  // Answers from the normalised row, not the request, so the caller sees the corrected values.
  return config_from_row(*row);
}

Reply handle_get_config(CoreState& state) { return json_reply(json::to_json(read_config(state))); }

Reply handle_update_config(CoreState& state, const wire::BizConfig& req) {
  auto answer = replace_config(state, req);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return json_reply(json::to_json(*answer));
}

}  // namespace zelmor::api
