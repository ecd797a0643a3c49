/*
 * Runs the users store against a migrated SQLite database and covers users, sessions, API keys,
 * the business settings row and the wipe of operational data. Tests write through the store
 * functions, then read back both through the store and with plain SQL, so a value put in the wrong
 * column shows even when the store reads it back consistently. Store calls return a result that
 * may hold an error; lookups put an optional inside it and many updates a bool, so a miss or
 * refusal is told apart from a failed query. Soft deletion and odd column values are set up with
 * direct SQL.
 */
#include "storage/users_store.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/migrated_db.h"

namespace zelmor::storage {
namespace {

using zelmor::testing::TempDir;

// SQLite extended codes keep the primary code in the low byte: 1555 is 6 * 256 + 19 and 2067 is 8
// * 256 + 19, where 19 is SQLITE_CONSTRAINT. Comparing the extended code is what tells the two
// violations apart.
constexpr int kPrimaryKeyViolation = 1555;  // SQLITE_CONSTRAINT_PRIMARYKEY
constexpr int kUniqueViolation = 2067;      // SQLITE_CONSTRAINT_UNIQUE

// Shared query helpers over the fixture's database. The aliases declared before each group of
// tests name this same class, and since TEST_F builds the suite name from the token it is given,
// each group reports under its own suite name without a fixture of its own.
class StoreTest : public zelmor::testing::MigratedDb {
 protected:
  // Also serves to read a single integer that is not a count, such as updated_ms of the settings
  // row.
  int64_t count(const std::string& sql) { return query_i64(db(), sql).value(); }

  // Binds arg to ?1, so the SQL passed in has to use that one parameter.
  std::string text(const std::string& sql, std::string_view arg) {
    return query_one<std::string>(
               db(), sql, [](const Statement& s) { return s.column_text(0); }, arg)
        .value();
  }

