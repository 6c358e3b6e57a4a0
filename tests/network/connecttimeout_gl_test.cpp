// The staged engine started with "connect" to a socket of the test that reads and never answers
// (a typo, a server that is down): the engine asks for a challenge every 3 s, gives up after 30 s
// of real time with a message naming the address, and asks no more. Real time is what is tested,
// so the test takes about 35 s; it has its own CTest entry and shares nothing with the others.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "tests/support/loopbackudp.h"

#if defined(QUILL_ENGINE_EXE) && defined(QUILL_STAGE_DIR)
#include "network/support/engineprocess.h"
#endif

namespace {

#if defined(QUILL_ENGINE_EXE) && defined(QUILL_STAGE_DIR)

using Clock = std::chrono::steady_clock;
using enginetest::EngineProcess;

// The first frames load the sample content: under the sanitizers on a loaded machine, seconds.
constexpr std::chrono::seconds kStartLimit(90);

TEST(ConnectTimeoutTest, AConnectNobodyAnswersStopsAskingAndSaysSoWithin35Seconds) {
  uint16_t port = 0;
  const PlatformSocket silent = loopbackudp::open(&port);
  ASSERT_NE(silent, 0);
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const std::string log = enginetest::tempPath("connecttimeout");
  // The engine quits by itself after a while, should the test be stopped before it kills it.
  EngineProcess engine(log,
                       {"con_devconsole", "1", ";", "connect", address, ";", "wait", "240000", ";", "quit"});

  // Reads what the engine sends (with when it came) while waiting for a console line.
  std::vector<double> asked;  // seconds since `start`
  auto start = Clock::now();
  auto readSilent = [&] {
    char buffer[2048];
    uint8_t from[4];
    uint16_t fromPort = 0;
    for (int got; (got = platformUdpReceive(silent, buffer, sizeof(buffer), from, &fromPort)) >= 0;) {
      EXPECT_EQ(std::string(buffer + 4, size_t(got > 4 ? got - 4 : 0)), "getchallenge");
      asked.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
  };
  auto waitFor = [&](const std::regex& pattern, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      readSilent();
      if (std::regex_search(engine.output(), pattern))
        return true;
      if (!engine.running())
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  ASSERT_TRUE(waitFor(
      std::regex("Connecting to " + std::regex_replace(address, std::regex("\\."), "\\.") + "\\.\\.\\."),
      kStartLimit))
      << engine.output();
  start = Clock::now();
  asked.clear();
  const std::regex gaveUp("Could not connect to " + std::regex_replace(address, std::regex("\\."), "\\.") +
                          " \\(no answer in 30 seconds\\)\\.");
  ASSERT_TRUE(waitFor(gaveUp, std::chrono::seconds(60))) << engine.output();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  RecordProperty("gave_up_after_ms", int(seconds * 1000));
  RecordProperty("asked", int(asked.size()));
  EXPECT_GE(seconds, 29.0) << "before its time";
  EXPECT_LE(seconds, 35.0);
  // Every 3 s of real time, however slowly the engine's game clock runs on a loaded machine (a
  // slow frame may make one late).
  EXPECT_GE(asked.size(), 9u);
  for (size_t i = 1; i < asked.size(); ++i)
    EXPECT_GE(asked[i] - asked[i - 1], 2.8) << "request " << i;
  // It asks no more: nothing for the next four seconds (more than a period of its requests).
  const size_t before = asked.size();
  const auto quiet = Clock::now() + std::chrono::seconds(4);
  while (Clock::now() < quiet) {
    readSilent();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(asked.size(), before) << "asked after the attempt ended";
  EXPECT_TRUE(engine.running()) << engine.output();
  engine.stop();
  platformUdpClose(silent);
  if (!HasFailure())
    std::remove(log.c_str());
}

#else

TEST(ConnectTimeoutTest, AConnectNobodyAnswersStopsAskingAndSaysSoWithin35Seconds) {
  GTEST_SKIP() << "built without the engine executable";
}

#endif

}  // namespace
