// Fuzzes ".bqp" packs: the input becomes the only pack of a fresh file system, which indexes it at
// start-up; every entry it lists is then opened, read in pieces with seeks, and loaded whole. Each
// entry is also read straight through and again after seeks forward and back derived from the
// input, with another entry read through the shared reader between them: whatever the seeks
// read equals the straight read, and the bytes inflated for each seek stay within the bound the
// restart points and the ring give (IOPackTuning, itself chosen by the input so small entries
// reach restart points, thinning and the ring's edges).
// Runs inside a scratch directory of its own, which it removes at exit.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "lib/keydict.h"
#include "lib/list.h"
#include "lib/str.h"
#include "system/iomanager.h"
#include "system/iopack.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMaxEntriesRead = 64;
constexpr int kMaxBytesPerEntry = 4 << 20;
// Byte-sized reads are the slow path; they stop earlier so one input cannot run into the timeout.
constexpr int kMaxBytesInSmallReads = 64 << 10;
constexpr int kMaxEntriesSeeked = 8;
constexpr int kSeeksPerEntry = 24;

fs::path g_root;
fuzz::QuietCmdSystem g_quiet;

void removeScratch() {
  std::error_code ignored;
  fs::current_path(g_root.parent_path(), ignored);
  fs::remove_all(g_root, ignored);
}

void readEntry(IOManager& io, const char* name, uint8_t pattern) {
  IOFileHandle file = 0;
  const int length = io.openFileRead(name, &file);
  if (!file)
    return;
  static char buffer[65536];
  const int chunk = pattern < 8 ? 1 + pattern : 512 + pattern * 97;
  const int limit = chunk < 512 ? kMaxBytesInSmallReads : kMaxBytesPerEntry;
  int total = 0;
  for (int got; total < limit && (got = io.read(buffer, chunk, file)) > 0;)
    total += got;
  // Seeks back into the middle and to either end, as streaming readers do.
  if (length > 0) {
    io.seek(file, length / 2, 0);
    io.read(buffer, 16, file);
    io.seek(file, -1, 2);
    io.read(buffer, 16, file);
    io.seek(file, 0, 0);
    io.read(buffer, 1, file);
    io.tell(file);
  }
  io.closeFile(file);
  if (length <= kMaxBytesPerEntry) {
    if (IOData* data = io.loadFile(name))
      io.freeFile(data);
  }
  io.readFileToBuffer(name, buffer, 7);
}

// Choices drawn from the input: a 64-bit mix of its bytes, stepped.
struct Choices {
  uint64_t state;
  uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(state >> 33);
  }
};

// Restart points from tiny to the default, some tunings without points or ring.
IOPackTuning tuningFor(uint32_t choice) {
  static const int64_t kSpans[] = {64, 500, 4096, int64_t(1) << 20};
  static const int kPoints[] = {0, 2, 3, 16};
  static const int kRings[] = {0, 100, 2048, 256 << 10};
  IOPackTuning tuning;
  tuning.restartSpan = kSpans[choice & 3];
  tuning.maxRestartPoints = kPoints[(choice >> 2) & 3];
  tuning.ringSize = kRings[(choice >> 4) & 3];
  return tuning;
}

// The most a seek back may inflate: from the last restart point a ring's length before the target.
// Points stand at most a span apart, and the span doubles only when maxRestartPoints of them
// cover the output, so it stays within twice the entry's length over that count.
int64_t backwardBound(const IOPackTuning& tuning, int64_t length) {
  int64_t gap = length;
  if (tuning.maxRestartPoints >= 2 && tuning.restartSpan > 0) {
    gap = std::min(length, std::max(tuning.restartSpan, 2 * length / tuning.maxRestartPoints));
  }
  return gap + std::max(tuning.ringSize, 0);
}

void failed(const char* what, const char* name, int64_t a, int64_t b) {
  std::fprintf(stderr, "pack seek property broken for '%s': %s (%lld, %lld)\n", name, what,
               static_cast<long long>(a), static_cast<long long>(b));
  std::abort();
}

