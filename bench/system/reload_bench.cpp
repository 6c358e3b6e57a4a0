// The memory that map loads and reloads keep, through the engine's own start-up (startApplication
// over the staged sample content, as the executable starts) on llvmpipe. A cycle is "map demo"
// followed by "reloadDecls", "reloadSounds", "reloadImages" and "reloadModels", each through the
// command system, with a frame after each so what a reload left for the next frame is made too.
// The engine keeps a fixed frame time so the loading screen's waits do not sleep.
//
// The peer is the same process two cycles in (the first cycles fill the caches that stay: programs,
// fonts, the driver's pools): the counters give the growth from cycle 2 to cycle 12 per cycle, of
// the peak resident set ("peak_mib_per_cycle", VmHWM; at most 0.25 is the target) and the resident
// set ("rss_mib_per_cycle"), and what each step of the cycle added to the resident set over those
// ten cycles ("map_kib", "decls_kib", "sounds_kib", "images_kib", "models_kib", per cycle). The
// heap keeps what is freed (platformKeepFreedMemory), so the resident set grows only where memory
// is held. A release build runs it in well under a minute.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/spatialsystem.h"
#include "platform/memory.h"
#include "system/appwindowhandler.h"

namespace {

constexpr int kWarmCycles = 2;
constexpr int kCycles = 12;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "reload_bench: %s\n", what);
  std::exit(1);
}

// A "Vm...:" line of /proc/self/status, in KiB.
long statusKib(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f)
    return 0;
  char line[256];
  long kib = 0;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof(line), f))
    if (std::strncmp(line, field, n) == 0 && line[n] == ':')
      kib = std::atol(line + n + 1);
  std::fclose(f);
  return kib;
}

AppWindowHandler* s_app = nullptr;

AppWindowHandler* engine() {
  if (s_app == nullptr) {
    platformKeepFreedMemory();  // as the executable's main
    if (chdir(QUILL_STAGE_DIR) != 0)
      fail("no staged tree at " QUILL_STAGE_DIR);
    setFixedFrameTime(kGameStepMilliseconds);
    bool initialized = false;
    AppWindowHandler* a = startApplication("", nullptr, &initialized);
    if (a == nullptr)
      fail("no window or GL context (SDL_VIDEODRIVER=offscreen)");
    if (!initialized)
      fail("the engine did not start");
    s_app = a;
  }
  return s_app;
}

const char* const kSteps[] = {"map demo", "reloadDecls", "reloadSounds", "reloadImages", "reloadModels"};
const char* const kCounters[] = {"map_kib", "decls_kib", "sounds_kib", "images_kib", "models_kib"};
constexpr int kNumSteps = int(sizeof(kSteps) / sizeof(kSteps[0]));

// One cycle; what each step added to the resident set (KiB) goes into `grown`.
void cycle(AppWindowHandler* app, double* grown) {
  for (int s = 0; s < kNumSteps; s++) {
    const long before = statusKib("VmRSS");
    g_cmdSystem->executeText(kSteps[s]);
    if (!runMainLoopPass(app))
      fail("the engine stopped");
    if (s == 0 && g_spatialSystem == nullptr)
      fail("maps/demo did not load");
    if (grown)
      grown[s] += double(statusKib("VmRSS") - before);
  }
}

void BM_MapLoadAndReloads(benchmark::State& state) {
  AppWindowHandler* app = engine();
  for (auto _ : state) {
    for (int i = 0; i < kWarmCycles; i++)
      cycle(app, nullptr);
    const long peak = statusKib("VmHWM");
    const long rss = statusKib("VmRSS");
    double grown[kNumSteps] = {};
    for (int i = kWarmCycles; i < kCycles; i++)
      cycle(app, grown);
    const double cycles = double(kCycles - kWarmCycles);
    state.counters["peak_mib_per_cycle"] = double(statusKib("VmHWM") - peak) / 1024.0 / cycles;
    state.counters["rss_mib_per_cycle"] = double(statusKib("VmRSS") - rss) / 1024.0 / cycles;
    for (int s = 0; s < kNumSteps; s++)
      state.counters[kCounters[s]] = grown[s] / cycles;
  }
}

// One run of twelve cycles: the engine is started once, and a second run would start warm.
BENCHMARK(BM_MapLoadAndReloads)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

// The engine's threads (the sound mixer's among them) stop before the process's static objects go.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (s_app != nullptr)
    stopApplication(s_app);
  return 0;
}
