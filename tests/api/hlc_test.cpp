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

TEST(HlcTick, ACounterAt65535MovesOnToTheNextMillisecond) {
  Hlc h;
  ClockStamp last;
  for (int i = 0; i < 65536; ++i) last = hlc_tick(h, 7);
  EXPECT_EQ(text(last), text({7, 65535}));
  EXPECT_EQ(text(hlc_tick(h, 7)), text({8, 0}));
  EXPECT_EQ(text(hlc_tick(h, 8)), text({8, 1}));
  Hlc top{UINT64_MAX, 0xffff};
  EXPECT_EQ(text(hlc_tick(top, 0)), text({UINT64_MAX, 0xffff}));  // the end stays the end
}

TEST(HlcObserve, AReceivedStampIsPassedByTheNextStepWhateverTheWallClock) {
  struct Case {
    ClockStamp seen;
    uint64_t now;
    ClockStamp next;
  } kCases[] = {
      {{900, 3}, 500, {900, 4}},  // seen from a clock running ahead
      {{400, 9}, 500, {500, 2}},  // an older stamp changes nothing
      {{500, 2}, 500, {500, 3}},  // the same millisecond: after its counter
      {{500, 0}, 500, {500, 2}},  // already past it
  };
  for (const Case& c : kCases) {
    Hlc h{500, 1};
    hlc_observe(h, c.seen);
    EXPECT_EQ(text(hlc_tick(h, c.now)), text(c.next)) << text(c.seen);
  }
  NodeClock node;
  node.observe(ClockStamp{700, 5});
  node.observe(ClockStamp{600, 9});
  EXPECT_EQ(node.current().last_ms, 700u);
  EXPECT_EQ(node.current().counter, 5);
}

// A stamp from elsewhere moves the state at most to the wall clock plus an hour.
TEST(HlcObserve, AStampFromElsewhereMovesTheStateAtMostAnHourPastTheWallClock) {
  constexpr uint64_t kNow = 1'700'000'000'000;
  constexpr uint64_t kHour = 3'600'000;
  struct Case {
    ClockStamp seen;
    ClockStamp state;  // after observing it from {kNow, 1}
  } kCases[] = {
      {{kNow - 1, 9}, {kNow, 1}},                      // behind: nothing
      {{kNow + kHour - 1, 7}, {kNow + kHour - 1, 7}},  // within the hour: followed
      {{kNow + kHour, 7}, {kNow + kHour, 7}},          // the hour's end itself
      {{kNow + kHour + 1, 0}, {kNow + kHour, 0}},      // past it: held at the bound
      {{UINT64_MAX, 0xffff}, {kNow + kHour, 0}},
  };
  for (const Case& c : kCases) {
    Hlc h{kNow, 1};
    hlc_observe_bounded(h, c.seen, kNow);
    EXPECT_EQ(text({h.last_ms, h.counter}), text(c.state)) << text(c.seen);
  }
}

TEST(ParseHlc, ReadsTheStampOfARecordOrARowAndNothingElse) {
  EXPECT_EQ(text(parse_hlc("0000018bcfe56800-0001").value()), "0000018bcfe56800-0001");
  EXPECT_EQ(text(parse_hlc("0000018bcfe56800-00ff@nodo-b").value()), "0000018bcfe56800-00ff");
  for (const char* bad : {"", "0000018bcfe56800-001", "0000018bcfe56800_0001",
                          "0000018BCFE56800-0001", "000001xbcfe56800-0001"}) {
    EXPECT_FALSE(parse_hlc(bad)) << bad;
  }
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
