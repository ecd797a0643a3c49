#include "api/credentials.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <string>

namespace zelmor::api {
namespace {

TEST(PinHash, RoundTripsWithItsOwnSaltEachTime) {
  auto a = hash_pin("1234");
  auto b = hash_pin("1234");
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(a->size(), 97u);
  EXPECT_TRUE(a->starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << *a;
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(verify_pin("1234", *a));
  EXPECT_TRUE(verify_pin("1234", *b));
  EXPECT_FALSE(verify_pin("12345", *a));
  EXPECT_FALSE(verify_pin(" 1234", *a));
  EXPECT_FALSE(verify_pin("", *a));
}

TEST(PinHash, VerifyRefusesWhatIsNotAPhcArgon2String) {
  auto good = hash_pin("0000");
  ASSERT_TRUE(good);
  const std::string kStored[] = {
      "",
      "0000",
      "$argon2id$",
      "$argon2id$v=19$m=19456,t=2,p=1$",
      good->substr(0, 60),                                            // output missing
      "$2b$10$abcdefghijklmnopqrstuuNE3h0wQ6ffKqV9KFjtmvYqdoQ3hC4e",  // bcrypt
      std::string("$argon2id$v=19$m=19456,t=2,p=1$\0", 33) + good->substr(32),
  };
  for (const auto& s : kStored) EXPECT_FALSE(verify_pin("0000", s)) << s;
}

TEST(PinHash, StoredParametersGovernVerification) {
  // A hash made elsewhere with other parameters (argon2i, t=1, m=64 KiB) still verifies.
  char encoded[128];
  const char salt[] = "somesaltsomesalt";
  ASSERT_EQ(argon2i_hash_encoded(1, 64, 1, "4321", 4, salt, 16, 16, encoded, sizeof encoded),
            ARGON2_OK);
  EXPECT_TRUE(verify_pin("4321", encoded));
  EXPECT_FALSE(verify_pin("4322", encoded));
}

TEST(Sha256AndHex, MatchKnownVectors) {
  EXPECT_EQ(hex_encode(sha256_digest("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_encode(sha256_digest("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const uint8_t bytes[] = {0, 10, 255};
  EXPECT_EQ(hex_encode(bytes), "000aff");
  EXPECT_EQ(hex_encode(std::string_view()), "");
}

TEST(RandomSource, GivesFreshBytesOrThe500Fault) {
  auto a = random_hex(32);
  auto b = random_hex(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_NE(*a, *b);
  {
    RandomFailureForTesting broken;
    auto r = random_hex(32);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (ApiError{500, "csprng disponible"}));
    EXPECT_FALSE(hash_pin("1234"));
  }
  EXPECT_TRUE(random_bytes(16));
}

}  // namespace
}  // namespace zelmor::api
