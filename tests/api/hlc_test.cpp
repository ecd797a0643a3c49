#include "api/hlc.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zelmor::api {
namespace {

// Stamps compare by their text, which orders like (ms, counter).
std::string text(ClockStamp s) { return format_hlc(s); }

TEST(HlcTick, NeverGoesBackAndRestartsTheCounterOnANewMillisecond) {
  Hlc h;
  struct Step {
    uint64_t now;
    ClockStamp want;
  } kSteps[] = {
      {500, {500, 0}}, {500, {500, 1}}, {499, {500, 2}}, {501, {501, 0}}, {0, {501, 1}},
  };
  for (const auto& s : kSteps) EXPECT_EQ(text(hlc_tick(h, s.now)), text(s.want)) << s.now;

  Hlc fresh;
  EXPECT_EQ(text(hlc_tick(fresh, 0)), text({0, 1}));
}

TEST(HlcTick, CounterStopsAt65535) {
  Hlc h;
  ClockStamp last;
  for (int i = 0; i < 65536 + 10; ++i) last = hlc_tick(h, 7);
  EXPECT_EQ(text(last), text({7, 65535}));
  EXPECT_EQ(text(hlc_tick(h, 8)), text({8, 0}));
}

TEST(FormatHlc, FixedWidthTextSortsLikeTime) {
  EXPECT_EQ(format_hlc(0, 0), "0000000000000000-0000");
  EXPECT_EQ(format_hlc(UINT64_MAX, 65535), "ffffffffffffffff-ffff");
  EXPECT_EQ(format_hlc(ClockStamp{1'700'000'000'000, 1}), "0000018bcfe56800-0001");
  EXPECT_EQ(format_hlc(1, 0), "0000000000000001-0000");
  EXPECT_LT(format_hlc(0xf, 0xffff), format_hlc(0x10, 0));
}

}  // namespace
}  // namespace zelmor::api