  // Keeps a NULL column apart from a number: the outer value() unwraps the query result and the
  // inner optional is the column itself, which lets a test expect nullopt for deleted_at.
  std::optional<int64_t> opt_int(const std::string& sql, std::string_view arg) {
    return query_one<std::optional<int64_t>>(
               db(), sql, [](const Statement& s) { return s.column_opt_i64(0); }, arg)
        .value();
  }
};

// Every row built here shares one PIN hash and the role "cajero", so tests spell out only the
// fields they depend on. pin_checked is not passed, and a later test expects it to read false
// after the insert.
UserRow user(std::string id, std::string name, std::string username, bool active = true) {
  return UserRow{std::move(id),
                 std::move(name),
                 std::move(username),
                 "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA",
                 "cajero",
                 active};
}

// ---- Users ----

using UsersStore = StoreTest;

// Both users are inserted inactive, so a count limited to active rows would give 0 where 2 is
// expected.
TEST_F(UsersStore, CountUsersCountsLiveUsersActiveOrNot) {
  EXPECT_EQ(count_users(db()).value(), 0);
  ASSERT_TRUE(insert_user(db(), user("u1", "Ana", "ana", false), "t", "h", 1).value());
  ASSERT_TRUE(insert_user(db(), user("u2", "Beto", "beto", false), "t", "h", 1).value());
  EXPECT_EQ(count_users(db()).value(), 2) << "inactive users count";
  // Deletion is soft: the row stays in the table with deleted_at set, and the count drops from 2
  // to 1 because of that column alone.
  exec("UPDATE app_user SET deleted_at = 5 WHERE id = 'u2'");
  EXPECT_EQ(count_users(db()).value(), 1) << "deleted users do not";
}

TEST_F(UsersStore, InsertUserStoresTheReplicableColumns) {
  ASSERT_TRUE(insert_user(db(), user("u1", "Ana", "ana"), "tenant-1", "hlc-1", 1234).value());
  EXPECT_EQ(text("SELECT tenant_id FROM app_user WHERE id = ?1", "u1"), "tenant-1");
  EXPECT_EQ(text("SELECT hlc FROM app_user WHERE id = ?1", "u1"), "hlc-1");
  // A new row starts at version 1; the update test counts on from there to 2 and 3.
  EXPECT_EQ(opt_int("SELECT row_version FROM app_user WHERE id = ?1", "u1"), 1);
  EXPECT_EQ(opt_int("SELECT created_ms FROM app_user WHERE id = ?1", "u1"), 1234);
  EXPECT_EQ(opt_int("SELECT deleted_at FROM app_user WHERE id = ?1", "u1"), std::nullopt);
  auto got = get_user(db(), "u1").value();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->name, "Ana");
  EXPECT_EQ(got->username, "ana");
  // The hash does not depend on the arguments of user(), so an empty row supplies the expected
  // value.
  EXPECT_EQ(got->pin_hash, user("", "", "").pin_hash);
  EXPECT_EQ(got->role, "cajero");
  EXPECT_TRUE(got->active);
}

// A taken id or user name, whether its row is active, inactive or deleted, reports false and
// writes nothing; only an exact (case-sensitive) user name clashes.
TEST_F(UsersStore, InsertUserRefusesTakenIdOrUserName) {
  // Three rows cover the states a taken name or id can be in: active, inactive and soft-deleted.
  ASSERT_TRUE(insert_user(db(), user("u-act", "Ana", "ana"), "t", "h", 1).value());
  ASSERT_TRUE(insert_user(db(), user("u-off", "Beto", "beto", false), "t", "h", 1).value());
  ASSERT_TRUE(insert_user(db(), user("u-del", "Caro", "caro"), "t", "h", 1).value());
  exec("UPDATE app_user SET deleted_at = 9 WHERE id = 'u-del'");

  struct Case {
    const char* name;
    UserRow row;
    bool want;
  };
  // Each refused case clashes in one way only: the name cases bring a new id and the id cases a
  // new user name. The last case differs from "ana" only in case and is the one that has to be
  // inserted.
  const Case kCases[] = {
      {"user name of an active user", user("n1", "Otra Ana", "ana"), false},
      {"user name of an inactive user", user("n2", "Otro Beto", "beto"), false},
      {"user name of a deleted user", user("n3", "Otra Caro", "caro"), false},
      {"id of an existing user", user("u-act", "Dani", "dani"), false},
      {"id of a deleted user", user("u-del", "Eva", "eva"), false},
      {"user name differing only in case", user("n4", "ANA", "ANA"), true},
  };
  for (const auto& c : kCases) {
    // Read again for each case, so the check is on the change one insert makes: 0 rows for a
    // refusal, 1 for the accepted name.
    int64_t before = count("SELECT COUNT(*) FROM app_user");
    // The hlc "h2" differs from the "h" of the first rows, so an insert that overwrote an existing
    // row would leave a visible trace.
    auto r = insert_user(db(), c.row, "t", "h2", 2);
    // A refusal is a successful call holding false. The constraint clash must not surface as an
    // error, which is why the result is checked before its value.
    ASSERT_TRUE(r) << c.name << ": " << r.error().debug_text();
    EXPECT_EQ(*r, c.want) << c.name;
    EXPECT_EQ(count("SELECT COUNT(*) FROM app_user"), before + (c.want ? 1 : 0)) << c.name;
  }
  // The refused rows left the existing ones alone: "u-act" did not become "Dani", and the row of
  // "beto" still has its first hlc.
  EXPECT_EQ(text("SELECT name FROM app_user WHERE id = ?1", "u-act"), "Ana");
  EXPECT_EQ(text("SELECT hlc FROM app_user WHERE username = ?1", "beto"), "h");
}

TEST_F(UsersStore, LookupsSkipDeletedAndLoginNeedsAnActiveExactName) {
  ASSERT_TRUE(insert_user(db(), user("u-act", "Ana", "ana"), "t", "h", 1).value());
  ASSERT_TRUE(insert_user(db(), user("u-off", "Beto", "beto", false), "t", "h", 1).value());
  ASSERT_TRUE(insert_user(db(), user("u-del", "Caro", "caro"), "t", "h", 1).value());
  exec("UPDATE app_user SET deleted_at = 9 WHERE id = 'u-del'");

  struct Case {
    const char* key;
    std::optional<std::string> by_id;        // id found by get_user
    std::optional<std::string> by_username;  // id found by find_user_by_username
  };
  // Every key goes through both lookups, so an id must not match as a user name nor a name as an
  // id. "u-off" is found by id while its name "beto" is not, because only the login lookup demands
  // an active user.
  const Case kCases[] = {
      {"u-act", "u-act", std::nullopt},      {"ana", std::nullopt, "u-act"},
      {"u-off", "u-off", std::nullopt},      {"beto", std::nullopt, std::nullopt},
      {"u-del", std::nullopt, std::nullopt}, {"caro", std::nullopt, std::nullopt},
      {"ANA", std::nullopt, std::nullopt},   {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : kCases) {
    auto by_id = get_user(db(), c.key);
    auto by_name = find_user_by_username(db(), c.key);
    // A miss is still a successful call, so both results must hold a value even where no user is
    // expected.
    ASSERT_TRUE(by_id && by_name) << c.key;
    // Reduces the found row to an optional id, so one comparison covers both the right user and
    // the expected absence.
    EXPECT_EQ(by_id->has_value() ? std::optional((*by_id)->id) : std::nullopt, c.by_id) << c.key;
    EXPECT_EQ(by_name->has_value() ? std::optional((*by_name)->id) : std::nullopt, c.by_username)
        << c.key;
  }
  // The lookup by id returns inactive users and reports their state, leaving the caller to act on
  // it.
  EXPECT_FALSE(get_user(db(), "u-off").value()->active);
}

TEST_F(UsersStore, ListUsersPutsActiveFirstThenNamesInByteOrder) {
  // Byte order: "Zoe" < "ana" < "Ángel" (0xC3); equal names keep insertion order.
  const UserRow kUsers[] = {
      user("1", "ana", "ana"),          user("2", "Ángel", "angel"),
      user("3", "Zoe", "zoe"),          user("4", "Beto", "beto", false),
      user("5", "Abel", "abel", false), user("z", "Luis", "luis1"),
      user("a", "Luis", "luis2"),       user("6", "Aaron", "aaron"),
  };
  // The two "Luis" rows go in with id "z" before id "a", so ordering ties by id would put luis2
  // first and fail the test.
  for (const auto& u : kUsers) ASSERT_TRUE(insert_user(db(), u, "t", "h", 1).value());
  // "Aaron" is active and would lead the list by name, so a deleted row that slipped in would show
  // at the front.
  exec("UPDATE app_user SET deleted_at = 1 WHERE id = '6'");

  const auto listed = list_users(db()).value();
  std::vector<std::string> got;
  for (const auto& u : listed) got.push_back(u.username);
  // Active users come first: "Luis" twice, then "Zoe", "ana" and "Ángel", as the bytes L (0x4C), Z
  // (0x5A), a (0x61) and 0xC3 rise. The inactive "Abel" and "Beto" follow, sorted by name again
  // although "Beto" was inserted first.
  EXPECT_EQ(got,
            (std::vector<std::string>{"luis1", "luis2", "zoe", "ana", "angel", "abel", "beto"}));
}

TEST_F(UsersStore, UpdatesBindEachValueToItsColumnAndBumpTheVersion) {
  ASSERT_TRUE(insert_user(db(), user("u1", "Ana", "ana"), "t", "h0", 1).value());

  // Name, role and active flag all change at once, each to a value different from the stored one,
  // so swapped or missing binds show. The user name is not among the arguments and has to stay
  // "ana".
  ASSERT_TRUE(update_user(db(), "u1", "Ana María", "admin", false, "h1").value());
  auto got = get_user(db(), "u1").value().value();
  EXPECT_EQ(got.name, "Ana María");
  EXPECT_EQ(got.role, "admin");
  EXPECT_FALSE(got.active);
  EXPECT_EQ(got.username, "ana");
  EXPECT_EQ(text("SELECT hlc FROM app_user WHERE id = ?1", "u1"), "h1");
  EXPECT_EQ(opt_int("SELECT row_version FROM app_user WHERE id = ?1", "u1"), 2);

  EXPECT_FALSE(got.pin_checked);
  // The hash and the pin_checked flag are written by the same call. It leaves the name alone and
  // counts as one more change, taking row_version from 2 to 3.
  ASSERT_TRUE(set_user_pin_hash(db(), "u1", "$argon2id$new", true, "h2").value());
  got = get_user(db(), "u1").value().value();
  EXPECT_EQ(got.pin_hash, "$argon2id$new");
  EXPECT_TRUE(got.pin_checked);
  EXPECT_EQ(got.name, "Ana María");
  EXPECT_EQ(text("SELECT hlc FROM app_user WHERE id = ?1", "u1"), "h2");
  EXPECT_EQ(opt_int("SELECT row_version FROM app_user WHERE id = ?1", "u1"), 3);
}

TEST_F(UsersStore, UpdatesOfUnknownOrDeletedUsersChangeNothing) {
  ASSERT_TRUE(insert_user(db(), user("u-del", "Caro", "caro"), "t", "h0", 1).value());
  exec("UPDATE app_user SET deleted_at = 9 WHERE id = 'u-del'");
  // An unknown id and a soft-deleted one look the same to the caller: the call succeeds and
  // returns false. For "u-del" the checks after the loop confirm that neither the new name nor
  // "h9" reached the row.
  for (const char* id : {"nobody", "u-del"}) {
    EXPECT_FALSE(update_user(db(), id, "X", "admin", true, "h9").value()) << id;
    EXPECT_FALSE(set_user_pin_hash(db(), id, "x", true, "h9").value()) << id;
  }
  EXPECT_EQ(text("SELECT name FROM app_user WHERE id = ?1", "u-del"), "Caro");
  EXPECT_EQ(text("SELECT hlc FROM app_user WHERE id = ?1", "u-del"), "h0");
}

// A value of the wrong storage class fails the read, and a list with one such row fails whole.
TEST_F(UsersStore, StrictReadsRefuseWrongColumnTypes) {
  ASSERT_TRUE(insert_user(db(), user("u1", "Ana", "ana"), "t", "h", 1).value());
  ASSERT_TRUE(insert_user(db(), user("u2", "Beto", "beto"), "t", "h", 1).value());
  // SQLite lets text sit in a column meant for numbers, and 'yes' has no numeric form to convert
  // to, so the row now holds a value the store cannot read as a flag.
  exec("UPDATE app_user SET active = 'yes' WHERE id = 'u2'");

  auto one = get_user(db(), "u2");
  ASSERT_FALSE(one);
  ASSERT_TRUE(one.error().sqlite());
  EXPECT_EQ(one.error().sqlite()->kind, SqliteErrorKind::kInvalidColumnType);
  EXPECT_FALSE(list_users(db()));
  // The bad row spoils only the reads that touch it: a lookup of u1 still works while the list of
  // both users fails.
  EXPECT_TRUE(get_user(db(), "u1").value().has_value());

  exec("UPDATE app_user SET active = 7 WHERE id = 'u2'");
  EXPECT_TRUE(get_user(db(), "u2").value()->active) << "any non-zero integer reads as true";
}

// ---- Sessions ----

using Sessions = StoreTest;

TEST_F(Sessions, LiveOnlyWhileNotRevokedAndBeforeExpiry) {
  struct Case {
    const char* token;
    int64_t expires_ms;
    bool revoked;
    int64_t now_ms;
    bool want_found;
  };
  // Expiry is exclusive: a session that ends at 1000 is live at 999 and gone at 1000. The revoked
  // one is looked up at 10, long before its expiry, so only the revocation can hide it.
  const Case kCases[] = {
      {"before-expiry", 1000, false, 999, true},
      {"at-expiry", 1000, false, 1000, false},
      {"after-expiry", 1000, false, 1001, false},
      {"revoked", 1000, true, 10, false},
  };
  // All sessions are stored before any lookup, so each lookup has to pick its row by token. The
  // user id is derived from the token, which exposes a match on the wrong row.
  for (const auto& c : kCases) {
    ASSERT_TRUE(insert_session(db(), c.token, std::string("user-") + c.token, 0, c.expires_ms));
    if (c.revoked) {
      ASSERT_TRUE(revoke_session(db(), c.token));
    }
  }
  for (const auto& c : kCases) {
    auto got = find_session_user(db(), c.token, c.now_ms);
    ASSERT_TRUE(got) << c.token;
    EXPECT_EQ(got->has_value(), c.want_found) << c.token;
    if (got->has_value()) {
      // The first star unwraps the result and the second the optional user id.
      EXPECT_EQ(**got, std::string("user-") + c.token);
    }
  }
  EXPECT_FALSE(find_session_user(db(), "unknown", 0).value().has_value());
}

TEST_F(Sessions, PurgeRemovesExpiredAndRevokedRowsOnly) {
  ASSERT_TRUE(insert_session(db(), "expired", "u", 0, 499));
  ASSERT_TRUE(insert_session(db(), "expires-now", "u", 0, 500));
  ASSERT_TRUE(insert_session(db(), "live", "u", 0, 501));
  ASSERT_TRUE(insert_session(db(), "revoked", "u", 0, 9000));
  ASSERT_TRUE(revoke_session(db(), "revoked"));
  ASSERT_TRUE(revoke_session(db(), "unknown")) << "an unknown token is no error";

  // With the clock at 500 the rows ending at 499 and 500 go and 501 stays, the same limit the
  // session lookup applies. "revoked" goes despite its expiry of 9000.
  ASSERT_TRUE(purge_sessions(db(), 500));
  EXPECT_EQ(count("SELECT COUNT(*) FROM session"), 1);
  EXPECT_EQ(find_session_user(db(), "live", 500).value(), "u");
}

TEST_F(Sessions, TakenTokenFailsWithPrimaryKeyError) {
  ASSERT_TRUE(insert_session(db(), "tok", "first", 1, 100));
  // Unlike insert_user, which turns a clash into false, a taken token comes back as an error
  // carrying the SQLite code. The stored session keeps its first user.
  auto again = insert_session(db(), "tok", "second", 2, 200);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().extended_code(), kPrimaryKeyViolation);
  EXPECT_EQ(find_session_user(db(), "tok", 50).value(), "first");
}

// ---- External API keys ----

using ApiKeys = StoreTest;

// Two different digests in lower-case hex. The first contains letters, so its upper-case form is a
// different string for the lookup test.
constexpr std::string_view kDigestA =
    "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
constexpr std::string_view kDigestB =
    "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752";

TEST_F(ApiKeys, FindByDigestReturnsOnlyLiveKeys) {
  ASSERT_TRUE(insert_api_key(db(), "k-live", "tenant", "Tienda en línea", "zk_live_9f8", kDigestA,
                             "stock:read,movement:write", 1000));
  ASSERT_TRUE(
      insert_api_key(db(), "k-gone", "tenant", "Vieja", "zk_6030", kDigestB, "stock:read", 2000));
  // Checking the returned bool makes sure the key was in fact revoked, so the later miss cannot
  // come from a setup step that did nothing.
  ASSERT_TRUE(revoke_api_key(db(), "k-gone", 3000).value());

  std::string upper(kDigestA);
  // std::toupper is undefined for negative values other than EOF, hence the cast through unsigned
  // char before the call.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    const char* name;
    std::string digest;
    std::optional<std::string> want_id;
  };
  const Case kCases[] = {
      {"live key", std::string(kDigestA), "k-live"},
      {"revoked key", std::string(kDigestB), std::nullopt},
      {"unknown digest", std::string(64, '0'), std::nullopt},
      {"digest in upper case", upper, std::nullopt},
      {"the key id is not a digest", "k-live", std::nullopt},
  };
  for (const auto& c : kCases) {
    auto got = find_api_key(db(), c.digest);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->has_value() ? std::optional((*got)->id) : std::nullopt, c.want_id) << c.name;
  }

  auto key = find_api_key(db(), kDigestA).value().value();
  EXPECT_EQ(key.tenant_id, "tenant");
  EXPECT_EQ(key.label, "Tienda en línea");
  EXPECT_EQ(key.prefix, "zk_live_9f8");
  EXPECT_EQ(key.scopes, "stock:read,movement:write");
  EXPECT_EQ(key.created_ms, 1000);
  // Both times stay absent until the key is used or revoked, so a fresh key is told apart from one
  // used at time 0.
  EXPECT_EQ(key.last_used_ms, std::nullopt);
  EXPECT_EQ(key.revoked_at, std::nullopt);
}

