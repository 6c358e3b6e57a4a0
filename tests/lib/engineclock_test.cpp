// The engine's millisecond clock and its fixed frame time.
#include "lib/engineclock.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "lib/interface/systeminterface.h"
#include "platform/clock.h"

namespace {

// Under a fixed frame time the engine's clock ignores the wall clock; the sleeps of the engine
// move it and return at once (a real sleep of 10^6 ms would hold the test until its time-out);
// switched off, the wall clock carries on from the frame clock's time.
TEST(FixedFrameTime, TheEngineClockMovesByFramesAndSleepsOnly) {
  setFixedFrameTime(16);
  EXPECT_EQ(fixedFrameTime(), 16);
  const uint32_t start = getMilliseconds();
  platformSleepMilliseconds(30);
  EXPECT_EQ(getMilliseconds(), start) << "the clock stands still within a frame";
  endFixedFrame();
  EXPECT_EQ(getMilliseconds(), start + 16);
  sleepMilliseconds(1000000);
  sleepMilliseconds(-5);
  EXPECT_EQ(getMilliseconds(), start + 16 + 1000000) << "a sleep moves the clock";
  setFixedFrameTime(0);
  EXPECT_EQ(fixedFrameTime(), 0);
  const uint32_t wall = getMilliseconds();
  EXPECT_GE(int32_t(wall - (start + 1000016)), 0) << "the wall clock never goes back";
  EXPECT_LT(int32_t(wall - (start + 1000016)), 1000) << "nor jumps ahead";
  endFixedFrame();
  platformSleepMilliseconds(20);
  const uint32_t later = getMilliseconds();
  EXPECT_GE(later - wall, 19u) << "the wall clock follows real time again";
  EXPECT_LT(later - wall, 1000u) << "and frames no longer move it";
}

}  // namespace
