#include "catalog/product_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog_server.h"

namespace zelmor::catalog {
namespace {

using testing::CatalogServer;

std::vector<std::string> cached_names(CatalogServer& server) {
  std::vector<std::string> names;
  for (const CatalogItem& item : server.cache().snapshot()->items()) names.push_back(item.name);
  return names;
}

TEST(ProductCache, HoldsLiveConvertibleRowsByName) {
  CatalogServer server;
  for (const char* name : {"Zapote", "agua", "Agua"}) {
    server.create(R"({"name":")" + std::string(name) + R"(","price_minor":1})");
  }
  const std::string gone = server.create(R"({"name":"Borrado","price_minor":1})");
  server.exec("UPDATE catalog_item SET deleted_at = 1 WHERE id = '" + gone + "'");
  server.exec(
      "INSERT INTO catalog_item (id, product_id, tenant_id, hlc, sku, name) VALUES "
      "('00000000-0000-7000-8000-000000000001', 'abc', 't', 'h', 'P-1', 'Raro')");
  EXPECT_TRUE(server.reload_cache());
  EXPECT_EQ(cached_names(server), (std::vector<std::string>{"Agua", "Zapote", "agua"}));
  EXPECT_EQ(server.call("GET", "/api/products").body.find("Raro"), std::string::npos);
}

// Stored ids are read in every form parse_id accepts, the canonical text and the others alike,
// and a row with an id in no such form is left out.
TEST(ProductCache, AReadTakesIdsInEveryAcceptedForm) {
  const RecordId kId = api::parse_id("018bcfe5-6800-7003-8000-00000000abcd").value();
  struct Case {
    const char* text;
    bool kept;
  };
  const Case kCases[] = {
      {"018bcfe5-6800-7003-8000-00000000abcd", true},
      {"018BCFE5-6800-7003-8000-00000000ABCD", true},
      {"018bcfe568007003800000000000abcd", true},
      {"{018bcfe5-6800-7003-8000-00000000abcd}", true},
      {"urn:uuid:018bcfe5-6800-7003-8000-00000000abcd", true},
      {"018bcfe5-6800-7003-8000-00000000abc", false},
      {"018bcfe5_6800_7003_8000_00000000abcd", false},
  };
  CatalogServer server;
  for (const Case& c : kCases) {
    server.exec(std::string("INSERT INTO catalog_item (id, product_id, tenant_id, hlc, sku, name) "
                            "VALUES ('") +
                c.text + "', '" + c.text + "', 't', 'h', 'P-1', '" + c.text + "')");
  }
  auto db = server.state().db.lock();
  std::vector<std::string> kept, want;
  const std::vector<CatalogItem> items = read_catalog(*db).value();
  for (const CatalogItem& item : items) {
    EXPECT_EQ(item.id, kId) << item.name;
    EXPECT_EQ(item.product_id, kId) << item.name;
    kept.push_back(item.name);
  }
  for (const Case& c : kCases) {
    if (c.kept) want.push_back(c.text);
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(kept, want);
}

// The read puts rows in name order itself: it must give exactly the order of the list query
// (names in byte order, equal names in insertion order) over names that tie, share prefixes,
// differ in case or carry accents and signs, written in an order unlike either.
TEST(ProductCache, AReadOrdersItemsAsTheListQueryDoes) {
  CatalogServer server;
  for (const char* name :
       {"pan", "Pan dulce", "Ñame", "Pan", "pan", "Álamo", "Pan", "Zanahoria", "Pan dulce", "Pa",
        "Ábaco", "pan ", "Pan", "Azúcar", "1 Kg", "Ñ", "Pan\u00a0dulce", "Azucar"}) {
    server.create(R"({"name":")" + std::string(name) + R"(","price_minor":1})");
  }
  auto db = server.state().db.lock();
  const std::vector<storage::CatalogItemRow> rows = storage::list_catalog(*db).value();
  const std::vector<CatalogItem> items = read_catalog(*db).value();
  std::vector<std::string> listed, read;
  for (const storage::CatalogItemRow& row : rows) listed.push_back(row.id);
  for (const CatalogItem& item : items) read.push_back(api::id_text(item.id));
  EXPECT_EQ(read, listed);
}

// A reload whose read fails keeps the list the till is working with.
TEST(ProductCache, AFailedReloadKeepsThePreviousList) {
  CatalogServer server;
  const std::string id = server.create(R"({"name":"Pan","price_minor":500})");
  server.exec(
      "INSERT INTO catalog_item (id, product_id, tenant_id, hlc, sku, name, price_minor) "
      "VALUES ('00000000-0000-7000-8000-000000000001', '00000000-0000-7000-8000-"
      "000000000002', 't', 'h', 'P-1', 'Roto', 'no es número')");
  {
    auto db = server.state().db.lock();
    ASSERT_FALSE(storage::list_catalog(*db).has_value());
  }
  EXPECT_FALSE(server.reload_cache());
  EXPECT_EQ(cached_names(server), std::vector<std::string>{"Pan"});
  // A write that reloads after the failure leaves the list in place too, and the till still
  // lists the item.
  EXPECT_EQ(server.call("POST", "/api/products/" + id + "/discontinue", R"({"discontinued":true})")
                .status,
            200);
  json::Value list = server.ok_json("GET", "/api/products");
  ASSERT_EQ(list.as_array().size(), 1u);
  EXPECT_EQ(testing::text_of(list.as_array()[0], "name"), "Pan");
}

TEST(ProductCache, FindsOnlyTheExactIdText) {
  CatalogItem item;
  item.id = api::parse_id("0189abcd-ef01-7000-8000-000000000001").value();
  const CatalogSnapshot snapshot({item});
  EXPECT_EQ(snapshot.find_text("0189abcd-ef01-7000-8000-000000000001"), &snapshot.items()[0]);
  for (const char* text :
       {"0189ABCD-EF01-7000-8000-000000000001", "0189abcdef0170008000000000000001",
        "{0189abcd-ef01-7000-8000-000000000001}", "", "x"}) {
    EXPECT_EQ(snapshot.find_text(text), nullptr) << text;
  }
}

// The index answers what a walk of the list in cache order would: the first item with the id,
// also when several items share it (rows written by another node can).
TEST(ProductCache, IndexFindsTheFirstItemInCacheOrder) {
  std::vector<CatalogItem> items;
  for (int i = 0; i < 300; ++i) {
    CatalogItem item;
    item.id = api::fixed_id(static_cast<uint64_t>(1000 - i % 97), 0x11);
    item.name = "item " + std::to_string(i);
    items.push_back(item);
  }
  const CatalogSnapshot snapshot(items);
  for (const CatalogItem& wanted : items) {
    const CatalogItem* walked = nullptr;
    for (const CatalogItem& item : snapshot.items()) {
      if (item.id == wanted.id) {
        walked = &item;
        break;
      }
    }
    EXPECT_EQ(snapshot.find(wanted.id), walked) << wanted.name;
  }
  EXPECT_EQ(snapshot.find(api::fixed_id(5, 0x11)), nullptr);
  EXPECT_EQ(CatalogSnapshot().find(items[0].id), nullptr);
}

// A reader keeps the catalogue it took: a write after it installs a new snapshot and leaves
// the reader's untouched.
TEST(ProductCache, ASnapshotOutlivesLaterWrites) {
  CatalogServer server;
  const std::string id = server.create(R"({"name":"Pan","price_minor":500})");
  const ProductCache::Snapshot before = server.cache().snapshot();
  EXPECT_EQ(
      server.call("PUT", "/api/products/" + id, R"({"name":"Pan dulce","price_minor":700})").status,
      200);
  server.create(R"({"name":"Atole","price_minor":900})");
  ASSERT_EQ(before->size(), 1u);
  EXPECT_EQ(before->items()[0].name, "Pan");
  EXPECT_EQ(before->find_text(id)->price_minor, 500);
  const ProductCache::Snapshot after = server.cache().snapshot();
  EXPECT_EQ(cached_names(server), (std::vector<std::string>{"Atole", "Pan dulce"}));
  EXPECT_EQ(after->find_text(id)->price_minor, 700);
}

// Writes carry the id index over: after inserts and moves to every kind of place (the ends,
// next to an item of the same id, across the old place), each state finds every id at the
// first item in its order that has it, as a walk of the list does.
TEST(ProductCache, TheCarriedIndexFindsWhatAWalkFinds) {
  std::vector<CatalogItem> read;
  for (int i = 0; i < 40; ++i) {
    CatalogItem item;
    item.id = api::fixed_id(static_cast<uint64_t>(500 + i % 13), 0x33);  // ids repeat
    item.name = "item " + std::to_string(i);
    read.push_back(item);
  }
  auto state = std::make_shared<const CatalogSnapshot>(read);
  struct Write {
    std::optional<size_t> from;
    size_t to;
    uint64_t id;
  };
  const std::vector<Write> writes = {
      {std::nullopt, 0, 900}, {std::nullopt, 41, 901},
      {std::nullopt, 7, 505}, {3, 30, 503},
      {30, 3, 503},           {0, 42, 900},
      {10, 10, 509},          {5, 6, 505},
      {42, 0, 900},           {std::nullopt, 20, 512},
      {20, 21, 512},          {21, 19, 512},
  };
  for (const Write& write : writes) {
    CatalogItem item;
    item.id = api::fixed_id(write.id, 0x33);
    item.name = "written";
    state = std::make_shared<const CatalogSnapshot>(
        *state, write.from, write.to, std::make_shared<const CatalogItem>(std::move(item)));
    const std::vector<const CatalogItem*>& items = state->item_pointers();
    for (size_t i = 0; i < items.size(); ++i) {
      size_t first = 0;
      while (items[first]->id != items[i]->id) ++first;
      EXPECT_EQ(state->position_of(items[i]->id), first) << "after the write to " << write.to;
      EXPECT_EQ(state->find(items[i]->id), items[first]);
    }
    EXPECT_EQ(state->find(api::fixed_id(7, 0x33)), nullptr);
  }
}

// A state holds what it lists and no more: an item written and then replaced (in place or by
// a move) is let go with the last state that listed it, while the states after it hold theirs.
TEST(ProductCache, AReplacedItemGoesWithTheLastStateThatListedIt) {
  std::vector<CatalogItem> read(3);
  for (size_t i = 0; i < read.size(); ++i) {
    read[i].id = api::fixed_id(100 + i, 0x22);
    read[i].name = std::string(1, static_cast<char>('b' + i));  // "b", "c", "d"
  }
  auto written = [](const CatalogItem& like, std::string name) {
    CatalogItem item = like;
    item.name = std::move(name);
    return std::make_shared<const CatalogItem>(std::move(item));
  };
  auto base = std::make_shared<const CatalogSnapshot>(read);
  SharedItem first = written(read[1], "c");
  std::weak_ptr<const CatalogItem> first_held = first;
  auto edited = std::make_shared<const CatalogSnapshot>(*base, 1, std::move(first));
  // The same item renamed "a": out of place 1, into place 0.
  SharedItem second = written(read[1], "a");
  std::weak_ptr<const CatalogItem> second_held = second;
  auto moved = std::make_shared<const CatalogSnapshot>(*edited, 1, 0, std::move(second));
  SharedItem third = written(read[1], "a");
  auto again = std::make_shared<const CatalogSnapshot>(*moved, 0, std::move(third));

  EXPECT_FALSE(first_held.expired()) << "the state that lists it is still held";
  edited.reset();
  EXPECT_TRUE(first_held.expired());
  moved.reset();
  EXPECT_TRUE(second_held.expired());
  std::vector<std::string> names;
  for (const CatalogItem& item : again->items()) names.push_back(item.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "d"}));
  EXPECT_EQ(again->find(read[1].id), &again->items()[0]);
  EXPECT_EQ(again->find(read[2].id)->name, "d");
  base.reset();
  EXPECT_EQ(again->find(read[0].id)->name, "b") << "the block of the read lives on with it";
}

// An edit that keeps the name keeps the item's place: the new snapshot finds the new figures,
// the reader's the old, and both hold the very same untouched items.
TEST(ProductCache, AnEditInPlaceSharesTheUntouchedItems) {
  CatalogServer server;
  const std::string atole = server.create(R"({"name":"Atole","price_minor":900})");
  const std::string pan = server.create(R"({"name":"Pan","price_minor":500})");
  const ProductCache::Snapshot before = server.cache().snapshot();
  EXPECT_EQ(
      server.call("PUT", "/api/products/" + pan, R"({"name":"Pan","price_minor":800})").status,
      200);
  const ProductCache::Snapshot after = server.cache().snapshot();
  EXPECT_EQ(before->find_text(pan)->price_minor, 500);
  EXPECT_EQ(after->find_text(pan)->price_minor, 800);
  EXPECT_EQ(&after->items()[1], after->find_text(pan));
  EXPECT_EQ(after->find_text(atole), before->find_text(atole));
}

// Writes update the cache from the rows they wrote; after any mix of them the cache must hold
// exactly what a full read of the catalogue gives, in the same order.
TEST(ProductCache, WritesLeaveTheListAFullReadWouldGive) {
  CatalogServer server;
  const std::string a = server.create(R"({"name":"Mango","price_minor":1})");
  const std::string b = server.create(R"({"name":"Mango","price_minor":2})");  // same name
  server.create(R"({"name":"Arroz","price_minor":3})");
  const std::string c = server.create(R"({"name":"Zanahoria","price_minor":4})");
  const std::string d = server.create(R"({"name":"Uva","price_minor":5})");
  // A rename onto a name already cached (the older row must come first), a rename to a new
  // place, a discontinue and an import.
  EXPECT_EQ(server.call("PUT", "/api/products/" + c, R"({"name":"Mango","price_minor":4})").status,
            200);
  EXPECT_EQ(
      server.call("PUT", "/api/products/" + a, R"({"name":"Aguacate","price_minor":1})").status,
      200);
  EXPECT_EQ(
      server.call("POST", "/api/products/" + b + "/discontinue", R"({"discontinued":true})").status,
      200);
  EXPECT_EQ(server.call("POST", "/api/catalogs/import", R"({"key":"papeleria"})").status, 200);
  EXPECT_EQ(server.call("PUT", "/api/products/" + d, R"({"name":"Uva","price_minor":9})").status,
            200);
  // After the import's full read, the index is carried over by the writes: a rename back to
  // the front, a new item and one more move to the end.
  EXPECT_EQ(server.call("PUT", "/api/products/" + d, R"({"name":"Ajo","price_minor":9})").status,
            200);
  server.create(R"({"name":"Nopal","price_minor":6})");
  EXPECT_EQ(server.call("PUT", "/api/products/" + a, R"({"name":"Zapote","price_minor":1})").status,
            200);

  std::vector<CatalogItem> fresh;
  {
    auto db = server.state().db.lock();
    fresh = read_catalog(*db).value();
  }
  const ProductCache::Snapshot snapshot = server.cache().snapshot();
  const ItemList cached = snapshot->items();
  ASSERT_EQ(cached.size(), fresh.size());
  for (size_t i = 0; i < fresh.size(); ++i) {
    EXPECT_EQ(product_to_row(cached[i]).id, product_to_row(fresh[i]).id) << i;
    EXPECT_EQ(cached[i].name, fresh[i].name) << i;
    EXPECT_EQ(cached[i].price_minor, fresh[i].price_minor) << i;
    EXPECT_EQ(cached[i].discontinued, fresh[i].discontinued) << i;
    EXPECT_EQ(snapshot->find(cached[i].id), &cached[i]) << i;
  }
}

}  // namespace
}  // namespace zelmor::catalog
