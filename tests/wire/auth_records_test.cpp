/*
 * Checks both directions of the sign-in and user records: JSON bodies decoded into structs, and
 * answer structs written back as JSON. Accepted bodies go through read_json_body and are inspected
 * member by member, while refused ones go through answer_outcome, whose full text is compared.
 * Records are read from objects or from arrays in field order, so both forms appear. Expected
 * columns depend on the exact bytes of each body, so even an added space can shift them.
 */
#include "wire/auth_records.h"

#include <gtest/gtest.h>

#include "json/body.h"
#include "support/wire_records.h"

namespace zelmor::wire {
namespace {

using testing::answer_outcome;

// Ends in a colon and a space so the decoder's own text can follow directly.
constexpr std::string_view k422 = "422 Failed to deserialize the JSON body into the target type: ";

// The unknown key `otra` holds nested values, so the reader must skip a whole subtree before
// reaching username. The pin is text, which keeps its leading zero.
TEST(AuthRecords, SignInBodiesKeepTextsAsSent) {
  auto login =
      json::read_json_body<LoginReq>(R"({"otra":[1,{"x":2}],"username":" Ana ","pin":"01"})");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->username, " Ana ");
  EXPECT_EQ(login->pin, "01");
  auto pair = json::read_json_body<LoginReq>(R"(["ana","1234"])");
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->username, "ana");
  EXPECT_EQ(pair->pin, "1234");
}

TEST(AuthRecords, RefusalsNameTheRecordAndField) {
  struct Case {
    std::string got;
    std::string want;
  };
  // The column shows where reading stopped: 28 is the last digit of 1234, 11 is the closing brace
  // that settles that username is missing, and 53 is the end of the second `pin` key, before its
  // value. The first pin was null, yet it counts as seen.
  const Case kCases[] = {
      {answer_outcome<LoginReq>(R"({"username":"ana","pin":1234})"),
       std::string(k422) +
           "pin: invalid type: integer `1234`, expected a string at line 1 column 28"},
      {answer_outcome<LoginReq>(R"(["ana"])"),
       std::string(k422) +
           "invalid length 1, expected struct LoginReq with 2 elements at line 1 column 7"},
      {answer_outcome<LoginReq>(R"({"pin":"1"})"),
       std::string(k422) + "missing field `username` at line 1 column 11"},
      {answer_outcome<PinLoginReq>("[]"),
       std::string(k422) +
           "invalid length 0, expected struct PinLoginReq with 1 element at line 1 column 2"},
      {answer_outcome<BootstrapReq>(R"({"business_name":"x","admin_pin":"1"})"),
       std::string(k422) + "missing field `admin_name` at line 1 column 37"},
      {answer_outcome<BootstrapReq>(R"(["x","y","z","w"])"),
       std::string(k422) +
           "invalid length 4, expected struct BootstrapReq with 5 elements at line 1 column 17"},
      {answer_outcome<NewUserReq>(R"({"name":"a","username":"b","pin":"1","role":null})"),
       std::string(k422) + "role: invalid type: null, expected a string at line 1 column 48"},
      {answer_outcome<EditUserReq>(R"({"name":"a","role":"b","active":"true"})"),
       std::string(k422) +
           "active: invalid type: string \"true\", expected a boolean at line 1 column 38"},
      {answer_outcome<EditUserReq>(R"({"name":"a","role":"b"})"),
       std::string(k422) + "missing field `active` at line 1 column 23"},
      {answer_outcome<EditUserReq>(R"({"name":"a","role":"b","active":true,"pin":null,"pin":"1"})"),
       std::string(k422) + "duplicate field `pin` at line 1 column 53"},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.got, c.want);
}

TEST(AuthRecords, DefaultsAndOptionalFields) {
  // In an array, null must hold the places of giro and branch because admin_name and admin_pin
  // come after them.
  auto boot = json::read_json_body<BootstrapReq>(R"(["x",null,null,"Ana","1234"])");
  ASSERT_TRUE(boot);
  EXPECT_FALSE(boot->giro);
  EXPECT_EQ(boot->admin_pin, "1234");
  auto boot_obj = json::read_json_body<BootstrapReq>(
      R"({"business_name":"x","giro":null,"admin_name":"A","admin_pin":"1"})");
  ASSERT_TRUE(boot_obj);
  EXPECT_FALSE(boot_obj->giro);
  EXPECT_FALSE(boot_obj->branch);

  // The trailing role may be left off, but an explicit null for it is refused in the table above.
  auto user = json::read_json_body<NewUserReq>(R"(["a","b","1234"])");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->role, "cajero");
  auto odd =
      json::read_json_body<NewUserReq>(R"({"name":"a","username":"b","pin":"1","role":"jefe"})");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->role, "jefe");  // mapped by the handler, not here

  auto edit = json::read_json_body<EditUserReq>(R"(["a","b",false])");
  ASSERT_TRUE(edit);
  EXPECT_FALSE(edit->active);
  EXPECT_FALSE(edit->pin);
}

// Whole strings are compared, so key order and the absence of whitespace are both fixed here.
TEST(AuthRecords, SignInAnswersWriteTheirKeysInOrder) {
  LoginView login{"t", {"u1", "Ana", "admin"}};
  EXPECT_EQ(json::to_json(login),
            R"({"token":"t","user":{"id":"u1","name":"Ana","role":"admin"}})");
  SetupView setup{"t", {"u1", "Ana", "admin", "ana"}};
  EXPECT_EQ(json::to_json(setup),
            R"({"token":"t","user":{"id":"u1","name":"Ana","role":"admin","username":"ana"}})");
}

}  // namespace
}  // namespace zelmor::wire
