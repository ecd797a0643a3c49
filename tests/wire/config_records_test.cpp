/*
 * Checks how shop configuration bodies become records and which values fill the gaps. BizConfig is
 * read with read_json_body, whose error text has a fixed opening and a position; UnitDef is also
 * decoded alone, where just the bare message is compared. Ticket blocks take another path: the
 * element is first parsed into a JSON value, and clean_ticket_block then returns a tidied block or
 * nothing, with no error to report.
 */
#include "wire/config_records.h"

#include <gtest/gtest.h>

#include "json/body.h"

namespace zelmor::wire {
namespace {

constexpr std::string_view k422 = "Failed to deserialize the JSON body into the target type: ";

TEST(ConfigRecords, OnlyNameAndBranchAreRequired) {
  // The array form matches values by position, so two elements fill business_name and branch and
  // the other fourteen fields fall back to defaults.
  for (std::string_view body : {std::string_view(R"({"business_name":"A","branch":"B"})"),
                                std::string_view(R"(["A","B"])")}) {
    auto c = json::read_json_body<BizConfig>(body);
    ASSERT_TRUE(c) << body;
    EXPECT_EQ(c->currency, "MXN") << body;
    EXPECT_EQ(c->tax_percent, 16) << body;
    EXPECT_FALSE(c->auto_number) << body;
    EXPECT_TRUE(c->enabled_units.empty()) << body;
    EXPECT_TRUE(c->custom_units.empty()) << body;
    EXPECT_FALSE(c->address || c->logo || c->ticket_layout || c->features) << body;
  }
  // One element is too short because branch, the second field, has no default. The message still
  // quotes the full 16, and column 5 is the closing bracket.
  auto one = json::read_json_body<BizConfig>(R"(["A"])");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().text, std::string(k422) +
                                  "invalid length 1, expected struct BizConfig with 16 elements "
                                  "at line 1 column 5");
}

TEST(ConfigRecords, NullsAndKindsFollowEachField) {
  struct Case {
    const char* tail;  // members after business_name and branch
    bool ok;
  };
  // Defaults cover an absent key, not a null one: currency, auto_number and both unit lists refuse
  // null, while logo and giro accept it. An integer field refuses 16.0, yet 250 passes because
  // decoding applies no percentage limit. ticket_layout and features take a bare number or string.
  const Case kCases[] = {
      {R"("currency":null)", false},
      {R"("tax_percent":16.0)", false},
      {R"("enabled_units":null)", false},
      {R"("custom_units":null)", false},
      {R"("auto_number":null)", false},
      {R"("tax_percent":250)", true},
      {R"("ticket_layout":5)", true},
      {R"("features":"x")", true},
      {R"("logo":null,"giro":null)", true},
      {R"("units_catalog":[{"key":1}])", true},
      {R"("custom_units":[["kg2","Kilo"]])", true},
      {R"("custom_units":[{"label":"x"}])", false},
  };
  for (const Case& c : kCases) {
    std::string body = std::string(R"({"business_name":"A","branch":"B",)") + c.tail + "}";
    EXPECT_EQ(json::read_json_body<BizConfig>(body).has_value(), c.ok) << body;
  }
  auto units = json::read_json_body<BizConfig>(
      R"({"business_name":"A","branch":"B","custom_units":[["kg2","Kilo"]]})");
  ASSERT_TRUE(units);
  EXPECT_EQ(units->custom_units, (std::vector<UnitDef>{{"kg2", "Kilo"}}));
  auto missing = json::read_json_body<BizConfig>(
      R"({"business_name":"A","branch":"B","custom_units":[{"label":"x"}]})");
  // Column 63 is the closing brace of the unit object, the first point where the missing key is
  // certain. The path names the list element.
  EXPECT_EQ(missing.error().text,
            std::string(k422) + "custom_units[0]: missing field `key` at line 1 column 63");
}

TEST(ConfigRecords, UnitDefForms) {
  EXPECT_EQ(json::decode_json_text<UnitDef>(R"(["k","L"])").value(), (UnitDef{"k", "L"}));
  EXPECT_EQ(json::decode_json_text<UnitDef>(R"({"key":"k","x":[1],"label":"L"})").value(),
            (UnitDef{"k", "L"}));
  EXPECT_EQ(json::decode_json_text<UnitDef>(R"({"key":"k"})").error().message,
            "missing field `label`");
  EXPECT_EQ(json::decode_json_text<UnitDef>(R"(["k"])").error().message,
            "invalid length 1, expected struct UnitDef with 2 elements");
  EXPECT_EQ(json::to_json(UnitDef{"k", "L"}), R"({"key":"k","label":"L"})");
}

TEST(ConfigRecords, TicketBlockRule) {
  const std::string eighty(80, 'a');
  struct Case {
    std::string element;
    std::optional<TicketBlock> want;
  };
  // Text is cut to 60 characters, so 80 letters become 60. A line block loses its v, and text that
  // is blank or absent drops the block.
  const Case kCases[] = {
      {R"({"t":"text","v":"Gracias"})", TicketBlock{"text", "Gracias"}},
      {R"({"t":"big","v":")" + eighty + R"("})", TicketBlock{"big", std::string(60, 'a')}},
      {R"({"t":"line","v":"x"})", TicketBlock{"line", std::nullopt}},
      {R"(["space"])", TicketBlock{"space", std::nullopt}},
      {R"(["logo",null])", TicketBlock{"logo", std::nullopt}},
      {R"({"t":"text","v":"   "})", std::nullopt},
      {R"({"t":"text"})", std::nullopt},
      {R"({"t":"qr","v":"x"})", std::nullopt},
      {R"({"t":"Text","v":"x"})", std::nullopt},
      {R"(["text","a","b"])", std::nullopt},
      {R"([])", std::nullopt},
      {R"("text")", std::nullopt},
      {R"({"v":"x"})", std::nullopt},
      {R"({"t":"text","v":" ñandú "})", TicketBlock{"text", " ñandú "}},  // kept untrimmed
      {R"({"t":"text","v":")" + std::string(59, 'a') + R"(é"})",
       TicketBlock{"text", std::string(59, 'a') + "é"}},  // 60 characters, 61 bytes
  };
  for (const Case& c : kCases) {
    auto value = json::parse_json(c.element);
    ASSERT_TRUE(value) << c.element;
    EXPECT_EQ(clean_ticket_block(*value), c.want) << c.element;
  }
  EXPECT_EQ(json::to_json(TicketBlock{"line", std::nullopt}), R"({"t":"line","v":null})");
}

}  // namespace
}  // namespace zelmor::wire
