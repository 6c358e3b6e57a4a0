// Seeks in pack entries: every seek, forward or back, through a private reader or the shared one,
// lands on the bytes a straight read gives; once a file seeks, a seek back costs a few times the
// distance sought in bytes inflated (counted, never timed), not the entry's prefix; restart points
// come with the first seek and stay bounded; and damaged data behind a restart point is said once.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "io_test_tree.h"
#include "system/iomanager.h"
#include "system/iopack.h"

using iotest::crcOf;
using iotest::rawDeflate;
using iotest::writeZip;
using iotest::ZipEntry;

namespace {

constexpr int64_t kMiB = 1 << 20;
constexpr int kEntrySize = 6 << 20;

// Contents that deflate differently: stored blocks (noise), dynamic blocks (text, runs) and blocks
// of 4 MiB of output each (zeros).
std::string text(size_t size) {
  std::string s;
  for (int i = 0; s.size() < size; i++) {
    s += "line " + std::to_string(i) + " of the packed text, " + std::to_string(i * 7919 % 1000) + " words\n";
  }
  s.resize(size);
  return s;
}
std::string runs(size_t size) {
  std::string s;
  uint32_t seed = 77;
  while (s.size() < size) {
    seed = seed * 1664525u + 1013904223u;
    s.append(1 + (seed >> 8) % 3000, char(seed >> 24));
  }
  s.resize(size);
  return s;
}
std::string zeros(size_t size) {
  return std::string(size, '\0');
}
std::string noise(size_t size) {
  return iotest::noise(size, 11);
}

struct Kind {
  const char* name;
  std::string (*make)(size_t);
};
const Kind kKinds[] = {{"noise.bin", noise}, {"text.txt", text}, {"runs.bin", runs}, {"zeros.bin", zeros}};

// The bound every seek back of d bytes keeps to, in bytes inflated.
int64_t backwardBound(int64_t d) {
  return 5 * d + 2 * kMiB;
}

// Sets the process-wide tuning for one test and puts the old one back.
class TuningScope {
 public:
  explicit TuningScope(const IOPackTuning& tuning) : saved_(IOPack::tuning()) { IOPack::setTuning(tuning); }
  ~TuningScope() { IOPack::setTuning(saved_); }

 private:
  IOPackTuning saved_;
};

size_t countOf(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    count++;
  }
  return count;
}

// Captures standard output while it lives; what a failed assertion leaves uncollected is printed.
class CapturedOutput {
 public:
  CapturedOutput() { testing::internal::CaptureStdout(); }
  ~CapturedOutput() {
    if (!taken_) {
      fputs(testing::internal::GetCapturedStdout().c_str(), stdout);
    }
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  std::string take() {
    taken_ = true;
    return testing::internal::GetCapturedStdout();
  }

 private:
  bool taken_ = false;
};

class PackSeekTest : public iotest::IOTreeTest {
 protected:
  // A pack of every kind, each entry kEntrySize bytes, deflated, plus a stored copy of the text.
  void writeContentPack() {
    std::vector<ZipEntry> entries;
    for (const Kind& kind : kKinds) {
      contents_.push_back(kind.make(kEntrySize));
      entries.push_back({kind.name, contents_.back()});
    }
    entries.push_back({"stored.txt", contents_[1], 0});
    ASSERT_TRUE(writeZip(tree_.str("media/content.bqp"), entries));
    init();
  }

  void init() {
    CapturedOutput startup;
    io_->initialize("media");
    startup.take();
  }

  // Reads n bytes at the position and checks them against `expected` there.
  void readAndCheck(IOFileHandle file, const std::string& expected, int n, const std::string& what) {
    const int at = io_->tell(file);
    std::string got(size_t(n), '\0');
    const int wanted = std::min<int>(n, int(expected.size()) - at);
    ASSERT_EQ(io_->read(got.data(), n, file), wanted) << what << " at " << at;
    got.resize(size_t(wanted));
    ASSERT_TRUE(got == expected.substr(size_t(at), size_t(wanted))) << what << " differs at " << at;
  }

