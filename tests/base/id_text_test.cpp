// Id texts written and read back byte for byte.
#include "base/id_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zelmor::base {
namespace {

TEST(IdText, ReadsBackExactlyTheTextItWrites) {
  const RecordId kIds[] = {
      RecordId{},
      RecordId{0x01, 0x8b, 0xcf, 0xe5, 0x68, 0x00, 0x70, 0x03, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00,
               0xab, 0xcd},
      RecordId{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
               0xff, 0xff},
  };
  for (const RecordId& id : kIds) {
    const std::string text = id_text(id);
    EXPECT_EQ(read_id_text(text), std::optional<RecordId>(id)) << text;
  }
  EXPECT_EQ(id_text(kIds[1]), "018bcfe5-6800-7003-8000-00000000abcd");
}

TEST(IdText, RefusesEveryOtherText) {
  const char* kTexts[] = {
      "018BCFE5-6800-7003-8000-00000000ABCD",        // upper-case digits
      "018bcfe5-6800-7003-8000-00000000abcD",        // one upper-case digit
      "018bcfe568007003800000000000abcd",            // no hyphens
      "018bcfe5-68007-003-8000-00000000abcd",        // a hyphen out of place
      "018bcfe5-6800-7003-8000-00000000abc",         // one digit short
      "018bcfe5-6800-7003-8000-00000000abcde",       // one digit more
      "{018bcfe5-6800-7003-8000-00000000abcd}",      // braces
      "018bcfe5-6800-7003-8000-00000000abcg",        // not a hex digit
      "018bcfe5-6800-7003-8000-0000000 abcd",        // a space
      "018bcfe5-6800-7003-8000-00000000ab\xc3\xa1",  // a non-ASCII byte
      "018bcfe5-6800-7003-8000-00000000ab-d",        // a hyphen for a digit
      "",
  };
  for (const char* text : kTexts) EXPECT_EQ(read_id_text(text), std::nullopt) << text;
}

}  // namespace
}  // namespace zelmor::base
