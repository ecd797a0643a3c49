// A sale when the disk has no room: the cashier reads why in Spanish, nothing of the sale is
// written, and the till sells again once there is room.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>

#include "sale_server.h"

namespace zelmor::sales {
namespace {

using testing::cart;
using testing::ClientResponse;
using testing::SaleServerTest;

// While it lives, no file of this process may be written at or past `bytes` from its start,
// as on a disk with no room left: such a write fails with EFBIG, and SIGXFSZ, which would end
// the process, is ignored.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    const rlimit limited{bytes, saved_.rlim_max};
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t previous_ = SIG_DFL;
};

using StorageFull = SaleServerTest;

TEST_F(StorageFull, ASaleOnAFullDiskSavesNothingAndSaysSoInSpanish) {
  const std::string pan = server_.product("Pan", 1000, R"("initial_stock_milli":10000)");
  ClientResponse first = server_.sell(cart(pan, 1000));
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string before = server_.written();

  ClientResponse full;
  {
    FileSizeLimit no_room(0);
    full = server_.sell(cart(pan, 2000));
  }
  EXPECT_EQ(full.status, 500);
  EXPECT_TRUE(
      full.body.starts_with("no hay espacio en el disco: no se guardó nada — detalle: "
                            "Sqlite(SqliteFailure("))
      << full.body;
  EXPECT_EQ(server_.written(), before);

  ClientResponse again = server_.sell(cart(pan, 2000));
  EXPECT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(server_.texts("SELECT COUNT(*) FROM sale").at(0), "2");
}

}  // namespace
}  // namespace zelmor::sales