TEST_F(ApiKeys, RevokeWorksOnceAndKeepsTheFirstTime) {
  ASSERT_TRUE(insert_api_key(db(), "k1", "t", "l", "p", kDigestA, "stock:read", 10));
  EXPECT_TRUE(revoke_api_key(db(), "k1", 100).value());
  // The second call finds the key already revoked, returns false and does not move the time: the
  // list below still shows 100 and not 200. An unknown id gives false too.
  EXPECT_FALSE(revoke_api_key(db(), "k1", 200).value());
  EXPECT_FALSE(revoke_api_key(db(), "unknown", 200).value());

  EXPECT_FALSE(find_api_key(db(), kDigestA).value().has_value());
  // A revoked key is hidden from the digest lookup but stays in the list, the one place here where
  // its revocation time can be read.
  auto listed = list_api_keys(db()).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].revoked_at, 100);
}

TEST_F(ApiKeys, TouchRecordsTheLastUse) {
  ASSERT_TRUE(insert_api_key(db(), "k1", "t", "l", "p", kDigestA, "stock:read", 10));
  ASSERT_TRUE(touch_api_key(db(), "k1", 50));
  ASSERT_TRUE(touch_api_key(db(), "k1", 70));
  ASSERT_TRUE(touch_api_key(db(), "unknown", 90)) << "an unknown id is no error";
  EXPECT_EQ(find_api_key(db(), kDigestA).value()->last_used_ms, 70);
  // The touch of an unknown id must not land on another key: no row may carry the time 90.
  EXPECT_EQ(count("SELECT COUNT(*) FROM api_key WHERE last_used_ms = 90"), 0);
}

