// Tests of the print routes' body: defaults, both forms, and the exact refusals.
#include "wire/print_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/wire_records.h"

namespace zelmor::wire {
namespace {

using testing::answer_outcome;
using testing::decoded;
using testing::field_names;

// Each body leaves out different fields, yet all four must give the same record. The three-element
// array stops after cut, so drawer, narrow and codepage come from their defaults. An unknown key
// is skipped, and a null codepage equals an absent one.
TEST(PrintRecords, EveryFieldHasItsDefault) {
  EXPECT_EQ(field_names<PrintReq>(), "printer lines cut drawer narrow codepage");
  const PrintReq defaults{.printer = "",
                          .lines = {},
                          .cut = true,
                          .drawer = true,
                          .narrow = false,
                          .codepage = std::nullopt};
  for (const char* body : {"{}", "[]", R"({"otro":1,"codepage":null})", "[\"\",[],true]"}) {
    EXPECT_EQ(decoded<PrintReq>(body), defaults) << body;
  }
}

TEST(PrintRecords, ReadsBothFormsAsSent) {
  struct Case {
    const char* body;
    PrintReq want;
  };
  const Case kCases[] = {
      {R"({"printer":" Caja ","lines":["a","  b "],"cut":false,"drawer":false,"narrow":true,)"
       R"("codepage":"ASCII"})",
       {" Caja ", {"a", "  b "}, false, false, true, "ASCII"}},
      {R"(["Q",["Hola"]])", {"Q", {"Hola"}, true, true, false, std::nullopt}},
      {R"(["Q",[],false,true,true,"ascii"])", {"Q", {}, false, true, true, "ascii"}},
      {R"({"lines":["\u001b@"]})", {"", {"\x1B@"}, true, true, false, std::nullopt}},
  };
  for (const Case& c : kCases) EXPECT_EQ(decoded<PrintReq>(c.body), c.want) << c.body;
}

TEST(PrintRecords, RefusesWhatDoesNotFit) {
  struct Case {
    const char* body;
    const char* answer;
  };
  // Well-formed JSON with a wrong shape answers 422, and text that breaks the JSON grammar or goes
  // on after the record answers 400. For a wrong value the column is that value's last character:
  // in {"codepage":850} the digits fill columns 13 to 15, so 15 is reported. A repeated key is
  // reported at its second closing quote, column 24, and without a field path.
  const Case kCases[] = {
      {R"({"printer":5})",
       "422 Failed to deserialize the JSON body into the target type: printer: invalid type: "
       "integer `5`, expected a string at line 1 column 12"},
      {R"({"cut":"no"})",
       "422 Failed to deserialize the JSON body into the target type: cut: invalid type: string "
       "\"no\", expected a boolean at line 1 column 11"},
      {R"({"lines":null})",
       "422 Failed to deserialize the JSON body into the target type: lines: invalid type: null, "
       "expected a sequence at line 1 column 13"},
      {R"({"lines":[1]})",
       "422 Failed to deserialize the JSON body into the target type: lines[0]: invalid type: "
       "integer `1`, expected a string at line 1 column 11"},
      {R"({"codepage":850})",
       "422 Failed to deserialize the JSON body into the target type: codepage: invalid type: "
       "integer `850`, expected a string at line 1 column 15"},
      {R"({"printer":"Q","printer":"R"})",
       "422 Failed to deserialize the JSON body into the target type: duplicate field `printer` "
       "at line 1 column 24"},
      // A seventh value is read as text after the record, as for every record in array form.
      {R"(["Q",[],true,true,false,null,1])",
       "400 Failed to parse the request body as JSON: trailing characters at line 1 column 30"},
      {R"("Q")",
       "422 Failed to deserialize the JSON body into the target type: invalid type: string \"Q\", "
       "expected struct PrintReq at line 1 column 3"},
      {R"({"printer":"Q")",
       "400 Failed to parse the request body as JSON: EOF while parsing an object at line 1 "
       "column 14"},
  };
  // Status and text are compared as one string, so a change of either fails the case.
  for (const Case& c : kCases) EXPECT_EQ(answer_outcome<PrintReq>(c.body), c.answer) << c.body;
}

}  // namespace
}  // namespace zelmor::wire
