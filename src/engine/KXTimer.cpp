// Frame timer with drift correction.
#include "KXTimer.h"

#include <time.h>

#include <algorithm>
#include <chrono>

namespace {

// value·multiplier / divisor without the overflow of the plain product: nanosecond counts times
// 1000 leave 64 bits after about 100 days.
int64_t ScaleDivide(int64_t value, int64_t multiplier, int64_t divisor) {
  // The whole quotient and the remainder are scaled apart, so the largest intermediate is about
  // divisor times multiplier. For 2,500,000,000 ns to milliseconds: 2 * 1000 plus 500,000,000 *
  // 1000 / 1,000,000,000 = 500 gives 2500.
  return value / divisor * multiplier + value % divisor * multiplier / divisor;
}

}  // namespace

TKXTimerSource TKXTimerSource::System() {
  using Clock = std::chrono::steady_clock;
  TKXTimerSource source;
  source.Frequency = Clock::period::den / Clock::period::num;
  source.Counter = [] { return static_cast<int64_t>(Clock::now().time_since_epoch().count()); };
  source.Milliseconds = [] {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
  };
  return source;
}

TKXTimer::TKXTimer(TKXTimerSource source) : FSource(std::move(source)) {
  Reset();
}

void TKXTimer::Reset() {
  Frequency = FSource.Frequency;
  // Without a positive frequency and a callable counter Update falls back to milliseconds.
  // Milliseconds itself is called in either case, so a source must supply it.
  HasPerformanceCounter = Frequency > 0 && FSource.Counter;
  if (HasPerformanceCounter) {
    StartCount = FSource.Counter();
    LastCount = 0;
  }
  StartTicks = FSource.Milliseconds();
  LastTicks = 0;
  CurrentCount = 0;
  DeltaTime = 0.0f;
}

void TKXTimer::Update() {
  // Unsigned difference: correct across the 49-day wrap of the millisecond count.
  const uint32_t ticks = FSource.Milliseconds() - StartTicks;
  if (HasPerformanceCounter) {
    int64_t elapsed = FSource.Counter() - StartCount;
    const int64_t counterMs = ScaleDivide(elapsed, 1000, Frequency);
    const int64_t difference = counterMs - static_cast<int64_t>(ticks);
    // A counter 100 ms ahead at 1 GHz gives an adjust of 100,000,000 ticks. Moving StartCount by
    // it corrects this frame and the later ones; a counter that is behind gives a negative adjust
    // and lengthens the frame.
    if (difference > 30 || difference < -30) {
      int64_t adjust = ScaleDivide(difference, Frequency, 1000);
      // Capped at the ticks since the last frame, so elapsed cannot drop below LastCount and a
      // correction cannot make DeltaTime negative.
      adjust = std::min(adjust, elapsed - LastCount);
      StartCount += adjust;
      elapsed -= adjust;
    }
    DeltaTime = static_cast<float>(static_cast<double>(elapsed - LastCount) /
                                   static_cast<double>(Frequency));
    LastCount = elapsed;
    CurrentCount = elapsed;
  } else {
    DeltaTime = static_cast<float>(ticks - LastTicks) * 0.001f;
    LastTicks = ticks;
    CurrentCount = ticks;
  }
}
