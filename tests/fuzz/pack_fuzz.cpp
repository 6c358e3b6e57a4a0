// Fuzzes ".bqp" packs: the input becomes the only pack of a fresh file system, which indexes it at
// start-up; every entry it lists is then opened, read in pieces with seeks, loaded whole, and read
// again after a seek forward. Each entry is also read straight through and again after seeks
// forward and back derived from the input, with another entry read through the shared reader
// between them: whatever the seeks read equals the straight read, and the bytes inflated for each
// seek stay within the bound the restart points and the ring give (IOPackTuning, itself chosen by
// the input so small entries reach restart points, thinning and the ring's edges).
// Every read is also held against the entry's data as the harness finds it in the input itself
// (minizip locates the data, zlib inflates it, the end record says where the central directory
// starts): no read hands out a byte that is not the entry's, each open file says at most once that
// the pack is damaged, an intact entry never says it, and a damaged one (data that ends before its
// length or holds more, a checksum that does not match) says it on every way of reading that reads
// to its end.
// Runs inside a scratch directory of its own, which it removes at exit.
#include <minizip/unzip.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
const char kPackPath[] = "media/fuzz.bqp";

fs::path g_root;

// Keeps what the file system says, so each open file's messages can be counted. Each print is one
// message: those that say the pack is damaged are counted as they come, since an entry's name may
// hold the words too.
class CountingCmdSystem : public fuzz::QuietCmdSystem {
 public:
  struct Mark {
    size_t said;
    size_t damaged;
  };
  void vprintf(const char* format, va_list args) override {
    char buffer[4096];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    said += buffer;
    static const std::string kDamaged = ": the pack is damaged\n";
    const size_t length = std::strlen(buffer);
    if (length >= kDamaged.size() &&
        kDamaged.compare(0, std::string::npos, buffer + length - kDamaged.size()) == 0)
      damaged++;
  }
  Mark mark() const { return {said.size(), damaged}; }
  // Forgets what was said since `m`.
  void rewind(Mark m) {
    said.resize(m.said);
    damaged = m.damaged;
  }
  void clear() { rewind({0, 0}); }
  std::string said;
  size_t damaged = 0;
};
CountingCmdSystem g_output;

void removeScratch() {
  std::error_code ignored;
  fs::current_path(g_root.parent_path(), ignored);
  fs::remove_all(g_root, ignored);
}

void failed(const char* what, const char* name, int64_t a, int64_t b) {
  std::fprintf(stderr, "pack property broken for '%s': %s (%lld, %lld)\n", name, what,
               static_cast<long long>(a), static_cast<long long>(b));
  std::abort();
}