TEST_F(ApiKeys, ListIsNewestFirstWithRevokedKeys) {
  const struct {
    const char* id;
    int64_t created_ms;
  } kKeys[] = {{"a", 100}, {"b", 300}, {"c", 200}, {"d", 300}};
  for (const auto& k : kKeys) {
    // Digests must be unique, so each one is built from the key's id; the other texts repeat
    // freely.
    ASSERT_TRUE(insert_api_key(db(), k.id, "t", "l", "p", std::string("digest-") + k.id, "s",
                               k.created_ms));
  }
  ASSERT_TRUE(revoke_api_key(db(), "c", 400).value());
  const auto listed = list_api_keys(db()).value();
  std::vector<std::string> got;
  for (const auto& k : listed) got.push_back(k.id);
  // Creation times give b and d (300), c (200), a (100). The tie at 300 goes to d, the later
  // insert, and c keeps its place although it was revoked.
  EXPECT_EQ(got, (std::vector<std::string>{"d", "b", "c", "a"}));
}

TEST_F(ApiKeys, TakenIdOrDigestFailsWithItsConstraintCode) {
  ASSERT_TRUE(insert_api_key(db(), "k1", "t", "l", "p", kDigestA, "s", 1));
  struct Case {
    const char* name;
    const char* id;
    std::string_view digest;
    int want_code;
  };
  // Each case clashes in a single column, so the code returned can come from one constraint only:
  // the primary key for the id, the unique index for the digest.
  const Case kCases[] = {
      {"taken id", "k1", kDigestB, kPrimaryKeyViolation},
      {"taken digest", "k2", kDigestA, kUniqueViolation},
  };
  for (const auto& c : kCases) {
    auto r = insert_api_key(db(), c.id, "t", "l", "p", c.digest, "s", 2);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().extended_code(), c.want_code) << c.name;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM api_key"), 1);
}

