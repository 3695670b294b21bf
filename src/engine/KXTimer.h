// The frame timer: a high-resolution counter checked against a millisecond clock.
#pragma once

#include <cstdint>
#include <functional>

// Where the timer reads time. The default uses the steady clock (nanoseconds) and the
// coarse monotonic millisecond count; tests supply their own to simulate a jumping counter.
struct TKXTimerSource {
  std::function<int64_t()> Counter;  // counter value in ticks
  int64_t Frequency = 0;             // ticks per second; 0: no high-resolution counter
  std::function<uint32_t()> Milliseconds;

  static TKXTimerSource System();
};

class TKXTimer {
 public:
  explicit TKXTimer(TKXTimerSource source = TKXTimerSource::System());

  void Reset();
  // Called once per frame. A counter that drifts more than 30 ms from the millisecond clock is
  // taken to have jumped, and the counter's base is shifted so frame times follow the clock.
  void Update();

  bool HasPerformanceCounter = false;
  int64_t Frequency = 0;
  int64_t StartCount = 0;
  int64_t LastCount = 0;
  uint32_t StartTicks = 0;
  uint32_t LastTicks = 0;
  // Counter ticks since Reset, or milliseconds without the counter.
  int64_t CurrentCount = 0;
  float DeltaTime = 0.0f;

 private:
  TKXTimerSource FSource;
};
