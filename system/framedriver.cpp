// The engine's millisecond clock with its fixed frame time, game-step accumulation, frame cap
// and frame-rate text.
#include "system/framedriver.h"

#include <atomic>
#include <cstdio>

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

int GameStepClock::advance(uint64_t now, float timescale) {
  uint64_t elapsed = now - lastGameFrame_;
  lastGameFrame_ = now;
  float scaled = (float)elapsed * timescale;
  float total = accumulator_ + scaled;
  // NaN (a bad timescale) counts as no time at all.
  if (!(total >= 0.0f))
    total = 0.0f;
  if (total > kMaxGameAccumulator)
    total = kMaxGameAccumulator;
  int steps = 0;
  while (total >= (float)kGameStepMilliseconds) {
    total -= (float)kGameStepMilliseconds;
    ++steps;
  }
  accumulator_ = total;
  return steps;
}

int frameCapSleep(int maxFps, uint64_t previousFrameEnd, uint64_t now) {
  if (maxFps <= 0)
    return 0;
  int64_t wait = (int64_t)(1000 / maxFps) + (int64_t)previousFrameEnd - (int64_t)now;
  if (wait <= 0)
    return 0;
  return wait > kMaxFrameSleep ? kMaxFrameSleep : (int)wait;
}

FrameRateCounter::FrameRateCounter() {
  std::snprintf(text_, sizeof(text_), "fps: n/a");
}

void FrameRateCounter::reset(uint64_t now) {
  frames_ = 0;
  windowStart_ = now;
  rate_ = 0.0f;
  std::snprintf(text_, sizeof(text_), "fps: n/a");
}

void FrameRateCounter::frameEnded(uint64_t frameStart) {
  ++frames_;
  if (frameStart > windowStart_ && frameStart - windowStart_ > 999) {
    rate_ = (float)frames_ / ((float)(frameStart - windowStart_) / 1000.0f);
    std::snprintf(text_, sizeof(text_), "fps: %.1f", rate_);
    frames_ = 0;
    windowStart_ = frameStart;
  }
}
