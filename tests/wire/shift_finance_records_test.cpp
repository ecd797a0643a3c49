// Tests of the shift and finance request records: field tables, nulls for none, full-length
// arrays and the exact refusals.
#include "wire/shift_finance_records.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "json/body.h"
#include "json/reader.h"
#include "support/wire_records.h"

namespace zelmor::wire {
namespace {

using testing::answer_outcome;
using testing::decoded;
using testing::field_names;
using testing::must_reach;

// The full answer text for a body that is valid JSON but does not fit the record. The tables
// compare whole strings, so the status, this prefix, the path, the wording and the position must
// all agree.
std::string data_answer(std::string_view message) {
  return "422 Failed to deserialize the JSON body into the target type: " + std::string(message);
}

// What a record shows from outside: its field names, the positions its array form must reach, and
// two refusals that reveal its name and element count.
struct Shape {
  std::string fields;
  std::vector<size_t> reach;
  std::string empty_array;  // names the array-length text
  std::string scalar;       // names the type text
};

template <typename T>
Shape shape_of() {
  // Two fixed bodies draw the refusals out. `[]` is an array that stops too early, so it answers
  // with the element count; `null` is no struct at all, so it answers with the type text.
  return {field_names<T>(), must_reach<T>(), answer_outcome<T>("[]"), answer_outcome<T>("null")};
}

// `count` carries its own noun, because the text changes between "1 element" and "4 elements".
Shape want_shape(std::string fields, std::vector<size_t> reach, std::string_view name,
                 std::string_view count) {
  // The positions follow from the probe bodies in `shape_of`: `[]` ends at column 2 and `null` at
  // column 4. Changing a probe there means changing the type text and column here.
  return {std::move(fields), std::move(reach),
          data_answer("invalid length 0, expected struct " + std::string(name) + " with " +
                      std::string(count) + " at line 1 column 2"),
          data_answer("invalid type: null, expected struct " + std::string(name) +
                      " at line 1 column 4")};
}

// In these six records the positions to reach cover every field, the optional ones included. An
// array must therefore be full length, with null written for none, while an object may leave an
// optional field out.
TEST(ShiftFinanceRecords, FieldTablesMatchTheirDeclaredShape) {
  struct Case {
    const char* name;
    Shape got;
    Shape want;
  };
  // Field order is part of the contract, since it gives each array position its meaning. Swapping
  // `kind` and `name` in a record would fail here even though object bodies would still read.
  const Case kCases[] = {
      {"OpenShiftReq", shape_of<OpenShiftReq>(),
       want_shape("fondo_minor", {0}, "OpenShiftReq", "1 element")},
      {"CloseShiftReq", shape_of<CloseShiftReq>(),
       want_shape("contado_minor", {0}, "CloseShiftReq", "1 element")},
      {"FinAccountReq", shape_of<FinAccountReq>(),
       want_shape("name kind sort_order is_active", {0, 1, 2, 3}, "FinAccountReq", "4 elements")},
      {"FinCategoryReq", shape_of<FinCategoryReq>(),
       want_shape("name flow sort_order is_active", {0, 1, 2, 3}, "FinCategoryReq", "4 elements")},
      {"FinMovementReq", shape_of<FinMovementReq>(),
       want_shape("account_id kind category_id amount_minor note", {0, 1, 2, 3, 4},
                  "FinMovementReq", "5 elements")},
      {"FinTransferReq", shape_of<FinTransferReq>(),
       want_shape("from_account_id to_account_id amount_minor note", {0, 1, 2, 3}, "FinTransferReq",
                  "4 elements")},
  };
  // The parts are compared one by one so that a failure shows which of them moved; the case name
  // tells which record it belongs to.
  for (const auto& c : kCases) {
    EXPECT_EQ(c.got.fields, c.want.fields) << c.name;
    EXPECT_EQ(c.got.reach, c.want.reach) << c.name;
    EXPECT_EQ(c.got.empty_array, c.want.empty_array) << c.name;
    EXPECT_EQ(c.got.scalar, c.want.scalar) << c.name;
  }
}

// A value of the wrong type is reported with its field path and the column where the value ends. A
// missing field has no path and gets the column of the closing brace.
TEST(ShiftFinanceRecords, RefusalsCarryPathMessageAndPosition) {
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  // Examples of the columns: in `{"fondo_minor":1.5}` the key and colon end at 15, so the three
  // characters of the value end at 18. A repeated key is refused at its own closing quote, column
  // 37, before its value is read. A fifth transfer element is refused where it starts, column 21,
  // and as a 400, since the record was already complete. Numbers are quoted as read, not as typed:
  // `1e2` is reported as `100.0`.
  const Case kCases[] = {
      {"open shift empty object", answer_outcome<OpenShiftReq>("{}"),
       data_answer("missing field `fondo_minor` at line 1 column 2")},
      {"open shift float 1.5", answer_outcome<OpenShiftReq>(R"({"fondo_minor":1.5})"),
       data_answer(
           "fondo_minor: invalid type: floating point `1.5`, expected i64 at line 1 column 18")},
      {"open shift float 100.0", answer_outcome<OpenShiftReq>(R"({"fondo_minor": 100.0})"),
       data_answer(
           "fondo_minor: invalid type: floating point `100.0`, expected i64 at line 1 column "
           "21")},
      {"open shift text", answer_outcome<OpenShiftReq>(R"({"fondo_minor": "100"})"),
       data_answer("fondo_minor: invalid type: string \"100\", expected i64 at line 1 column 21")},
      {"open shift beyond i64",
       answer_outcome<OpenShiftReq>(R"({"fondo_minor": 9223372036854775808})"),
       data_answer(
           "fondo_minor: invalid value: integer `9223372036854775808`, expected i64 at line 1 "
           "column 35")},
      {"open shift null", answer_outcome<OpenShiftReq>(R"({"fondo_minor": null})"),
       data_answer("fondo_minor: invalid type: null, expected i64 at line 1 column 20")},
      {"close shift empty array", answer_outcome<CloseShiftReq>("[]"),
       data_answer(
           "invalid length 0, expected struct CloseShiftReq with 1 element at line 1 column 2")},
      {"account array of the name only", answer_outcome<FinAccountReq>(R"(["Caja"])"),
       data_answer(
           "invalid length 1, expected struct FinAccountReq with 4 elements at line 1 column 8")},
      {"account active as text",
       answer_outcome<FinAccountReq>(R"({"name": "Caja", "is_active": "true"})"),
       data_answer(
           "is_active: invalid type: string \"true\", expected a boolean at line 1 column 36")},
      {"account active as 1", answer_outcome<FinAccountReq>(R"({"name": "Caja", "is_active": 1})"),
       data_answer("is_active: invalid type: integer `1`, expected a boolean at line 1 column 31")},
      {"account repeated kind",
       answer_outcome<FinAccountReq>(R"({"name": "Caja", "kind": null, "kind": "efectivo"})"),
       data_answer("duplicate field `kind` at line 1 column 37")},
      {"category sort order fractional",
       answer_outcome<FinCategoryReq>(R"({"name": "Luz", "sort_order": 1e2})"),
       data_answer(
           "sort_order: invalid type: floating point `100.0`, expected i64 at line 1 column 33")},
      {"movement without account and amount",
       answer_outcome<FinMovementReq>(R"({"kind": "income"})"),
       data_answer("missing field `account_id` at line 1 column 18")},
      {"movement without amount",
       answer_outcome<FinMovementReq>(R"({"account_id": "a", "kind": "income"})"),
       data_answer("missing field `amount_minor` at line 1 column 37")},
      {"movement array of four", answer_outcome<FinMovementReq>(R"(["a", "income", null, 5])"),
       data_answer(
           "invalid length 4, expected struct FinMovementReq with 5 elements at line 1 column "
           "24")},
      {"transfer array of three", answer_outcome<FinTransferReq>(R"(["a", "b", 5])"),
       data_answer(
           "invalid length 3, expected struct FinTransferReq with 4 elements at line 1 column "
           "13")},
      {"transfer array of five", answer_outcome<FinTransferReq>(R"(["a", "b", 5, null, 1])"),
       "400 Failed to parse the request body as JSON: trailing characters at line 1 column 21"},
  };
  // The answers were all computed while the table was built; this loop compares them, and the case
  // name identifies the body that failed.
  for (const auto& c : kCases) EXPECT_EQ(c.got, c.want) << c.name;
}

// One value is read through both forms, so a client may send either and the handler sees the same
// record.
TEST(ShiftRecords, ObjectAndArrayFormsReadAlike) {
  EXPECT_EQ(decoded<CloseShiftReq>("[5000]"), CloseShiftReq{5000});
  EXPECT_EQ(decoded<CloseShiftReq>(R"({"contado_minor": 5000})"), CloseShiftReq{5000});
  // The sign is the handler's to refuse; the extremes of the range are read.
  EXPECT_EQ(decoded<OpenShiftReq>(R"({"fondo_minor": -100})"), OpenShiftReq{-100});
  // The lower end is written as INT64_MIN because C++ has no negative literals:
  // 9223372036854775808 would have to fit a signed type before the minus applied. One past the
  // upper end is among the refusals above.
  EXPECT_EQ(decoded<OpenShiftReq>("[-9223372036854775808]"), OpenShiftReq{INT64_MIN});
}

// Covers the three optional kinds of value used here: text, integer and boolean. Absent and null
// both have to end as nullopt, so a handler cannot tell them apart.
TEST(FinanceRecords, OptionalsAreNoneWhenAbsentOrNull) {
  const FinAccountReq name_only{"Caja", std::nullopt, std::nullopt, std::nullopt};
  // The object form may stop after the name. The array form on the next check needs three explicit
  // nulls to give the same record, as `["Caja"]` alone is refused with length 1.
  EXPECT_EQ(decoded<FinAccountReq>(R"({"name": "Caja"})"), name_only);
  EXPECT_EQ(decoded<FinAccountReq>(R"(["Caja", null, null, null])"), name_only);
  // Outer spaces survive decoding, so trimming is left to whoever uses the record.
  EXPECT_EQ(decoded<FinAccountReq>(R"(["  Caja fuerte  ", "caja_fuerte", 2, false])"),
            (FinAccountReq{"  Caja fuerte  ", "caja_fuerte", 2, false}));
  // Mixes the cases in one body: `flow` is null, `sort_order` is absent and `is_active` is given,
  // which shows that a none in one field does not disturb its neighbours.
  EXPECT_EQ(decoded<FinCategoryReq>(R"({"name": "Renta", "flow": null, "is_active": true})"),
            (FinCategoryReq{"Renta", std::nullopt, std::nullopt, true}));
  EXPECT_EQ(decoded<FinCategoryReq>(R"({"name": "Renta", "flow": "gasto"})").flow, "gasto");
  // A negative amount is read as it stands, and so is the zero in the array below. The record
  // checks the type and range of the number, not whether the movement makes sense.
  EXPECT_EQ(
      decoded<FinMovementReq>(R"({"account_id": "a", "kind": "expense", "amount_minor": -5})"),
      (FinMovementReq{"a", "expense", std::nullopt, -5, std::nullopt}));
  EXPECT_EQ(decoded<FinMovementReq>(R"(["a", "income", "c", 0, " nota "])"),
            (FinMovementReq{"a", "income", "c", 0, " nota "}));
  // Equal source and destination accounts decode without complaint; comparing the two ids is not
  // part of reading the body.
  const FinTransferReq same{"a", "a", 100, std::nullopt};
  EXPECT_EQ(decoded<FinTransferReq>(
                R"({"from_account_id": "a", "to_account_id": "a", "amount_minor": 100})"),
            same);
  // `category_id` belongs to the movement record, not to this one, so here it is an unknown key
  // and is ignored. The result equals the body without it.
  EXPECT_EQ(
      decoded<FinTransferReq>(
          R"({"category_id": "c", "from_account_id": "a", "to_account_id": "a", "amount_minor": 100})"),
      same);
}

}  // namespace
}  // namespace zelmor::wire