// ---- Business settings row ----

using BusinessConfig = StoreTest;

// Gives every setting a value, with no two texts alike, so that a bind that lands in the wrong
// column cannot go unnoticed. A new setting needs a value here as well as a line in the column
// table and the read-back checks.
BusinessConfigRow full_config() {
  BusinessConfigRow c;
  c.business_name = "Abarrotes Doña Lupe";
  c.branch = "Centro";
  c.address = "Av. Juárez 12";
  c.phone = "555-0101";
  c.rfc = "LUPE800101ABC";
  c.ticket_footer = "¡Gracias por su compra!";
  c.currency = "MXN";
  c.tax_percent = 16;
  c.giro = "abarrotes";
  c.brand_color = "#1e88e5";
  c.enabled_units = R"(["kg","l"])";
  c.auto_number = true;
  c.ticket_layout = R"({"blocks":[]})";
  c.features = R"({"inventory":true})";
  c.custom_units = R"([{"key":"caja","label":"Caja"}])";
  c.logo = "data:image/png;base64,AAAA";
  return c;
}

TEST_F(BusinessConfig, AbsentUntilTheFirstPut) {
  // Having no settings yet is an empty optional inside a successful result, not an error.
  EXPECT_FALSE(get_business_config(db()).value().has_value());
}

