// Tests of the sync push records: the list of changes, the defaults of a change, payload
// documents, nesting depth and the exact refusals with their change paths.
#include "wire/sync_records.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "json/body.h"
#include "json/reader.h"
#include "json/writer.h"
#include "support/wire_records.h"

namespace zelmor::wire {
namespace {

using testing::answer_outcome;
using testing::decoded;
using testing::field_names;
using testing::must_reach;

// The single change of a push.
ChangeIn only_change(std::string_view body) {
  // Decodes a whole push rather than a bare change, so the tests go through the list just as a
  // request does.
  PushReq push = decoded<PushReq>(body);
  // Guards the access to element 0 below. ADD_FAILURE is used because the fatal ASSERT macros need
  // a function returning void; the test is marked failed and goes on with a default change.
  if (push.changes.size() != 1) {
    ADD_FAILURE() << body << ": " << push.changes.size() << " changes";
    return {};
  }
  // `push` is local and about to end, so its element can be moved from. Without std::move the
  // change would be copied, payload document included.
  return std::move(push.changes[0]);
}

// The 422 text, for valid JSON that does not fit the push or one of its changes.
std::string data_answer(std::string_view message) {
  return "422 Failed to deserialize the JSON body into the target type: " + std::string(message);
}
// The 400 text, for broken JSON, surplus array elements and nesting beyond the limit. Unlike the
// plain cases, an error inside a payload carries a path before the message.
std::string syntax_answer(std::string_view message) {
  return "400 Failed to parse the request body as JSON: " + std::string(message);
}

// Opens and closes `depth` arrays with nothing inside: 2 gives `[[]]`. The innermost array is
// empty, so the depth equals the number of opening brackets.
std::string nested_arrays(int depth) {
  return std::string(static_cast<size_t>(depth), '[') +
         std::string(static_cast<size_t>(depth), ']');
}

// The order matters as much as the names, because array bodies are read by position.
TEST(SyncRecords, FieldTablesMatchTheirDeclaredShape) {
  EXPECT_EQ(field_names<PushReq>(), "changes");
  EXPECT_EQ(must_reach<PushReq>(), (std::vector<size_t>{0}));
  EXPECT_EQ(field_names<ChangeIn>(),
            "op_id node_id tenant_id entity entity_id op payload hlc schema_version");
  // Positions 0, 3, 4 and 5 are `op_id`, `entity`, `entity_id` and `op`. The node and tenant at 1
  // and 2 may be missing from an object, but an array that goes on to `entity` has to fill them.
  EXPECT_EQ(must_reach<ChangeIn>(), (std::vector<size_t>{0, 3, 4, 5}));
}

// One faulty change refuses the whole push, and the path says which one, counting from zero.
TEST(SyncRecords, RefusalsCarryPathMessageAndPosition) {
  struct Case {
    const char* body;
    std::string want;
  };
  // `["a"]` as a change reports length 3: positions 1 and 2 have defaults, and 3 is the first that
  // had to be there. With five elements the gap is at `op`, so the length is 5. `-0` is refused as
  // the float `-0.0`, since an integer has no negative zero. A list given as `{}` is refused at
  // column 12, just before its brace, while a null is read to its end at 16.
  const Case kCases[] = {
      {"{}", data_answer("missing field `changes` at line 1 column 2")},
      {"[]",
       data_answer("invalid length 0, expected struct PushReq with 1 element at line 1 column 2")},
      {"[[], 1]", syntax_answer("trailing characters at line 1 column 6")},
      {R"({"Changes": []})", data_answer("missing field `changes` at line 1 column 15")},
      {R"({"changes": [], "changes": []})",
       data_answer("duplicate field `changes` at line 1 column 25")},
      {R"({"changes": null})",
       data_answer("changes: invalid type: null, expected a sequence at line 1 column 16")},
      {R"({"changes": {}})",
       data_answer("changes: invalid type: map, expected a sequence at line 1 column 12")},
      {R"({"changes": [5]})",
       data_answer(
           "changes[0]: invalid type: integer `5`, expected struct ChangeIn at line 1 column 14")},
      {R"({"changes": [{"op_id": "a"}]})",
       data_answer("changes[0]: missing field `entity` at line 1 column 27")},
      {R"({"changes": [{"op_id": 5}]})",
       data_answer(
           "changes[0].op_id: invalid type: integer `5`, expected a string at line 1 column 24")},
      {R"({"changes": [["a"]]})",
       data_answer(
           "changes[0]: invalid length 3, expected struct ChangeIn with 9 elements at line 1 "
           "column 18")},
      {R"({"changes": [["a", "n", "t", "sale", "s1"]]})",
       data_answer(
           "changes[0]: invalid length 5, expected struct ChangeIn with 9 elements at line 1 "
           "column 42")},
      {"true",
       data_answer("invalid type: boolean `true`, expected struct PushReq at line 1 column 4")},
      {R"({"changes": [{"op_id": "a", "entity": "sale", "entity_id": "s", "op": "upsert", "schema_version": 1.0}]})",
       data_answer(
           "changes[0].schema_version: invalid type: floating point `1.0`, expected i64 at line "
           "1 column 101")},
      {R"({"changes": [{"op_id": "a", "entity": "sale", "entity_id": "s", "op": "upsert", "schema_version": 9223372036854775808}]})",
       data_answer(
           "changes[0].schema_version: invalid value: integer `9223372036854775808`, expected "
           "i64 at line 1 column 117")},
      {R"({"changes": [{"op_id": "a", "entity": "sale", "entity_id": "s", "op": "upsert", "schema_version": -0}]})",
       data_answer(
           "changes[0].schema_version: invalid type: floating point `-0.0`, expected i64 at "
           "line 1 column 100")},
      {R"({"changes": [{"op_id": "a", "entity": "sale", "entity_id": "s", "op": "upsert", "schema_version": 2.5}]})",
       data_answer(
           "changes[0].schema_version: invalid type: floating point `2.5`, expected i64 at line "
           "1 column 101")},
      {R"({"changes": [{"op_id": "a", "entity": "sale", "entity_id": "s", "op": "upsert", "schema_version": "1"}]})",
       data_answer(
           "changes[0].schema_version: invalid type: string \"1\", expected i64 at line 1 column "
           "101")},
      {R"({"changes": [{"op_id": "a", "entity": "sale", "entity_id": "s", "op": "upsert", "hlc": null}]})",
       data_answer("changes[0].hlc: invalid type: null, expected a string at line 1 column 91")},
      {R"({"changes": [{"op_id": "a", "node_id": null, "entity": "sale", "entity_id": "s", "op": "upsert"}]})",
       data_answer(
           "changes[0].node_id: invalid type: null, expected a string at line 1 column 43")},
      // A failure in a later change names that change; the earlier ones do not save the batch.
      {R"({"changes": [["a", "", "", "sale", "s", "upsert"], {"op_id": "b", "entity": "x", "entity_id": "y", "op": "z", "hlc": 7}]})",
       data_answer(
           "changes[1].hlc: invalid type: integer `7`, expected a string at line 1 column 118")},
      {R"({"changes": [{"op_id": "a", "entity": "sale", "entity_id": "s", "op": "upsert", "payload": {"x": [1, 2,]}}]})",
       syntax_answer("changes[0].payload.x: trailing comma at line 1 column 104")},
  };
  // The bodies are decoded here, and each serves as its own failure label, so a failing row prints
  // the exact input.
  for (const auto& c : kCases) EXPECT_EQ(answer_outcome<PushReq>(c.body), c.want) << c.body;
}

// A push without changes is valid. In `[[]]` the outer array is the record and the inner one its
// empty list, so `[]` alone would be refused with length 0.
TEST(PushReq, EmptyBatchesInBothForms) {
  EXPECT_TRUE(decoded<PushReq>(R"({"changes": []})").changes.empty());
  EXPECT_TRUE(decoded<PushReq>("[[]]").changes.empty());
}

TEST(ChangeIn, LeftOutFieldsTakeTheirDefaults) {
  // Starts from a default-constructed change and sets the four required fields. The rest keep the
  // values of the type itself, so the checks below also tie the decoder's defaults to those of the
  // type.
  ChangeIn want;
  want.op_id = "a";
  want.entity = "sale";
  want.entity_id = "s";
  want.op = "upsert";
  // Five fields are absent here: node, tenant, payload, hlc and schema version.
  EXPECT_EQ(
      only_change(
          R"({"changes": [{"op_id": "a", "entity": "sale", "entity_id": "s", "op": "upsert"}]})"),
      want);
  // The three brackets are the push, its list and the change. Empty strings stand for node and
  // tenant because null is refused there, and they equal the defaults.
  EXPECT_EQ(only_change(R"([[["a", "", "", "sale", "s", "upsert"]]])"), want);
  // Payload is the one defaulted field shown to accept null, and the result is the same as leaving
  // it out.
  EXPECT_EQ(
      only_change(
          R"({"changes": [{"op_id": "a", "entity": "sale", "entity_id": "s", "op": "upsert", "payload": null}]})"),
      want);
  // The equalities above would hold for whatever default both sides shared. These two lines pin
  // the actual values: a null document and version 1.
  EXPECT_TRUE(want.payload.is_null());
  EXPECT_EQ(want.schema_version, 1);

  // Every field given, in array form; the texts are kept as sent, empty op_id included.
  const ChangeIn full = only_change(
      R"({"changes": [["", "n1", "t1", "", " e ", "delete", {"k": 1}, "0000018b-0001", -9223372036854775808]]})");
  // An empty `op_id` meets the requirement, as the field only has to be present.
  EXPECT_EQ(full.op_id, "");
  EXPECT_EQ(full.node_id, "n1");
  EXPECT_EQ(full.tenant_id, "t1");
  EXPECT_EQ(full.entity, "");
  EXPECT_EQ(full.entity_id, " e ");
  EXPECT_EQ(full.op, "delete");
  // Documents are compared through their compact text, which drops the space after the colon.
  EXPECT_EQ(json::to_json(full.payload), R"({"k":1})");
  EXPECT_EQ(full.hlc, "0000018b-0001");
  EXPECT_EQ(full.schema_version, INT64_MIN);
}

// An entry as the feed gives it can be pushed back without editing: its keys are in another order,
// it has an extra `seq`, and it lacks tenant and schema version.
TEST(ChangeIn, ChangeFeedEntryReadsUnchanged) {
  const ChangeIn c = only_change(
      R"({"changes": [{"entity": "store", "entity_id": "s9", "hlc": "0000018b00000000-0000", "node_id": "n", "op": "upsert", "op_id": "o1", "payload": {"name": "Centro"}, "seq": 42}]})");
  EXPECT_EQ(c.op_id, "o1");
  EXPECT_EQ(c.node_id, "n");
  // Absent from the entry, so it takes the empty default; `schema_version` below becomes 1 in the
  // same way.
  EXPECT_EQ(c.tenant_id, "");
  EXPECT_EQ(c.entity, "store");
  EXPECT_EQ(c.entity_id, "s9");
  EXPECT_EQ(c.hlc, "0000018b00000000-0000");
  EXPECT_EQ(c.schema_version, 1);
  EXPECT_EQ(json::to_json(c.payload), R"({"name":"Centro"})");
}

// A payload is parsed and written again, so what is kept is its value, not the text that was sent.
TEST(ChangeIn, PayloadKeepsAnyValueAsADocument) {
  struct Case {
    const char* payload;
    const char* stored;  // the compact text the push handler keeps
  };
  // `1e2` comes back as `100.0` and `-0` as `-0.0`, because both are read as floats.
  // 18446744073709551615 is the largest unsigned 64-bit value and stays an exact integer, though
  // an i64 field would refuse it. A repeated key is allowed inside a payload and its last value
  // wins, so `b` ends as 3; in a record the same repeat is refused.
  const Case kCases[] = {
      {R"("texto")", R"("texto")"},
      {"1e2", "100.0"},
      {"-0", "-0.0"},
      {"18446744073709551615", "18446744073709551615"},
      {"[true, null, -3]", "[true,null,-3]"},
      {R"({"b": 1, "a": 2, "b": 3})", R"({"a":2,"b":3})"},
  };
  for (const auto& c : kCases) {
    // The payload is pasted in as raw JSON, so each case must be a complete JSON value, with its
    // own quotes if it is text.
    const std::string body =
        std::string(
            R"({"changes": [{"op_id": "a", "entity": "sale", "entity_id": "s", "op": "upsert", "payload": )") +
        c.payload + "}]}";
    EXPECT_EQ(json::to_json(only_change(body).payload), c.stored) << c.payload;
  }
}

// Decoding does not look for repeated operation ids, so whatever treats them as one has to work on
// the decoded list.
TEST(ChangeIn, RepeatedOpIdsInOneBatchBothRead) {
  const PushReq push = decoded<PushReq>(
      R"({"changes": [["a", "", "", "sale", "s", "upsert"], ["a", "", "", "sale", "s", "upsert", 1]]})");
  // A fatal check, because the lines below index both elements and a shorter list would be read
  // out of bounds.
  ASSERT_EQ(push.changes.size(), 2u);
  EXPECT_EQ(push.changes[0].op_id, push.changes[1].op_id);
  // The second change differs from the first by its payload of 1, which shows that it was read on
  // its own and not replaced by the first.
  EXPECT_EQ(json::to_json(push.changes[1].payload), "1");
}

TEST(ChangeIn, PayloadNestsUpToTheBudget) {
  const std::string head =
      R"({"changes": [{"op_id": "a", "entity": "sale", "entity_id": "s", "op": "upsert", "payload": )";
  // The push object, the list and the change take three levels, so 124 payload arrays reach level
  // 127, the deepest that is accepted.
  EXPECT_EQ(answer_outcome<PushReq>(head + nested_arrays(124) + "}]}"), "ok");
  // The 125th payload array is the 128th level: the path runs through 124 elements.
  std::string path = "changes[0].payload";
  // Each array that was entered adds an index to the path. The 125th is refused on opening and
  // adds none, so there are 124.
  for (int i = 0; i < 124; ++i) path += "[0]";
  // The refusal points at the bracket that went too deep: `head` comes first, and the 125th
  // bracket is 125 columns after it.
  EXPECT_EQ(answer_outcome<PushReq>(head + nested_arrays(125) + "}]}"),
            syntax_answer(path + ": recursion limit exceeded at line 1 column " +
                          std::to_string(head.size() + 125)));
}

// The nesting limit applies to values that are kept. One under an unknown key is passed over
// without being built, and its depth is not held against the body.
TEST(ChangeIn, DeepValuesUnderUnknownKeysAreSkipped) {
  // 1000 levels is far past the 127 a payload can reach, so this would fail if skipped values
  // counted towards the same budget.
  const std::string body = R"({"changes": [], "extra": )" + nested_arrays(1000) + "}";
  EXPECT_EQ(answer_outcome<PushReq>(body), "ok");
}

}  // namespace
}  // namespace zelmor::wire