  std::vector<std::string> contents_;
};

TEST_F(PackSeekTest, SeeksInEveryDirectionReadWhatAStraightReadReads) {
  writeContentPack();
  // The other slot takes the shared reader between seeks: each open entry keeps its own state.
  struct Mode {
    const char* name;
    bool privateReader;
    bool otherSlotBetween;
  } modes[] = {{"private", true, false}, {"shared, another slot between", false, true}};
  for (const Mode& mode : modes) {
    for (size_t k = 0; k < std::size(kKinds); k++) {
      const std::string what = std::string(kKinds[k].name) + ", " + mode.name;
      const std::string& expected = contents_[k];
      IOFileHandle file = 0;
      ASSERT_EQ(io_->openFileRead(kKinds[k].name, &file, mode.privateReader), kEntrySize) << what;
      IOFileHandle other = 0;
      const std::string& otherExpected = contents_[(k + 1) % std::size(kKinds)];
      const char* otherName = kKinds[(k + 1) % std::size(kKinds)].name;
      std::mt19937 random{uint32_t(k * 31 + mode.privateReader)};
      CapturedOutput output;
      for (int i = 0; i < 120; i++) {
        const int from = io_->tell(file);
        // Near the last read half the time (the ring), anywhere the other half; by every origin.
        int target = random() % 2 ? int(random() % (kEntrySize + 1))
                                  : std::clamp(from + int(random() % 600001) - 300000, 0, kEntrySize);
        const int origin = int(random() % 3);
        const int offset = origin == 0 ? target : origin == 1 ? target - from : target - kEntrySize;
        const uint64_t before = IOPack::bytesInflated();
        ASSERT_EQ(io_->seek(file, offset, origin), 1) << what;
        const int64_t cost = int64_t(IOPack::bytesInflated() - before);
        ASSERT_EQ(io_->tell(file), target) << what;
        if (target < from) {
          EXPECT_LE(cost, backwardBound(from - target)) << what << ": back from " << from << " to " << target;
        } else {
          EXPECT_LE(cost, target - from) << what << ": forward from " << from << " to " << target;
        }
        readAndCheck(file, expected, 1 + int(random() % 100000), what);
        if (mode.otherSlotBetween) {
          if (i % 17 == 0) {
            io_->closeFile(other);
            ASSERT_EQ(io_->openFileRead(otherName, &other), kEntrySize);
            ASSERT_EQ(io_->seek(other, int(random() % kEntrySize), 0), 1);
          }
          readAndCheck(other, otherExpected, 5000, what + ", other slot");
        }
      }
      io_->closeFile(other);
      io_->closeFile(file);
      EXPECT_EQ(output.take(), "") << what;
    }
  }
}

TEST_F(PackSeekTest, ASeekBackCostsAFewTimesItsDistanceAndNothingWithinTheRing) {
  writeContentPack();
  const int ring = IOPack::tuning().ringSize;
  for (size_t k = 0; k < std::size(kKinds); k++) {
    for (int d : {100, 10000, ring / 2, ring - 2000, ring + 5000, 700000, 2000000, 3000000}) {
      const std::string what = std::string(kKinds[k].name) + ", " + std::to_string(d) + " back";
      IOFileHandle file = 0;
      ASSERT_EQ(io_->openFileRead(kKinds[k].name, &file, true), kEntrySize);
      // A reader that seeks does so from the start (a sound's open seeks to its start): from there
      // on the file keeps restart points and a ring. Then it reads straight to near the end.
      ASSERT_EQ(io_->seek(file, 0, 0), 1);
      std::string head(size_t(kEntrySize - 100), '\0');
      uint64_t before = IOPack::bytesInflated();
      ASSERT_EQ(io_->read(head.data(), int(head.size()), file), int(head.size()));
      EXPECT_EQ(IOPack::bytesInflated() - before, head.size())
          << what << ": a straight read inflates its bytes once";
      int inflatedTo = int(head.size());  // the ring holds the ring's length before it
      for (int seek = 0; seek < 2; seek++) {
        const int from = io_->tell(file);
        before = IOPack::bytesInflated();
        ASSERT_EQ(io_->seek(file, -d, 1), 1) << what;
        const int64_t cost = int64_t(IOPack::bytesInflated() - before);
        EXPECT_LE(cost, backwardBound(d)) << what << ", seek " << seek << " from " << from;
        if (from - d >= inflatedTo - ring) {
          EXPECT_EQ(cost, 0) << what << ": seek " << seek << " lands in the ring";
        } else {
          inflatedTo = from - d;
        }
        readAndCheck(file, contents_[k], 1000, what);
        inflatedTo = std::max(inflatedTo, from - d + 1000);
      }
      io_->closeFile(file);
    }
    // A seek that lands just after a restart point still leaves a full ring behind it.
    IOFileHandle file = 0;
    ASSERT_EQ(io_->openFileRead(kKinds[k].name, &file, true), kEntrySize);
    ASSERT_EQ(io_->seek(file, 5 << 20, 0), 1);
    ASSERT_EQ(io_->seek(file, (2 << 20) + 10, 0), 1);
    const uint64_t before = IOPack::bytesInflated();
    ASSERT_EQ(io_->seek(file, -(ring - 100), 1), 1);
    EXPECT_EQ(IOPack::bytesInflated(), before) << kKinds[k].name;
    readAndCheck(file, contents_[k], 1000, kKinds[k].name);
    io_->closeFile(file);
  }
}

// The pattern of a reader opening the links of a long chain from its end: many seeks back, each
// about a link's length, with a short read after each.
TEST_F(PackSeekTest, AWalkBackOverALargeEntryCostsItsDistanceNotItsPrefix) {
  writeContentPack();
  for (size_t k = 0; k < std::size(kKinds); k++) {
    for (int d : {64 << 10, 700 << 10}) {
      const std::string what = std::string(kKinds[k].name) + ", steps of " + std::to_string(d);
      IOFileHandle file = 0;
      ASSERT_EQ(io_->openFileRead(kKinds[k].name, &file, true), kEntrySize);
      ASSERT_EQ(io_->seek(file, 0, 2), 1);
      const uint64_t before = IOPack::bytesInflated();
      int64_t sought = 0;
      for (int target = kEntrySize - d; target >= 0; target -= d) {
        sought += io_->tell(file) - target;
        ASSERT_EQ(io_->seek(file, target, 0), 1) << what;
        readAndCheck(file, contents_[k], 4096, what);
      }
      const int64_t cost = int64_t(IOPack::bytesInflated() - before);
      EXPECT_LE(cost, 5 * sought + 2 * kMiB) << what << " (reads included)";
      io_->closeFile(file);
    }
  }
}

TEST_F(PackSeekTest, RestartPointsStayBoundedAndComeWithTheFirstSeek) {
  IOPackTuning small;
  small.restartSpan = 64 << 10;
  small.maxRestartPoints = 8;
  small.ringSize = 16 << 10;
  TuningScope scope(small);
  writeContentPack();
  IOPack* pack = IOPack::load(tree_.str("media/content.bqp").c_str(), "content.bqp");
  ASSERT_NE(pack, nullptr);
  for (size_t k = 0; k < std::size(kKinds); k++) {
    const std::string what = kKinds[k].name;
    // Read straight through, never sought: neither restart points nor a ring.
    IOPackFile* file = IOPackFile::open(pack->sharedReader(), pack->find(kKinds[k].name), kKinds[k].name);
    ASSERT_NE(file, nullptr) << what;
    std::string got(kEntrySize, '\0');
    uint64_t before = IOPack::bytesInflated();
    for (int at = 0; at < kEntrySize; at += 100000) {
      const int n = std::min(100000, kEntrySize - at);
      ASSERT_EQ(file->read(got.data() + at, n), n) << what;
    }
    EXPECT_EQ(IOPack::bytesInflated() - before, uint64_t(kEntrySize)) << what;
    EXPECT_TRUE(got == contents_[k]) << what;
    EXPECT_EQ(file->restartPointCount(), 0) << what << ": a straight read keeps no restart points";
    EXPECT_FALSE(file->hasRing()) << what << ": nor a copy";
    // Its first seek back inflates from the start, no more than the target, and takes restart
    // points on the way: the next seek back into that output is short.
    const int middle = kEntrySize / 2;
    before = IOPack::bytesInflated();
    ASSERT_TRUE(file->seek(middle)) << what;
    EXPECT_LE(int64_t(IOPack::bytesInflated() - before), middle) << what;
    EXPECT_GE(file->restartPointCount(), small.maxRestartPoints / 2) << what;
    EXPECT_TRUE(file->hasRing()) << what;
    before = IOPack::bytesInflated();
    ASSERT_TRUE(file->seek(middle / 3)) << what;
    EXPECT_LE(int64_t(IOPack::bytesInflated() - before), 2 * middle / small.maxRestartPoints + small.ringSize)
        << what;
    char piece[100];
    ASSERT_EQ(file->read(piece, 100), 100) << what;
    EXPECT_EQ(std::string(piece, 100), contents_[k].substr(size_t(middle / 3), 100)) << what;
    EXPECT_TRUE(IOPackFile::close(file)) << what;

    // Sought from the start, a straight read keeps points, thinned as they fill, never emptied.
    file = IOPackFile::open(pack->sharedReader(), pack->find(kKinds[k].name), kKinds[k].name);
    ASSERT_NE(file, nullptr) << what;
    ASSERT_TRUE(file->seek(0)) << what;
    before = IOPack::bytesInflated();
    for (int at = 0; at < kEntrySize; at += 100000) {
      const int n = std::min(100000, kEntrySize - at);
      ASSERT_EQ(file->read(got.data() + at, n), n) << what;
      EXPECT_LE(file->restartPointCount(), small.maxRestartPoints) << what;
    }
    EXPECT_EQ(IOPack::bytesInflated() - before, uint64_t(kEntrySize)) << what;
    EXPECT_TRUE(got == contents_[k]) << what;
    EXPECT_GE(file->restartPointCount(), small.maxRestartPoints / 2) << what << ": thinned, not emptied";

    std::mt19937 random{uint32_t(k)};
    for (int i = 0; i < 100; i++) {
      const int target = int(random() % kEntrySize);
      ASSERT_TRUE(file->seek(target)) << what;
      const int n = std::min(int(random() % 70000) + 1, kEntrySize - target);
      std::string piece(size_t(n), '\0');
      ASSERT_EQ(file->read(piece.data(), n), n) << what;
      ASSERT_TRUE(piece == contents_[k].substr(size_t(target), size_t(n))) << what << " at " << target;
      EXPECT_LE(file->restartPointCount(), small.maxRestartPoints) << what;
    }
    EXPECT_TRUE(file->hasRing()) << what;
    EXPECT_TRUE(IOPackFile::close(file)) << what;
  }

  // Stored data seeks by position: nothing inflated, no ring, no restart points.
  IOPackFile* stored = IOPackFile::open(pack->sharedReader(), pack->find("stored.txt"), "stored.txt");
  ASSERT_NE(stored, nullptr);
  const uint64_t before = IOPack::bytesInflated();
  for (int target : {5000000, 17, 3000000, kEntrySize - 10, 0}) {
    ASSERT_TRUE(stored->seek(target));
    char piece[10];
    ASSERT_EQ(stored->read(piece, 10), 10);
    EXPECT_EQ(std::string(piece, 10), contents_[1].substr(size_t(target), 10));
  }
  EXPECT_EQ(IOPack::bytesInflated(), before);
  EXPECT_FALSE(stored->hasRing());
  EXPECT_EQ(stored->restartPointCount(), 0);
  IOPackFile::close(stored);
  delete pack;
}

// Data in front of the archive (a self-extracting stub) shifts where every entry's data lies.
TEST_F(PackSeekTest, EntriesBehindDataInFrontOfTheArchiveReadAndSeek) {
  const std::string plain = text(3 << 20);
  ASSERT_TRUE(writeZip(tree_.str("plain.zip"), {{"deflated.txt", plain}, {"stored.txt", plain, 0}}));
  tree_.write("media/sfx.bqp", std::string(1000, 's') + tree_.read("plain.zip"));
  init();
  for (const char* name : {"deflated.txt", "stored.txt"}) {
    IOData* data = io_->loadFile(name);
    ASSERT_NE(data, nullptr) << name;
    EXPECT_TRUE(std::string(data->buffer, size_t(data->length)) == plain) << name;
    io_->freeFile(data);
    IOFileHandle file = 0;
    ASSERT_EQ(io_->openFileRead(name, &file), int(plain.size()));
    for (int target : {2900000, 1500000, 10}) {
      ASSERT_EQ(io_->seek(file, target, 0), 1) << name;
      readAndCheck(file, plain, 5000, name);
    }
    io_->closeFile(file);
  }
}

// Entries whose deflate data is damaged about three quarters in, behind several restart points.
TEST_F(PackSeekTest, DamageBehindARestartPointStillWarns) {
  const std::string plain = text(4 << 20);
  const std::string packed = rawDeflate(plain, 6);
  const size_t damageAt = packed.size() * 3 / 4;
  std::string garbled = packed;
  std::fill(garbled.begin() + long(damageAt), garbled.begin() + long(damageAt) + 64, '\xff');
  const std::string cut = packed.substr(0, damageAt);
  const uint32_t crc = crcOf(plain);
  ASSERT_TRUE(writeZip(tree_.str("media/damaged.bqp"),
                       {{"garbled.txt", garbled, Z_DEFLATED, true, plain.size(), crc},
                        {"cut.txt", cut, Z_DEFLATED, true, plain.size(), crc},
                        {"badcrc.txt", packed, Z_DEFLATED, true, plain.size(), crc ^ 1},
                        {"fine.txt", packed, Z_DEFLATED, true, plain.size(), crc}}));
  init();
  const int good = 2 << 20;  // well before the damage, behind the restart points at 1 and 2 MiB
  struct Case {
    const char* name;
    const char* reason;  // what the one message says, after the name
  } cases[] = {{"garbled.txt", "holds damaged compressed data"}, {"cut.txt", "holds only "}};
  for (const Case& c : cases) {
    const char* name = c.name;
    IOFileHandle file = 0;
    ASSERT_EQ(io_->openFileRead(name, &file, true), int(plain.size()));
    ASSERT_EQ(io_->seek(file, 0, 0), 1);  // a seeking reader: restart points from the start
    std::string got(plain.size(), '\0');
    int total = 0;
    CapturedOutput straight;
    for (int n; (n = io_->read(got.data() + total, 65536, file)) > 0;) {
      total += n;
    }
    std::string out = straight.take();
    EXPECT_EQ(out.rfind(std::string("WARNING: '") + name + "' " + c.reason, 0), 0u) << out;
    EXPECT_EQ(countOf(out, "the pack is damaged"), 1u) << out;
    EXPECT_GT(total, good) << name;
    EXPECT_LT(total, int(plain.size())) << name;
    EXPECT_TRUE(got.compare(0, size_t(total), plain, 0, size_t(total)) == 0) << name;
    if (std::string(name) == "cut.txt") {
      // Cut data is delivered up to where it ends, and the message says where that is.
      EXPECT_NE(out.find("holds only " + std::to_string(total) + " of its " + std::to_string(plain.size()) +
                         " bytes: the pack is damaged"),
                std::string::npos)
          << out;
    }

    // Back behind the damage, from a restart point: the data there reads as before.
    CapturedOutput after;
    ASSERT_EQ(io_->seek(file, good, 0), 1) << name;
    readAndCheck(file, plain, 1000, name);
    // Across the damage: the seek fails, and so does a read from where it stopped, but the damage
    // was said already.
    EXPECT_EQ(io_->seek(file, -10, 2), -104) << name;
    const int stopped = io_->tell(file);
    char byte;
    EXPECT_EQ(io_->read(&byte, 1, file), 0) << name;
    EXPECT_EQ(after.take(), "") << name;
    EXPECT_GE(stopped, good) << name;
    EXPECT_LT(stopped, int(plain.size())) << name;
    io_->closeFile(file);
    CapturedOutput whole;
    EXPECT_EQ(io_->loadFile(name), nullptr) << name;
    out = whole.take();
    EXPECT_EQ(out.rfind(std::string("WARNING: '") + name + "' " + c.reason, 0), 0u) << out;
    EXPECT_EQ(countOf(out, "the pack is damaged"), 1u) << out;
  }

  // The checksum carries across restart points: an entry read to its end after a seek back that
  // resumes from the restart point at 1 MiB is checked whole, failing only where the directory's
  // CRC is wrong.
  const int resumeAt = 1 << 20 | 1 << 19;
  for (const char* name : {"badcrc.txt", "fine.txt"}) {
    IOFileHandle file = 0;
    ASSERT_EQ(io_->openFileRead(name, &file), int(plain.size()));
    CapturedOutput output;
    ASSERT_EQ(io_->seek(file, 4000000, 0), 1);
    ASSERT_EQ(io_->seek(file, resumeAt, 0), 1);
    std::string rest(plain.size() - resumeAt, '\0');
    const uint64_t before = IOPack::bytesInflated();
    ASSERT_EQ(io_->read(rest.data(), int(rest.size()), file), int(rest.size()));
    EXPECT_EQ(IOPack::bytesInflated() - before, rest.size()) << name << ": read on from the seek";
    EXPECT_TRUE(rest == plain.substr(resumeAt)) << name;
    io_->closeFile(file);
    const std::string out = output.take();
    const bool warned =
        out.find(std::string("WARNING: '") + name + "' failed its checksum") != std::string::npos;
    EXPECT_EQ(warned, std::string(name) == "badcrc.txt") << name << ": " << out;
  }
}

}  // namespace
