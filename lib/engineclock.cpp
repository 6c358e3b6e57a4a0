// The engine's millisecond clock: the wall clock, or the frame clock of a fixed frame time.
#include "lib/engineclock.h"

#include <atomic>

#include "lib/interface/systeminterface.h"
#include "platform/clock.h"

namespace {

// Read from any thread; only the main loop moves the frame clock.
std::atomic<int> s_fixedFrame{0};
std::atomic<uint32_t> s_frameClock{0};
// Added to the wall clock so it carries on from where a frame clock stopped.
std::atomic<uint32_t> s_wallOffset{0};

uint32_t wallMilliseconds() {
  // The clock starts on the first call; the 32-bit difference wraps as a running ClockTimer's
  // would.
  static const uint32_t s_start = platformMilliseconds();
  return platformMilliseconds() - s_start + s_wallOffset.load(std::memory_order_relaxed);
}

}  // namespace

uint32_t getMilliseconds() {
  if (s_fixedFrame.load(std::memory_order_relaxed) > 0)
    return s_frameClock.load(std::memory_order_relaxed);
  return wallMilliseconds();
}

void setFixedFrameTime(int milliseconds) {
  if (milliseconds < 0)
    milliseconds = 0;
  const uint32_t now = getMilliseconds();
  if (milliseconds > 0)
    s_frameClock.store(now);
  else if (s_fixedFrame.load() > 0)
    s_wallOffset.fetch_add(now - wallMilliseconds());
  s_fixedFrame.store(milliseconds);
}

int fixedFrameTime() {
  return s_fixedFrame.load(std::memory_order_relaxed);
}

void endFixedFrame() {
  const int frame = s_fixedFrame.load(std::memory_order_relaxed);
  if (frame > 0)
    s_frameClock.fetch_add(uint32_t(frame));
}

void sleepMilliseconds(int milliseconds) {
  if (milliseconds <= 0)
    return;
  if (s_fixedFrame.load(std::memory_order_relaxed) > 0)
    s_frameClock.fetch_add(uint32_t(milliseconds));
  else
    platformSleepMilliseconds(milliseconds);
}