uint32_t le16(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
uint32_t le32(const uint8_t* p) {
  return le16(p) | le16(p + 2) << 16;
}

// Where the central directory starts, from the end record found as minizip finds it (the last
// signature in the file); -1 when that is not known for sure: no end record, one cut by the end of
// the file (minizip reads what is left of it by rules of its own), or a zip64 locator.
int64_t directoryStart(const uint8_t* data, size_t size) {
  static const uint8_t kLocator[4] = {'P', 'K', 6, 7};
  static const uint8_t kEnd[4] = {'P', 'K', 5, 6};
  if (size < 22 || std::search(data, data + size, kLocator, kLocator + 4) != data + size)
    return -1;
  const uint8_t* last = std::find_end(data, data + size, kEnd, kEnd + 4);
  const size_t at = size_t(last - data);
  if (last == data + size || at + 22 > size)
    return -1;
  const uint32_t directorySize = le32(data + at + 12);
  return directorySize <= at ? int64_t(at - directorySize) : -1;
}

// The name the file system opens and names in its messages: without its leading separator ("/."
// is the entry ".").
const char* opened(const char* name) {
  return *name == '/' || *name == '\\' ? name + 1 : name;
}

// An entry as the harness finds it in the input: all a reader may ever be handed of it, at its
// positions, and whether it is damaged.
struct Truth {
  bool known = false;
  std::string bytes;
  bool damaged = false;
};

// The entry's data, located by minizip over the input (not the engine's reader) and inflated with
// zlib in one go.
Truth findTruth(const IOPack* pack, unzFile unz, const uint8_t* data, size_t size, int64_t directory,
                const char* name) {
  Truth truth;
  name = opened(name);
  const IOPackEntry* entry = pack ? pack->find(name) : nullptr;
  unz_file_info64 info;
  if (!entry || !unz || unzSetOffset64(unz, entry->offset) != UNZ_OK ||
      unzGetCurrentFileInfo64(unz, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
    return truth;
  // Zip64 entries the engine locates itself; encrypted and other methods it refuses.
  if (info.compressed_size >= 0xFFFFFFFFu || info.uncompressed_size >= 0xFFFFFFFFu || (info.flag & 1) ||
      (info.compression_method != 0 && info.compression_method != Z_DEFLATED) || directory < 0 ||
      info.uncompressed_size > uint64_t(kMaxBytesPerEntry))
    return truth;
  int method = 0;
  int level = 0;
  if (unzOpenCurrentFile2(unz, &method, &level, 1) != UNZ_OK)
    return truth;
  const uint64_t position = unzGetCurrentFileZStreamPos64(unz);
  unzCloseCurrentFile(unz);
  uint64_t limit = size;
  if (uint64_t(directory) > position)
    limit = std::min<uint64_t>(limit, uint64_t(directory));
  const uint64_t available =
      position < limit ? std::min<uint64_t>(info.compressed_size, limit - position) : 0;
  const size_t length = size_t(info.uncompressed_size);
  const uint8_t* in = data + std::min<uint64_t>(position, size);
  size_t produced = 0;
  if (info.compression_method == 0) {
    produced = size_t(std::min<uint64_t>(available, length));
    truth.bytes.assign(reinterpret_cast<const char*>(in), produced);
  } else {
    // One byte more than the length shows a stream that runs past it.
    std::string out(length + 1, '\0');
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
      return truth;
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = uInt(available);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    while (z.avail_out > 0 && inflate(&z, Z_SYNC_FLUSH) == Z_OK && !z.msg) {
    }
    produced = out.size() - z.avail_out;
    inflateEnd(&z);
    truth.bytes = out.substr(0, std::min(produced, length));
  }
  const uint32_t crc =
      uint32_t(crc32(0, reinterpret_cast<const Bytef*>(truth.bytes.data()), uInt(truth.bytes.size())));
  truth.damaged = produced != length || crc != uint32_t(info.crc);
  truth.known = true;
  return truth;
}

// One way of reading an entry, opened once: checks every piece it is handed against the truth,
// and at its end the messages the file system gave for it.
class Reading {
 public:
  Reading(const char* name, const Truth& truth, const char* way) : name_(name), truth_(truth), way_(way) {
    g_output.clear();
  }
  void took(int64_t at, const char* bytes, int count) {
    if (count <= 0 || !truth_.known)
      return;
    if (at < 0 || at + count > int64_t(truth_.bytes.size()))
      failed("a read handed out bytes past the entry's data", name_, at, count);
    if (std::memcmp(bytes, truth_.bytes.data() + at, size_t(count)) != 0)
      failed("a read handed out bytes that are not the entry's", name_, at, count);
  }
  // `toTheEnd`: the reader read until a read gave nothing, or loaded the file whole.
  void done(bool toTheEnd) {
    const size_t messages = g_output.damaged;
    if (messages > 1)
      failed(way_, name_, int64_t(messages), 1);
    if (messages == 1 && g_output.said.find(std::string("'") + opened(name_) + "'") == std::string::npos)
      failed("the damage was said without naming the file", name_, 0, 0);
    if (!truth_.known)
      return;
    if (!truth_.damaged && messages != 0)
      failed("an intact entry was said to be damaged", name_, 0, 0);
    if (truth_.damaged && toTheEnd && messages != 1)
      failed("a damaged entry read to its end was not said to be damaged", name_, int64_t(messages), 0);
  }

 private:
  const char* name_;
  const Truth& truth_;
  const char* way_;
};

void readEntry(IOManager& io, const char* name, uint8_t pattern, const Truth& truth) {
  {
    Reading reading(name, truth, "said more than once in pieces and seeks");
    IOFileHandle file = 0;
    const int length = io.openFileRead(name, &file);
    if (!file)
      return;
    static char buffer[65536];
    const int chunk = pattern < 8 ? 1 + pattern : 512 + pattern * 97;
    const int limit = chunk < 512 ? kMaxBytesInSmallReads : kMaxBytesPerEntry;
    int total = 0;
    bool toTheEnd = false;
    while (total < limit) {
      const int at = io.tell(file);
      const int got = io.read(buffer, chunk, file);
      if (got <= 0) {
        toTheEnd = true;
        break;
      }
      reading.took(at, buffer, got);
      total += got;
    }
    // Seeks back into the middle and to either end, as streaming readers do.
    if (length > 0) {
      for (int target : {length / 2, length - 1, 0}) {
        io.seek(file, target, 0);
        const int at = io.tell(file);
        reading.took(at, buffer, io.read(buffer, target == 0 ? 1 : 16, file));
      }
      io.tell(file);
    }
    io.closeFile(file);
    reading.done(toTheEnd);
  }
  {
    Reading reading(name, truth, "said more than once in a whole load");
    IOFileHandle probe = 0;
    const int length = io.openFileRead(name, &probe);
    io.closeFile(probe);
    g_output.clear();
    if (length >= 0 && length <= kMaxBytesPerEntry) {
      IOData* data = io.loadFile(name);
      if (data) {
        reading.took(0, data->buffer, data->length);
        if (truth.known && (truth.damaged || data->length != int(truth.bytes.size())))
          failed("a damaged entry loaded whole", name, data->length, int64_t(truth.bytes.size()));
      } else if (truth.known && !truth.damaged) {
        failed("an intact entry did not load", name, length, 0);
      }
      io.freeFile(data);
      reading.done(true);
    }
  }
  {
    Reading reading(name, truth, "said more than once in a read into a buffer");
    static char small[7];
    const int got = io.readFileToBuffer(name, small, sizeof(small));
    reading.took(0, small, got);
    reading.done(false);
  }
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

// The most a seek back may inflate once the file has sought from its start: from the last restart
// point a ring's length before the target. Points stand at multiples of the span, and the span
// doubles only when maxRestartPoints of them cover the output, so it stays within twice the
// entry's length over that count.
int64_t backwardBound(const IOPackTuning& tuning, int64_t length) {
  int64_t gap = length;
  if (tuning.maxRestartPoints >= 2 && tuning.restartSpan > 0) {
    gap = std::min(length, std::max(tuning.restartSpan, 2 * length / tuning.maxRestartPoints));
  }
  return gap + std::max(tuning.ringSize, 0);
}

// Reads the entry straight through (after a seek to its start, or without), then again after
// seeks, and compares.
void checkSeeks(IOManager& io, const char* name, const char* otherName, Choices& choices,
                const Truth& truth) {
  Reading reading(name, truth, "said more than once in a straight read and seeks");
  IOFileHandle file = 0;
  const int length = io.openFileRead(name, &file);
  if (!file)
    return;
  if (length > kMaxBytesPerEntry) {
    io.closeFile(file);
    return;
  }
  // A file sought from its start keeps restart points for all it inflates: every seek back is
  // short. One read straight first has none for what it read: a seek back inflates at most from
  // the start.
  const bool soughtFirst = choices.next() % 2;
  if (soughtFirst && io.seek(file, 0, 0) != 1)
    failed("a seek to the start failed", name, 0, 0);
  std::string straight(size_t(length), '\0');
  const int chunk = 1 + int(choices.next() % 70000);
  int good = 0;
  bool readFailed = false;
  uint64_t before = IOPack::bytesInflated();
  // Until a read gives nothing, the last one at the end: that finds the end of an empty entry too.
  for (;;) {
    const int got = io.read(straight.data() + good, std::min(chunk, length - good), file);
    if (got <= 0) {
      readFailed = good < length;
      break;
    }
    reading.took(good, straight.data() + good, got);
    good += got;
  }
  // A read inflates only what it has not inflated yet.
  if (!readFailed && IOPack::bytesInflated() - before > uint64_t(length))
    failed("a straight read inflated more than the entry", name, int64_t(IOPack::bytesInflated() - before),
           length);
  const bool whole = !readFailed && good == length;
  const size_t saidAfterStraightRead = g_output.said.size();

  IOFileHandle other = 0;
  static char otherBuffer[4096];
  if (otherName) {
    // The other file's messages are not this one's.
    const CountingCmdSystem::Mark said = g_output.mark();
    io.openFileRead(otherName, &other);
    g_output.rewind(said);
  }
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
    if (target < from && cost > (soughtFirst ? bound : target))
      failed("a seek back inflated more than its bound", name, cost, soughtFirst ? bound : target);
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
    reading.took(target, piece.data(), got);
    if (whole && IOPack::bytesInflated() - before > uint64_t(want))
      failed("a read after a seek inflated more than it read", name,
             int64_t(IOPack::bytesInflated() - before), want);
    if (whole && got != std::min(want, length - target))
      failed("a read after a seek came short", name, got, std::min(want, length - target));
    // What both reads delivered must agree, damaged entries included.
    const int overlap = std::min(got, good - target);
    if (overlap > 0 && piece.compare(0, size_t(overlap), straight, size_t(target), size_t(overlap)) != 0)
      failed("a read after a seek differs from the straight read", name, target, overlap);
    if (other && (pick >> 16) % 2) {
      const CountingCmdSystem::Mark said = g_output.mark();
      io.read(otherBuffer, 1 + int((pick >> 17) % sizeof(otherBuffer)), other);
      g_output.rewind(said);
    }
  }
  const CountingCmdSystem::Mark said = g_output.mark();
  io.closeFile(other);
  g_output.rewind(said);
  io.closeFile(file);
  // The straight read went to the end (or to where the data failed): what it found was said by
  // then, and nothing after it says it again.
  if (truth.known && truth.damaged && saidAfterStraightRead == 0)
    failed("a damaged entry read straight was not said to be damaged", name, good, length);
  reading.done(true);
}

// A seek forward first, then a read to the end: what the seek skipped is checked all the same.
void checkForwardSeek(IOManager& io, const char* name, Choices& choices, const Truth& truth) {
  Reading reading(name, truth, "said more than once after a seek forward");
  IOFileHandle file = 0;
  const int length = io.openFileRead(name, &file, true);
  if (!file)
    return;
  if (length > kMaxBytesPerEntry) {
    io.closeFile(file);
    return;
  }
  io.seek(file, int(choices.next() % uint32_t(length + 1)), 0);
  static char buffer[65536];
  const int chunk = 1 + int(choices.next() % sizeof(buffer));
  for (int at = io.tell(file), got; (got = io.read(buffer, chunk, file)) > 0; at = io.tell(file))
    reading.took(at, buffer, got);
  io.closeFile(file);
  reading.done(true);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = fuzz::makeScratchDirectory("pack");
  std::atexit(removeScratch);
  g_cmdSystem = &g_output;
  KeyDict::initPools();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Removed first: truncating a file in place makes some file systems flush it.
  std::remove(kPackPath);
  if (FILE* f = std::fopen(kPackPath, "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  Choices choices{1469598103934665603ull};
  for (size_t i = 0; i < size; i++)
    choices.state = (choices.state ^ data[i]) * 1099511628211ull;
  IOPack::setTuning(tuningFor(choices.next()));
  IOManager& io = *IOManager::getInstance();
  if (io.initialize("media")) {
    // The harness's own view of the pack: the index names the entry, minizip over the input
    // locates its data.
    IOPack* pack = IOPack::load(kPackPath, "fuzz.bqp");
    unzFile unz = pack ? unzOpen64(kPackPath) : nullptr;
    const int64_t directory = directoryStart(data, size);
    List<String> names;
    io.listFiles("", nullptr, "*", names, true);
    const uint8_t pattern = size > 0 ? data[size - 1] : 0;
    int entries = 0;
    for (int i = 0; i < names.num() && i < kMaxEntriesRead; ++i) {
      if (String::icmp(names[i].c_str(), "fuzz.bqp") == 0)
        continue;
      const Truth truth = findTruth(pack, unz, data, size, directory, names[i].c_str());
      readEntry(io, names[i].c_str(), uint8_t(pattern + i), truth);
      if (entries++ < kMaxEntriesSeeked) {
        const char* other = i + 1 < names.num() ? names[i + 1].c_str() : nullptr;
        checkSeeks(io, names[i].c_str(), other, choices, truth);
        checkForwardSeek(io, names[i].c_str(), choices, truth);
      }
    }
    if (unz)
      unzClose(unz);
    delete pack;
  }
  io.shutdown();
  g_output.clear();
  return 0;
}
