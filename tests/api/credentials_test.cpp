/*
 * These tests pin how PINs are hashed and checked, how bytes become hex text, and what happens
 * when the random source fails. A PIN goes through hash_pin into a self-describing Argon2 string,
 * and verify_pin reads its parameters and salt back out of that string, so no other record is
 * needed to check it. Strings are exchanged with the Argon2 library in both directions to hold the
 * format, then altered one piece at a time to show what is refused. The forced random failure
 * lasts only for the life of a scoped object.
 */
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
  // The prefix checked below is 31 characters, a 16-byte salt is 22 in unpadded base64, a
  // separator is 1 and a 32-byte output is 43: 31 + 22 + 1 + 43 = 97.
  EXPECT_EQ(a->size(), 97u);
  EXPECT_TRUE(a->starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << *a;
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(verify_pin("1234", *a));
  EXPECT_TRUE(verify_pin("1234", *b));
  // The PIN is matched exactly as given, with no trimming, so a caller that wants to allow blanks
  // around it must strip them first.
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
  // The array also holds a terminating NUL, so the length passed below is 16, not sizeof.
  const char salt[] = "somesaltsomesalt";
  ASSERT_EQ(argon2i_hash_encoded(1, 64, 1, "4321", 4, salt, 16, 16, encoded, sizeof encoded),
            ARGON2_OK);
  EXPECT_TRUE(verify_pin("4321", encoded));
  EXPECT_FALSE(verify_pin("4322", encoded));
}

TEST(PinHash, ReadsAndWritesTheLibrarysOwnPhcText) {
  // What we write, the library's own verification reads; what it writes, we read.
  auto ours = hash_pin("2468");
  ASSERT_TRUE(ours);
  EXPECT_EQ(argon2id_verify(ours->c_str(), "2468", 4), ARGON2_OK);
  EXPECT_NE(argon2id_verify(ours->c_str(), "2469", 4), ARGON2_OK);
  char theirs[128];
  const char salt[] = "0123456789abcdef";
  // Same cost, salt length and output length as hash_pin uses, so only the source of the text
  // differs.
  ASSERT_EQ(argon2id_hash_encoded(2, 19456, 1, "2468", 4, salt, 16, 32, theirs, sizeof theirs),
            ARGON2_OK);
  EXPECT_TRUE(verify_pin("2468", theirs));

  // Without "v=" a string names version 0x10.
  char old[128];
  // The raw output pointer is null because only the encoded text is wanted.
  ASSERT_EQ(argon2_hash(1, 64, 1, "4321", 4, salt, 16, nullptr, 16, old, sizeof old, Argon2_i,
                        ARGON2_VERSION_10),
            ARGON2_OK);
  std::string unversioned(old);
  ASSERT_NE(unversioned.find("$v=16$"), std::string::npos) << unversioned;
  // Turns "$argon2i$v=16$m=64,..." into "$argon2i$m=64,...". Version 0x10 is 16 in decimal, so the
  // PIN must still match; relabelled as 19, the same output no longer does, as the version changes
  // the computation.
  unversioned.erase(unversioned.find("v=16$"), 5);
  EXPECT_TRUE(verify_pin("4321", unversioned)) << unversioned;
  EXPECT_FALSE(
      verify_pin("4321", std::string(old).replace(std::string(old).find("v=16"), 4, "v=19")));
}

TEST(PinHash, VerifyRefusesMalformedFields) {
  auto good = hash_pin("0000");
  ASSERT_TRUE(good);
  const std::string text = *good;
  const size_t last = text.rfind('$');
  // Keeps everything up to the last '$' and swaps the output alone. In the "B" case, 43 characters
  // carry 258 bits for 256 bits of output, and B (000001) sets one of the two spare bits.
  auto with_hash = [&](const std::string& h) { return text.substr(0, last + 1) + h; };
  const std::string kStored[] = {
      text + "$",                                  // a field too many
      with_hash(text.substr(last + 1) + "A"),      // a base64 length of 4n + 1
      with_hash(text.substr(last + 1, 42) + "B"),  // leftover bits that are not zero
      with_hash(text.substr(last + 1, 42) + "="),  // padding
      with_hash(""),                               // no output
      "$argon2id$v=19$m=19456,t=2,p=99999999999$" + text.substr(text.find("$", 31) + 1),
      "$argon2x$v=19$m=19456,t=2,p=1$" + text.substr(32),
      "$argon2id$v=19$m=,t=2,p=1$" + text.substr(32),
      "$argon2id$v=19$t=2,m=19456,p=1$" + text.substr(32),
  };
  for (const auto& s : kStored) EXPECT_FALSE(verify_pin("0000", s)) << s;
  // The unaltered text passes, so the PIN itself is not why the others were refused.
  EXPECT_TRUE(verify_pin("0000", text));
}

TEST(Sha256AndHex, MatchKnownVectors) {
  EXPECT_EQ(hex_encode(sha256_digest("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_encode(sha256_digest("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 10 becomes "0a": each byte gives two lower-case digits, leading zero included.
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
    // Hashing needs a fresh salt, so it must fail too instead of going on without one.
    EXPECT_FALSE(hash_pin("1234"));
  }
  EXPECT_TRUE(random_bytes(16));
}

}  // namespace
}  // namespace zelmor::api