// Each setting lands in its own column (a swapped bind in both statements would still round
// trip, so the columns are read back by name too).
TEST_F(BusinessConfig, PutStoresEverySettingInItsColumn) {
  const BusinessConfigRow c = full_config();
  ASSERT_TRUE(put_business_config(db(), c, 777));

  // Numbers are cast to text so that one text reader serves all columns. The first entry pins the
  // fixed id "default" of the single row, and the last shows that the time argument 777 ends up in
  // updated_ms.
  const struct {
    const char* column;
    std::optional<std::string> want;
  } kColumns[] = {
      {"id", "default"},
      {"business_name", c.business_name},
      {"branch", c.branch},
      {"address", c.address},
      {"phone", c.phone},
      {"rfc", c.rfc},
      {"ticket_footer", c.ticket_footer},
      {"currency", c.currency},
      {"CAST(tax_percent AS TEXT)", "16"},
      {"giro", c.giro},
      {"brand_color", c.brand_color},
      {"enabled_units", c.enabled_units},
      {"CAST(auto_number AS TEXT)", "1"},
      {"ticket_layout", c.ticket_layout},
      {"features", c.features},
      {"custom_units", c.custom_units},
      {"logo", c.logo},
      {"CAST(updated_ms AS TEXT)", "777"},
  };
  for (const auto& col : kColumns) {
    // SQL parameters can stand for values but not for column names, so the expression is joined
    // into the statement text.
    auto got = query_one<std::optional<std::string>>(
        db(), std::string("SELECT ") + col.column + " FROM business_config",
        [](const Statement& s) { return s.column_opt_text(0); });
    ASSERT_TRUE(got) << col.column;
    EXPECT_EQ(*got, col.want) << col.column;
  }

  auto back = get_business_config(db()).value().value();
  EXPECT_EQ(back.business_name, c.business_name);
  EXPECT_EQ(back.branch, c.branch);
  EXPECT_EQ(back.address, c.address);
  EXPECT_EQ(back.phone, c.phone);
  EXPECT_EQ(back.rfc, c.rfc);
  EXPECT_EQ(back.ticket_footer, c.ticket_footer);
  EXPECT_EQ(back.currency, c.currency);
  EXPECT_EQ(back.tax_percent, c.tax_percent);
  EXPECT_EQ(back.giro, c.giro);
  EXPECT_EQ(back.brand_color, c.brand_color);
  EXPECT_EQ(back.enabled_units, c.enabled_units);
  EXPECT_EQ(back.auto_number, c.auto_number);
  EXPECT_EQ(back.ticket_layout, c.ticket_layout);
  EXPECT_EQ(back.features, c.features);
  EXPECT_EQ(back.custom_units, c.custom_units);
  EXPECT_EQ(back.logo, c.logo);
}