// Reads the entry straight through, then again after seeks, and compares.
void checkSeeks(IOManager& io, const char* name, const char* otherName, Choices& choices) {
  IOFileHandle file = 0;
  const int length = io.openFileRead(name, &file);
  if (!file)
    return;
  if (length > kMaxBytesPerEntry) {
    io.closeFile(file);
    return;
  }
  std::string straight(size_t(length), '\0');
  const int chunk = 1 + int(choices.next() % 70000);
  int good = 0;
  bool readFailed = false;
  uint64_t before = IOPack::bytesInflated();
  while (good < length) {
    const int got = io.read(straight.data() + good, std::min(chunk, length - good), file);
    if (got <= 0) {
      readFailed = true;
      break;
    }
    good += got;
  }
  // A read inflates only what it has not inflated yet.
  if (!readFailed && IOPack::bytesInflated() - before > uint64_t(length))
    failed("a straight read inflated more than the entry", name, int64_t(IOPack::bytesInflated() - before),
           length);
  const bool whole = !readFailed && good == length;

  IOFileHandle other = 0;
  static char otherBuffer[4096];
  if (otherName)
    io.openFileRead(otherName, &other);
  const IOPackTuning& tuning = IOPack::tuning();
  const int64_t bound = backwardBound(tuning, length);
  std::string piece;
  for (int i = 0; i < kSeeksPerEntry; i++) {
    const int from = io.tell(file);
    const uint32_t pick = choices.next();
    int target = 0;
    switch (pick % 4) {
      case 0:  // anywhere
        target = int(choices.next() % uint32_t(length + 1));
        break;
      case 1:  // a little back, within or just past the ring
        target = std::max(0, from - int(choices.next() % uint32_t(2 * std::max(tuning.ringSize, 1) + 2)));
        break;
      case 2:  // a little on
        target = std::min(length, from + int(choices.next() % 5000));
        break;
      default:  // about a restart span back, as a chain's links are sought
        target = std::max(
            0, from - int(choices.next() % uint32_t(std::min<int64_t>(tuning.restartSpan, 1 << 20) * 2 + 1)));
        break;
    }
    const int origin = int((pick >> 8) % 3);
    const int offset = origin == 0 ? target : origin == 1 ? target - from : target - length;
    before = IOPack::bytesInflated();
    const int result = io.seek(file, offset, origin);
    const int64_t cost = int64_t(IOPack::bytesInflated() - before);
    if (target < from && cost > bound)
      failed("a seek back inflated more than its bound", name, cost, bound);
    if (whole && target >= from && cost > target - from)
      failed("a seek forward inflated more than its distance", name, cost, target - from);
    if (whole && result != 1)
      failed("a seek in a readable entry failed", name, target, result);
    if (result != 1)
      continue;
    if (io.tell(file) != target)
      failed("a seek landed elsewhere", name, io.tell(file), target);
    const int want = 1 + int(choices.next() % 20000);
    piece.resize(size_t(want));
    before = IOPack::bytesInflated();
    const int got = io.read(piece.data(), want, file);
    if (whole && IOPack::bytesInflated() - before > uint64_t(want))
      failed("a read after a seek inflated more than it read", name,
             int64_t(IOPack::bytesInflated() - before), want);
    if (whole && got != std::min(want, length - target))
      failed("a read after a seek came short", name, got, std::min(want, length - target));
    // What both reads delivered must agree, damaged entries included.
    const int overlap = std::min(got, good - target);
    if (overlap > 0 && piece.compare(0, size_t(overlap), straight, size_t(target), size_t(overlap)) != 0)
      failed("a read after a seek differs from the straight read", name, target, overlap);
    if (other && (pick >> 16) % 2)
      io.read(otherBuffer, 1 + int((pick >> 17) % sizeof(otherBuffer)), other);
  }
  io.closeFile(other);
  io.closeFile(file);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = fuzz::makeScratchDirectory("pack");
  std::atexit(removeScratch);
  g_cmdSystem = &g_quiet;
  KeyDict::initPools();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Removed first: truncating a file in place makes some file systems flush it.
  std::remove("media/fuzz.bqp");
  if (FILE* f = std::fopen("media/fuzz.bqp", "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  Choices choices{1469598103934665603ull};
  for (size_t i = 0; i < size; i++)
    choices.state = (choices.state ^ data[i]) * 1099511628211ull;
  IOPack::setTuning(tuningFor(choices.next()));
  IOManager& io = *IOManager::getInstance();
  if (io.initialize("media")) {
    List<String> names;
    io.listFiles("", nullptr, "*", names, true);
    const uint8_t pattern = size > 0 ? data[size - 1] : 0;
    int entries = 0;
    for (int i = 0; i < names.num() && i < kMaxEntriesRead; ++i) {
      if (String::icmp(names[i].c_str(), "fuzz.bqp") == 0)
        continue;
      readEntry(io, names[i].c_str(), uint8_t(pattern + i));
      if (entries++ < kMaxEntriesSeeked) {
        const char* other = i + 1 < names.num() ? names[i + 1].c_str() : nullptr;
        checkSeeks(io, names[i].c_str(), other, choices);
      }
    }
  }
  io.shutdown();
  return 0;
}
