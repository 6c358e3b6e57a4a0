// The engine's main menu while it connects to a server, under a flood of long "print"s: the
// engine's own frame (runMainLoopPass, as engineframe_bench runs it, at 1024x768 with "vid_maxfps"
// 1024) with 100 prints of 1,400 bytes reaching its socket before each frame. From the server it
// asks, every print is its word on the menu's message line; from any other address it is ignored.
//
// The peer is the same flood from an ignored address: the server's flood should cost no more than
// reading it. "ServerSame" repeats one text (the line is laid out once), "ServerDistinct" makes
// each text new (laid out again each time). Time is the frame alone (the sends are not counted);
// "fps" is frames a second of that time, "main_cpu_ms" the main thread's CPU in a frame (the
// packets' handling is there; llvmpipe draws on threads of its own). Compare medians of
// interleaved repetitions:
//   menuflood_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/convarsystem.h"
#include "lib/interface/renderinterface.h"
#include "lib/interface/userinterfacesystem.h"
#include "network/networkmanager.h"
#include "platform/clock.h"
#include "platform/memory.h"
#include "platform/net.h"
#include "system/appwindowhandler.h"

namespace {

constexpr int kPrintsPerFrame = 100;
constexpr size_t kPrintBytes = 1400;
const uint8_t kLoopback[4] = {127, 0, 0, 1};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "menuflood_bench: %s\n", what);
  std::exit(1);
}

AppWindowHandler* s_app = nullptr;
PlatformSocket s_server = 0;    // the address the engine connects to
PlatformSocket s_stranger = 0;  // another port of the same host
uint16_t s_serverPort = 0;

PlatformSocket openLoopback(uint16_t* port) {
  const PlatformSocket socket = platformUdpOpen(kLoopback, -1);
  uint8_t ip[4];
  if (!socket || !platformUdpLocalAddress(socket, ip, port))
    fail("no loopback socket");
  return socket;
}

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void frame() {
  if (!runMainLoopPass(s_app))
    fail("the engine stopped");
  if (g_renderInterface != nullptr)
    g_renderInterface->finish();
}

// The engine at its main menu, asking the server socket to let it in (again, should an attempt
// have ended).
void engineAsking() {
  if (s_app == nullptr) {
    platformKeepFreedMemory();
    if (chdir(QUILL_STAGE_DIR) != 0)
      fail("no staged tree at " QUILL_STAGE_DIR);
    bool initialized = false;
    s_app = startApplication("vid_maxfps 1024", nullptr, &initialized);
    if (s_app == nullptr || !initialized)
      fail("the engine did not start (SDL_VIDEODRIVER=offscreen)");
    s_server = openLoopback(&s_serverPort);
    uint16_t port = 0;
    s_stranger = openLoopback(&port);
  }
  if (g_networkManager->clientState != kClientChallenging) {
    g_cmdSystem->executeText(("connect 127.0.0.1:" + std::to_string(s_serverPort) + "\n").c_str());
    for (int i = 0; i < 5; i++)
      frame();
  }
  if (g_networkManager->clientState != kClientChallenging || !g_activeGui)
    fail("the engine is not asking at its menu");
}

std::string printOf(const std::string& text) {
  return "\xff\xff\xff\xff" + std::string("print\n") + text;
}

enum Flood { kServerSame, kServerDistinct, kStranger };

void runFlood(benchmark::State& state, Flood flood) {
  engineAsking();
  std::string text;
  for (int i = 0; text.size() < kPrintBytes; ++i)
    text += "The server is full; rule " + std::to_string(i) + " says to wait. ";
  text.resize(kPrintBytes);
  const uint16_t enginePort = g_networkManager->ownAddress.port;
  char drain[2048];
  uint8_t ip[4];
  uint16_t port;
  int serial = 0;
  double seconds = 0.0, cpu = 0.0;
  for (auto _ : state) {
    for (int i = 0; i < kPrintsPerFrame; ++i) {
      std::string packet = printOf(text);
      if (flood == kServerDistinct)
        packet.replace(10, 8, std::to_string(10000000 + serial++));
      platformUdpSend(flood == kStranger ? s_stranger : s_server, packet.data(), int(packet.size()),
                      kLoopback, enginePort);
    }
    // The server's own word, once a frame, keeps the attempt going while strangers flood it.
    if (flood == kStranger) {
      const std::string word = printOf(text);
      platformUdpSend(s_server, word.data(), int(word.size()), kLoopback, enginePort);
    }
    const uint64_t start = platformNanoseconds();
    const double cpuStart = threadCpuSeconds();
    frame();
    cpu += threadCpuSeconds() - cpuStart;
    const double took = double(platformNanoseconds() - start) * 1e-9;
    state.SetIterationTime(took);
    seconds += took;
    while (platformUdpReceive(s_server, drain, sizeof(drain), ip, &port) >= 0) {
    }
  }
  if (g_networkManager->clientState != kClientChallenging)
    fail("the attempt ended during the flood");
  state.counters["fps"] = seconds > 0.0 ? double(state.iterations()) / seconds : 0.0;
  state.counters["main_cpu_ms"] = cpu * 1e3 / double(state.iterations());
}

void BM_MenuFloodServerSame(benchmark::State& state) {
  runFlood(state, kServerSame);
}
void BM_MenuFloodServerDistinct(benchmark::State& state) {
  runFlood(state, kServerDistinct);
}
void BM_MenuFloodStranger(benchmark::State& state) {
  runFlood(state, kStranger);
}

BENCHMARK(BM_MenuFloodServerSame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_MenuFloodServerDistinct)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_MenuFloodStranger)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

}  // namespace

// The engine's threads stop before the process's static objects go.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (s_server)
    platformUdpClose(s_server);
  if (s_stranger)
    platformUdpClose(s_stranger);
  if (s_app != nullptr)
    stopApplication(s_app);
  return 0;
}