TEST_F(BusinessConfig, LaterPutOverwritesTheWholeRow) {
  ASSERT_TRUE(put_business_config(db(), full_config(), 1));
  // Only four fields are set, so the second put must clear the optional settings left by the first
  // and reset auto_number instead of merging the two.
  BusinessConfigRow second;
  second.business_name = "Ferretería El Clavo";
  second.branch = "Norte";
  second.currency = "USD";
  second.tax_percent = 8;
  ASSERT_TRUE(put_business_config(db(), second, 2));

  // Still one row after two puts, now with the second time, so the put replaces the row and does
  // not add another.
  EXPECT_EQ(count("SELECT COUNT(*) FROM business_config"), 1);
  EXPECT_EQ(count("SELECT updated_ms FROM business_config"), 2);
  auto back = get_business_config(db()).value().value();
  EXPECT_EQ(back.business_name, "Ferretería El Clavo");
  EXPECT_EQ(back.branch, "Norte");
  EXPECT_EQ(back.currency, "USD");
  EXPECT_EQ(back.tax_percent, 8);
  EXPECT_FALSE(back.auto_number);
  const std::optional<std::string> kOptionals[] = {
      back.address,  back.phone,        back.rfc,           back.ticket_footer,
      back.giro,     back.brand_color,  back.enabled_units, back.ticket_layout,
      back.features, back.custom_units, back.logo,
  };
  for (size_t i = 0; i < std::size(kOptionals); ++i) {
    // The index counts along the array above from 0, so #3 in a failure message means
    // ticket_footer.
    EXPECT_EQ(kOptionals[i], std::nullopt) << "optional setting #" << i;
  }
}

TEST_F(BusinessConfig, AutoNumberReadsTrueForAnyNonZeroValue) {
  ASSERT_TRUE(put_business_config(db(), full_config(), 1));
  // Writes the column directly, since a put stores true as 1 and could not produce a 5.
  exec("UPDATE business_config SET auto_number = 5");
  EXPECT_TRUE(get_business_config(db()).value()->auto_number);
  exec("UPDATE business_config SET auto_number = 0");
  EXPECT_FALSE(get_business_config(db()).value()->auto_number);
}

// ---- Data reset ----

const std::set<std::string> kWiped = {
    "payment", "sale_line", "sale",  "sale_answer", "inventory_movement",
    "outbox",  "event_log", "shift", "sale_return", "lot_take"};

// Works from the live schema and not from a fixed list, so a table added by a migration is filled
// and checked without any edit here. Such a table is expected to survive the wipe unless it is
// also named in kWiped.
class Wipe : public StoreTest {
 protected:
  // Every data table of the schema, bookkeeping tables aside.
  std::vector<std::string> tables() {
    // SQLite's own tables are left out, and so is schema_migrations, which already has its rows.
    // The expected count of one row per filled table would not hold for them.
    return query_all<std::string>(
               db(),
               "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
               "AND name <> 'schema_migrations' ORDER BY name",
               [](const Statement& s) { return s.column_text(0); })
        .value();
  }

  // One row in every data table, each column filled by its declared type.
  void fill_every_table() {
    for (const auto& table : tables()) {
      struct Column {
        std::string name, type;
      };
      auto cols = query_all<Column>(
                      db(), "SELECT name, type FROM pragma_table_info(?1) ORDER BY cid",
                      [](const Statement& s) {
                        RowReader r(s);
                        Column c;
                        // The reader hands out columns in select order, so name has to be read
                        // before type.
                        c.name = r.text();
                        c.type = r.text();
                        return r.finish(c);
                      },
                      table)
                      .value();
      // Builds two matching lists: columns a, b and c give "a, b, c" and "?1, ?2, ?3". Parameters
      // count from 1 and the loop from 0, hence the i + 1 here and in the bind loop.
      std::string names, params;
      for (size_t i = 0; i < cols.size(); ++i) {
        names += (i ? ", " : "") + cols[i].name;
        params += (i ? ", ?" : "?") + std::to_string(i + 1);
      }
      auto st = Statement::prepare(
          db(), "INSERT INTO " + table + " (" + names + ") VALUES (" + params + ")");
      ASSERT_TRUE(st) << table << ": " << st.error().debug_text();
      for (size_t i = 0; i < cols.size(); ++i) {
        int index = static_cast<int>(i + 1);
        // Integers get 1 and blobs two bytes; other types get a text naming their origin, such as
        // "app_user.name", which makes a stray value easy to trace.
        if (cols[i].type == "INTEGER") {
          ASSERT_TRUE(st->bind(index, int64_t{1}));
        } else if (cols[i].type == "BLOB") {
          ASSERT_TRUE(st->bind(index, Blob{"\x01\x02"}));
        } else {
          ASSERT_TRUE(st->bind(index, table + "." + cols[i].name));
        }
      }
      // The insert runs at this step; preparing and binding alone write nothing. The ASSERT macros
      // return from the enclosing function without a value, so this helper has to stay void.
      auto done = st->step();
      ASSERT_TRUE(done) << table << ": " << done.error().debug_text();
    }
  }

