// The staged engine started with "connect" to a socket of the test that reads and never answers
// (a typo, a server that is down): the engine asks for a challenge every 3 s, gives up after 30 s
// of real time with a message naming the address, and asks no more. Real time is what is tested,
// so the test takes about 35 s; it has its own CTest entry and shares nothing with the others.
// Each request is timed as it reached the socket (stampedsocket.h), never as the test got round
// to reading it, so a loaded machine that makes the test late cannot make two requests look close.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#if defined(QUILL_ENGINE_EXE) && defined(QUILL_STAGE_DIR)
#include "network/support/engineprocess.h"
#include "network/support/stampedsocket.h"
#endif

namespace {

#if defined(QUILL_ENGINE_EXE) && defined(QUILL_STAGE_DIR)

using Clock = std::chrono::steady_clock;
using enginetest::EngineProcess;
using enginetest::StampedSocket;

// The first frames load the sample content: under the sanitizers on a loaded machine, seconds.
constexpr std::chrono::seconds kStartLimit(90);

double secondsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

TEST(ConnectTimeoutTest, AConnectNobodyAnswersAsksEveryThreeSecondsAndEndsAfterThirty) {
  StampedSocket silent;
  ASSERT_TRUE(silent.ok());
  const std::string address = "127.0.0.1:" + std::to_string(silent.port());
  const std::string escaped = std::regex_replace(address, std::regex("\\."), "\\.");
  const std::string log = enginetest::tempPath("connecttimeout");
  // "connect" runs in the first frame after the intro, as typed, so the first request leaves at
  // once. On the engine's own clock, the one its 30 s are counted on, it prints "ui_name" three
  // times: 30.5 s after the connect, again one frame later, and 36 s after the connect, two request
  // periods past the 30 s, closing the window in which it must have asked no more. A frame runs its
  // commands before its game steps (where the attempt is checked), so a frame that starts 30.5 s
  // on, however long the frame before it took, gives up before the next frame prints: a give-up
  // after that line is late by the clock, not by a slow frame. The engine quits by itself after a
  // while, should the test be stopped before it kills it.
  // clang-format off
  EngineProcess engine(log, {"con_devconsole", "1", ";", "ui_name", "TimeOutOver", ";",
                             "wait", "100", ";", "connect", address, ";",
                             "wait", "30500", ";", "ui_name", ";", "ui_name", "FrameAfter", ";",
                             "wait", "1", ";", "ui_name", ";", "ui_name", "QuietWindowOver", ";",
                             "wait", "5500", ";", "ui_name", ";",
                             "wait", "240000", ";", "quit"});
  // clang-format on
  ASSERT_TRUE(engine.waitFor(std::regex("Connecting to " + escaped + "\\.\\.\\."), kStartLimit))
      << engine.output();
  const std::regex gaveUp("Could not connect to " + escaped + " \\(no answer in 30 seconds\\)\\.");
  ASSERT_TRUE(engine.waitFor(gaveUp, std::chrono::seconds(90))) << engine.output();
  // The line was there by now (seen late, perhaps, never early).
  const Clock::time_point seen = Clock::now();
  // It asks no more: the engine runs on past two more request periods of its own clock. Timed by
  // the engine, which sends the requests, and not by the test, which may be the one held back.
  ASSERT_TRUE(engine.waitFor(std::regex("QuietWindowOver"), std::chrono::seconds(90))) << engine.output();
  EXPECT_TRUE(engine.running()) << engine.output();
  // No later than the time-out allows, on the clock it is counted on: the give-up line comes
  // before the line of the frame after the one that started 30.5 s after the connect. (The
  // test's own reading of the lines may be late by any amount; their order is not.)
  const std::string output = engine.output();
  std::smatch gaveUpLine;
  ASSERT_TRUE(std::regex_search(output, gaveUpLine, gaveUp));
  const size_t timeOutOver = output.find("TimeOutOver");
  const size_t frameAfter = output.find("FrameAfter", timeOutOver == std::string::npos ? 0 : timeOutOver);
  ASSERT_NE(timeOutOver, std::string::npos) << output;
  ASSERT_NE(frameAfter, std::string::npos) << output;
  EXPECT_LT(size_t(gaveUpLine.position(0)), frameAfter) << "gave up later than 30.5 s after the connect";
  silent.close();  // reads what reached the socket before the line was printed
  const std::vector<StampedSocket::Arrival> asked = silent.arrivals();
  engine.stop();

  ASSERT_FALSE(asked.empty()) << "nothing reached the socket";
  RecordProperty("asked", int(asked.size()));
  for (const StampedSocket::Arrival& a : asked) {
    EXPECT_EQ(a.bytes.substr(a.bytes.size() >= 4 ? 4 : 0), "getchallenge");
    EXPECT_TRUE(a.at <= seen) << "asked after the attempt ended";
  }
  // The first request goes out in the frame that runs "connect" (a few milliseconds after it),
  // and the attempt ends 30 s after the connect: no sooner, however late the test saw it.
  const Clock::time_point first = asked.front().at;
  RecordProperty("gave_up_seen_after_ms", int(secondsBetween(first, seen) * 1000));
  EXPECT_GE(secondsBetween(first, seen), 29.0) << "before its time";
  // Every 3 s of real time while the attempt lasts, never after its 30 s: a request
  // every frame or every second shows in the number, the gaps and their mean.
  EXPECT_GE(asked.size(), 8u);
  EXPECT_LE(asked.size(), 11u);
  double shortest = 1e9;
  for (size_t i = 1; i < asked.size(); ++i)
    shortest = std::min(shortest, secondsBetween(asked[i - 1].at, asked[i].at));
  RecordProperty("shortest_gap_ms", int(shortest * 1000));
  // A gap is 3 s on the engine's clock from one send's clock reading to the next; only a stall
  // between reading the clock and sending (a loaded machine) can shorten one as the socket sees it.
  EXPECT_GE(shortest, 2.5) << "requests closer than every 3 s";
  const double span = secondsBetween(first, asked.back().at);
  if (asked.size() > 1) {
    EXPECT_GE(span / double(asked.size() - 1), 2.95) << "requests closer than every 3 s on average";
  }
  EXPECT_LE(span, 30.5) << "asked past the 30 s an attempt lasts";
  if (!HasFailure())
    std::remove(log.c_str());
}

#else

TEST(ConnectTimeoutTest, AConnectNobodyAnswersAsksEveryThreeSecondsAndEndsAfterThirty) {
  GTEST_SKIP() << "built without the engine executable";
}

#endif

}  // namespace
