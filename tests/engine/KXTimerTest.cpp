// The frame timer with a simulated counter and millisecond clock.
#include <gtest/gtest.h>

#include "KXTimer.h"

namespace {

// A counter of 1 MHz and a millisecond clock the test moves by hand.
struct TFakeClock {
  int64_t Counter = 5'000'000;
  uint32_t Milliseconds = 1000;

  TKXTimerSource Source(int64_t frequency = 1'000'000) {
    TKXTimerSource source;
    source.Frequency = frequency;
    source.Counter = [this] { return Counter; };
    source.Milliseconds = [this] { return Milliseconds; };
    return source;
  }
  void Advance(int64_t counterMicroseconds, uint32_t milliseconds) {
    Counter += counterMicroseconds;
    Milliseconds += milliseconds;
  }
};

}  // namespace

TEST(KXTimer, FollowsTheCounterWhileItAgreesWithTheClock) {
  TFakeClock clock;
  TKXTimer timer(clock.Source());
  EXPECT_TRUE(timer.HasPerformanceCounter);
  EXPECT_EQ(timer.DeltaTime, 0.0f);
  clock.Advance(16'500, 16);
  timer.Update();
  EXPECT_FLOAT_EQ(timer.DeltaTime, 0.0165f);
  EXPECT_EQ(timer.CurrentCount, 16'500);
  clock.Advance(20'000, 25);  // 5 ms apart: within the tolerance
  timer.Update();
  EXPECT_FLOAT_EQ(timer.DeltaTime, 0.020f);
  EXPECT_EQ(timer.CurrentCount, 36'500);
}

TEST(KXTimer, ACounterJumpFollowsTheMillisecondClock) {
  TFakeClock clock;
  TKXTimer timer(clock.Source());
  clock.Advance(16'000, 16);
  timer.Update();
  clock.Advance(3'000'000 + 17'000, 17);  // the counter leaps three seconds
  timer.Update();
  EXPECT_NEAR(timer.DeltaTime, 0.017, 1e-4);
  clock.Advance(16'000, 16);
  timer.Update();
  EXPECT_NEAR(timer.DeltaTime, 0.016, 1e-4);
  EXPECT_NEAR(static_cast<double>(timer.CurrentCount), 49'000, 1'000);

  // A lagging counter: the frame is stretched to the clock, never made negative.
  clock.Advance(1'000, 500);
  timer.Update();
  EXPECT_NEAR(timer.DeltaTime, 0.5, 1e-3);
}

TEST(KXTimer, WithoutACounterTheMillisecondClockRulesAcrossItsWrap) {
  TFakeClock clock;
  clock.Milliseconds = 0xFFFFFFF0u;
  TKXTimer timer(clock.Source(0));
  EXPECT_FALSE(timer.HasPerformanceCounter);
  clock.Advance(0, 40);  // wraps past 2^32
  timer.Update();
  EXPECT_FLOAT_EQ(timer.DeltaTime, 0.040f);
  EXPECT_EQ(timer.CurrentCount, 40);
}

TEST(KXTimer, TheSystemClockAdvances) {
  TKXTimer timer;
  EXPECT_TRUE(timer.HasPerformanceCounter);
  EXPECT_GT(timer.Frequency, 1000);
  timer.Update();
  EXPECT_GE(timer.DeltaTime, 0.0f);
}