  int64_t rows(const std::string& table) { return count("SELECT COUNT(*) FROM " + table); }
};

TEST_F(Wipe, EmptiesOnlyTheOperationalTables) {
  fill_every_table();
  // sqlite_sequence holds SQLite's AUTOINCREMENT counters. Its row count is taken before the wipe
  // and compared afterwards, so emptying a table must not remove its counter.
  const int64_t kSequenceRows = rows("sqlite_sequence");
  ASSERT_TRUE(wipe_operational_data(db()));
  EXPECT_FALSE(db().in_transaction());

  // Collects the names the schema really has. The loop goes by the schema, so without this set a
  // misspelt name in kWiped would never be looked at.
  std::set<std::string> seen;
  for (const auto& table : tables()) {
    seen.insert(table);
    // The writers' counts also count the held and refused rows the fill wrote.
    const int64_t filled = table == "sync_writer_count" ? 3 : 1;
    EXPECT_EQ(rows(table), kWiped.count(table) ? 0 : filled) << table;
  }
  for (const auto& table : kWiped) EXPECT_TRUE(seen.count(table)) << table;
  // Among the kept tables are those a reset must never touch.
  for (const char* kept : {"product_lot", "change_log", "app_user", "session", "api_key",
                           "business_config", "capital_movement", "catalog_item"}) {
    EXPECT_TRUE(seen.count(kept)) << kept;
  }
  // A fixed number, so it has to change along with the number of rows the migrations record.
  EXPECT_EQ(rows("schema_migrations"), 48);
  EXPECT_EQ(rows("sqlite_sequence"), kSequenceRows);
}

TEST_F(Wipe, EmptyDatabaseSucceeds) {
  ASSERT_TRUE(wipe_operational_data(db()));
  EXPECT_FALSE(db().in_transaction());
}

// A delete that fails part way (a trigger refuses it) rolls back the ones before it.
TEST_F(Wipe, FailingDeleteKeepsEveryRow) {
  fill_every_table();
  // The rows are filled once, before the loop: each failed wipe has to restore everything or the
  // next round starts short. Dropping the trigger at the end of a round leaves one refusing table
  // at a time.
  for (const char* table : {"payment", "sale", "shift"}) {
    const std::string trigger = std::string("refuse_") + table;
    // RAISE(ABORT) undoes only the statement that hit it and leaves the transaction open, so
    // bringing back the tables already emptied depends on the wipe rolling back itself.
    exec("CREATE TRIGGER " + trigger + " BEFORE DELETE ON " + table +
         " BEGIN SELECT RAISE(ABORT, 'no'); END");
    auto r = wipe_operational_data(db());
    ASSERT_FALSE(r) << table;
    EXPECT_TRUE(r.error().sqlite()) << table;
    EXPECT_FALSE(db().in_transaction()) << table;
    for (const auto& wiped : kWiped) EXPECT_EQ(rows(wiped), 1) << table << " failing: " << wiped;
    exec("DROP TRIGGER " + trigger);
  }
}

// Inside a caller's transaction the wipe joins it, so the caller's rollback undoes it.
TEST_F(Wipe, JoinsTheCallersTransaction) {
  fill_every_table();
  {
    // The inner block ends without a commit, so the destructor of tx rolls back. Inside the block
    // the wipe is visible as 0 rows; after it the single row is back.
    auto tx = Transaction::begin(db());
    ASSERT_TRUE(tx);
    ASSERT_TRUE(wipe_operational_data(db()));
    EXPECT_TRUE(db().in_transaction()) << "the joined wipe must not commit";
    EXPECT_EQ(rows("sale"), 0);
  }
  EXPECT_EQ(rows("sale"), 1);
  EXPECT_EQ(rows("payment"), 1);

  // The same steps with a commit make the wipe last, which shows that the rows came back above
  // because of the rollback and not because the wipe had done nothing.
  auto tx = Transaction::begin(db());
  ASSERT_TRUE(tx);
  ASSERT_TRUE(wipe_operational_data(db()));
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(rows("sale"), 0);
}

}  // namespace
}  // namespace zelmor::storage
