// Damaged pack entries: every way an entry can be damaged is said once, naming it, whatever mix of
// reads and seeks came before, and no byte that is not the entry's reaches a reader; intact entries
// read every way say nothing. The packs are made here, with minizip and by hand, and read through
// the file system, once also as the engine starts it.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "io_test_tree.h"
#include "lib/interface/cmdsystem.h"
#include "system/commonmanager.h"
#include "system/iomanager.h"
#include "system/iopack.h"

using iotest::crcOf;
using iotest::put16;
using iotest::put32;
using iotest::rawDeflate;
using iotest::writeZip;
using iotest::ZipEntry;

namespace {

size_t countOf(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    count++;
  }
  return count;
}

void set32(std::string& out, size_t at, uint32_t v) {
  std::string bytes;
  put32(bytes, v);
  out.replace(at, 4, bytes);
}

// Text with some noise in the middle, so the deflate stream holds blocks of every kind.
std::string content() {
  std::string s;
  for (int i = 0; s.size() < 120000; i++) {
    s += "line " + std::to_string(i) + " of the packed text, " + std::to_string(i * 7919 % 1000) + " words\n";
  }
  return s + iotest::noise(50000, 7) + s.substr(0, 30000);
}

// A damaged entry, or an intact one: its name in the pack, its bytes (all a reader may ever see of
// it, at their positions) and what its one message says after its name (empty: it says nothing).
struct Shape {
  std::string name;
  std::string bytes;
  std::string reason;
};

std::string holdsOnly(size_t has, size_t of) {
  return "holds only " + std::to_string(has) + " of its " + std::to_string(of) + " bytes";
}

// What a way of reading delivered: pieces at their positions, and whether a whole-file read
// succeeded.
struct Delivered {
  std::vector<std::pair<int, std::string>> pieces;
  bool whole = false;
  size_t total() const {
    size_t n = 0;
    for (const auto& piece : pieces) {
      n += piece.second.size();
    }
    return n;
  }
};

// Reads from where the file stands in pieces of `chunk` until a read gives nothing.
void readOn(IOSystem& io, IOFileHandle file, int chunk, Delivered& out) {
  std::string buffer(size_t(chunk), '\0');
  for (int guard = 0; guard < 10000000; guard++) {
    const int at = io.tell(file);
    const int got = io.read(buffer.data(), chunk, file);
    if (got <= 0) {
      return;
    }
    out.pieces.emplace_back(at, buffer.substr(0, size_t(got)));
  }
}

struct Way {
  const char* name;
  Delivered (*read)(IOSystem& io, const char* name);
};

const Way kWays[] = {
    {"straight",
     [](IOSystem& io, const char* name) {
       Delivered d;
       IOFileHandle file = 0;
       io.openFileRead(name, &file);
       readOn(io, file, 7001, d);
       io.closeFile(file);
       return d;
     }},
    {"after a seek of one byte",
     [](IOSystem& io, const char* name) {
       Delivered d;
       IOFileHandle file = 0;
       io.openFileRead(name, &file, true);
       io.seek(file, 1, 0);
       readOn(io, file, 5000, d);
       io.closeFile(file);
       return d;
     }},
    {"after a seek forward to three quarters",
     [](IOSystem& io, const char* name) {
       Delivered d;
       IOFileHandle file = 0;
       const int length = io.openFileRead(name, &file, true);
       io.seek(file, length / 4 * 3, 1);
       readOn(io, file, 5000, d);
       io.closeFile(file);
       return d;
     }},
    {"after seeks back",
     [](IOSystem& io, const char* name) {
       Delivered d;
       IOFileHandle file = 0;
       const int length = io.openFileRead(name, &file, true);
       io.seek(file, 0, 0);
       std::string head(size_t(length / 4 * 3), '\0');
       const int got = io.read(head.data(), int(head.size()), file);
       d.pieces.emplace_back(0, head.substr(0, size_t(std::max(got, 0))));
       io.seek(file, length / 4, 0);
       readOn(io, file, 1000, d);
       io.seek(file, -length / 2, 1);
       std::string piece(3000, '\0');
       const int at = io.tell(file);
       const int n = io.read(piece.data(), 3000, file);
       d.pieces.emplace_back(at, piece.substr(0, size_t(std::max(n, 0))));
       io.seek(file, 100, 0);
       readOn(io, file, 4096, d);
       io.closeFile(file);
       return d;
     }},
    {"byte by byte from near the end",
     [](IOSystem& io, const char* name) {
       Delivered d;
       IOFileHandle file = 0;
       const int length = io.openFileRead(name, &file, true);
       io.seek(file, std::max(0, length - 6000), 0);
       readOn(io, file, 1, d);
       io.closeFile(file);
       return d;
     }},
    {"loaded whole",
     [](IOSystem& io, const char* name) {
       Delivered d;
       if (IOData* data = io.loadFile(name)) {
         d.whole = true;
         d.pieces.emplace_back(0, std::string(data->buffer, size_t(data->length)));
         io.freeFile(data);
       }
       return d;
     }},
    {"read whole into a record",
     [](IOSystem& io, const char* name) {
       Delivered d;
       IOData data;
       d.whole = io.readFile(name, &data);
       if (data.buffer) {
         d.pieces.emplace_back(0, std::string(data.buffer, size_t(data.length)));
       }
       io.freeFile(&data);
       return d;
     }},
};

class PackDamageTest : public iotest::IOTreeTest {
 protected:
  void SetUp() override {
    IOTreeTest::SetUp();
    saved_ = IOPack::tuning();
    // Small, so the seeks in these entries go back through restart points and past the ring.
    IOPackTuning small;
    small.restartSpan = 16 << 10;
    small.maxRestartPoints = 8;
    small.ringSize = 4 << 10;
    IOPack::setTuning(small);
  }
  void TearDown() override {
    IOPack::setTuning(saved_);
    IOTreeTest::TearDown();
  }

  // The pack of every shape but the one past the file, which needs a pack of its own.
  std::vector<Shape> writeShapes() {
    const std::string plain = content();
    const size_t n = plain.size();
    const uint32_t crc = crcOf(plain);
    const std::string packed = rawDeflate(plain, 6);
    const std::string head = plain.substr(0, n - 100);
    std::vector<Shape> shapes = {
        {"fine.txt", plain, ""},
        {"fine.bin", plain, ""},
        {"empty.txt", "", ""},
        {"empty.bin", "", ""},
        {"early.bin", plain.substr(0, n - 19), holdsOnly(n - 19, n)},
        {"toolarge.bin", plain, holdsOnly(n, n + 1000)},
        {"toolarge.txt", plain, holdsOnly(n, n + 1000)},
        {"runspast.bin", head, "holds more than its " + std::to_string(n - 100) + " bytes"},
        {"badcrc.txt", plain, "failed its checksum"},
        {"badcrc.bin", plain, "failed its checksum"},
        {"emptycrc.txt", "", "failed its checksum"},
        {"emptycrc.bin", "", "failed its checksum"},
        {"pastdirectory.txt", plain, holdsOnly(n, n + 5000)},
    };
    std::vector<ZipEntry> entries = {
        {"fine.txt", plain, 0},
        {"fine.bin", plain},
        {"empty.txt", "", 0},
        {"empty.bin", ""},
        // The stream ends 19 bytes before the size the records give.
        {"early.bin", rawDeflate(plain.substr(0, n - 19), 6), Z_DEFLATED, true, n, crc},
        {"toolarge.bin", packed, Z_DEFLATED, true, n + 1000, crc},
        {"toolarge.txt", plain, 0, true, n + 1000, crc},
        // The checksum is right for the size given, but the stream holds 100 bytes more.
        {"runspast.bin", packed, Z_DEFLATED, true, n - 100, crcOf(head)},
        {"badcrc.txt", plain, 0, true, n, crc ^ 1},
        {"badcrc.bin", packed, Z_DEFLATED, true, n, crc ^ 1},
        {"emptycrc.txt", "", 0, true, 0, 0x1234},
        {"emptycrc.bin", rawDeflate("", 6), Z_DEFLATED, true, 0, 0x1234},
        {"pastdirectory.txt", plain, 0},
    };
    const std::string path = tree_.str("media/shapes.bqp");
    EXPECT_TRUE(writeZip(path, entries));
    // The last entry's sizes run 5,000 bytes into the central directory behind its data.
    std::string bytes = tree_.read("media/shapes.bqp");
    const size_t local = bytes.find("pastdirectory.txt");
    const size_t central = bytes.find("pastdirectory.txt", local + 1);
    EXPECT_NE(central, std::string::npos);
    for (size_t at : {local - 30 + 18, local - 30 + 22, central - 46 + 20, central - 46 + 24}) {
      set32(bytes, at, uint32_t(n + 5000));
    }
    tree_.write("media/shapes.bqp", bytes);
    shapes.push_back(writeBeyondTheFile());
    return shapes;
  }

  // A pack whose one stored entry lies behind its central directory, in the archive's comment,
  // and whose sizes run past the end of the file: only the end of the file ends its data.
  Shape writeBeyondTheFile() {
    const std::string name = "beyond.txt";
    const std::string data = "the only bytes of this entry that the pack file holds, at its very end";
    std::string directory;
    const uint32_t crc = crcOf(data);
    put32(directory, 0x02014b50);
    for (uint32_t v : {20u, 20u, 0u, 0u}) {
      put16(directory, v);  // made by, needed, flags, method (stored)
    }
    put32(directory, 0);  // time and date
    put32(directory, crc);
    put32(directory, 1000);  // compressed
    put32(directory, 1000);  // uncompressed
    put16(directory, uint32_t(name.size()));
    for (int i = 0; i < 4; i++) {
      put16(directory, 0);  // extra, comment, disk, internal attributes
    }
    put32(directory, 0);                                // external attributes
    put32(directory, uint32_t(46 + name.size() + 22));  // the local header, in the comment
    directory += name;
    std::string local;
    put32(local, 0x04034b50);
    for (uint32_t v : {20u, 0u, 0u}) {
      put16(local, v);
    }
    put32(local, 0);
    put32(local, crc);
    put32(local, 1000);
    put32(local, 1000);
    put16(local, uint32_t(name.size()));
    put16(local, 0);
    local += name + data;
    std::string end;
    put32(end, 0x06054b50);
    for (uint32_t v : {0u, 0u, 1u, 1u}) {
      put16(end, v);
    }
    put32(end, uint32_t(directory.size()));
    put32(end, 0);
    put16(end, uint32_t(local.size()));  // the comment holds the local header and the data
    tree_.write("media/beyond.bqp", directory + end + local);
    return {name, data, holdsOnly(data.size(), 1000)};
  }

  IOPackTuning saved_;
};

// Each shape read each way: the one message (none for an intact entry), every byte delivered the
// entry's own at its position, everything the entry holds delivered by a straight read, and whole
// reads of damaged entries failing.
TEST_F(PackDamageTest, EveryDamageIsSaidOnceAndOnlyTheEntrysBytesAreHandedOut) {
  const std::vector<Shape> shapes = writeShapes();
  testing::internal::CaptureStdout();
  io_->initialize("media");
  testing::internal::GetCapturedStdout();
  for (const Shape& shape : shapes) {
    const bool damaged = !shape.reason.empty();
    for (const Way& way : kWays) {
      SCOPED_TRACE(shape.name + ", " + way.name);
      testing::internal::CaptureStdout();
      const Delivered got = way.read(*io_, shape.name.c_str());
      const std::string out = testing::internal::GetCapturedStdout();
      if (damaged) {
        EXPECT_EQ(out, "WARNING: '" + shape.name + "' " + shape.reason + ": the pack is damaged\n");
      } else {
        EXPECT_EQ(out, "");
      }
      for (const auto& [at, bytes] : got.pieces) {
        ASSERT_LE(at + bytes.size(), shape.bytes.size()) << "bytes past the entry's own at " << at;
        EXPECT_TRUE(bytes == shape.bytes.substr(size_t(at), bytes.size())) << "other bytes at " << at;
      }
      if (std::string(way.name) == "straight") {
        EXPECT_EQ(got.total(), shape.bytes.size()) << "a straight read delivers all the entry holds";
      }
      if (std::string(way.name).rfind("loaded", 0) == 0 ||
          std::string(way.name).rfind("read whole", 0) == 0) {
        EXPECT_EQ(got.whole, !damaged);
      }
    }
    EXPECT_EQ(io_->findFreeSlot(), 1) << shape.name << ": every file closed";
  }
  // Opened and closed unread, as the engine probes a file's size, an entry says nothing: an empty
  // one is at its end, but not read.
  for (const char* name : {"emptycrc.txt", "emptycrc.bin", "badcrc.txt", "early.bin"}) {
    testing::internal::CaptureStdout();
    IOFileHandle file = 0;
    EXPECT_GE(io_->openFileRead(name, &file), 0) << name;
    io_->closeFile(file);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << name;
  }
}

// Before the fix a stored entry was checked only when read in order; now a reader that skips
// bytes still has them summed when it reads the end, and one that never reaches the end pays for
// no reading of what it skipped.
TEST_F(PackDamageTest, AStoredEntryIsCheckedWhenItsEndIsReadWhateverWasSkipped) {
  const std::string plain = content();
  ASSERT_TRUE(writeZip(tree_.str("media/s.bqp"), {{"bad.txt", plain, 0, true, plain.size(), crcOf(plain) ^ 1},
                                                  {"good.txt", plain, 0}}));
  testing::internal::CaptureStdout();
  io_->initialize("media");
  testing::internal::GetCapturedStdout();
  for (const char* name : {"bad.txt", "good.txt"}) {
    SCOPED_TRACE(name);
    const bool bad = std::string(name) == "bad.txt";
    IOFileHandle file = 0;
    ASSERT_EQ(io_->openFileRead(name, &file), int(plain.size()));
    testing::internal::CaptureStdout();
    // Skips about everything, back and forth, reading pieces that never reach the end.
    char piece[100];
    for (int target : {100000, 5, 150000, 60000}) {
      ASSERT_EQ(io_->seek(file, target, 0), 1);
      ASSERT_EQ(io_->read(piece, sizeof(piece), file), int(sizeof(piece)));
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the end is not reached yet";
    testing::internal::CaptureStdout();
    ASSERT_EQ(io_->seek(file, -10, 2), 1);
    ASSERT_EQ(io_->read(piece, sizeof(piece), file), 10);
    ASSERT_EQ(io_->read(piece, sizeof(piece), file), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, bad ? "WARNING: 'bad.txt' failed its checksum: the pack is damaged\n" : "");
    io_->closeFile(file);
  }
}

// The engine started as it starts (command system, console variables, file system): its own
// configuration loader meets a damaged entry, says it once and refuses it, and a streamed reader
// (as sounds read: a private reader, seeks) hears of a checksum that fails after a seek skipped
// bytes.
TEST(PackDamageEngineTest, TheStartedEngineSaysDamageOnceAndLoadsNothingOfIt) {
  TempTree tree("packdamage");
  WorkingDirectory cwd(tree.path());
  const std::string fine = "// nothing to run\n";
  std::string cfg;
  for (int i = 0; cfg.size() < 20000; i++) {
    cfg += "// line " + std::to_string(i) + " of a configuration that is long enough\n";
  }
  ASSERT_TRUE(writeZip(
      tree.str("media/engine.bqp"),
      {{"fine.cfg", fine},
       {"early.cfg", rawDeflate(cfg.substr(0, cfg.size() - 19)), Z_DEFLATED, true, cfg.size(), crcOf(cfg)},
       {"badcrc.cfg", cfg, 0, true, cfg.size(), crcOf(cfg) ^ 1}}));
  CommonManager* common = getCommonManager();
  testing::internal::CaptureStdout();
  const bool started = common->init(nullptr, nullptr, kInitConVars | kInitCommands | kInitFileSystem);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(started);
  std::string printed;
  g_cmdSystem->setOutput([](void* user, const char* text) { *static_cast<std::string*>(user) += text; },
                         &printed);

  g_cmdSystem->executeText("loadcfg early.cfg");
  EXPECT_EQ(countOf(printed, "the pack is damaged"), 1u) << printed;
  EXPECT_NE(printed.find("WARNING: 'early.cfg' " + holdsOnly(cfg.size() - 19, cfg.size()) +
                         ": the pack is damaged\n"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("ERROR: loadcfg: \"early.cfg\" exists but cannot be read"), std::string::npos)
      << printed;

  printed.clear();
  EXPECT_EQ(g_ioSystem->loadFile("badcrc.cfg"), nullptr);
  EXPECT_EQ(printed, "WARNING: 'badcrc.cfg' failed its checksum: the pack is damaged\n");

  printed.clear();
  IOFileHandle file = 0;
  ASSERT_EQ(g_ioSystem->openFileRead("badcrc.cfg", &file, true), int(cfg.size()));
  ASSERT_EQ(g_ioSystem->seek(file, 1, 0), 1);
  std::string rest(cfg.size(), '\0');
  EXPECT_EQ(g_ioSystem->read(rest.data(), int(rest.size()), file), int(cfg.size()) - 1);
  EXPECT_TRUE(rest.compare(0, cfg.size() - 1, cfg, 1) == 0);
  EXPECT_EQ(g_ioSystem->read(rest.data(), 1, file), 0);
  g_ioSystem->closeFile(file);
  EXPECT_EQ(printed, "WARNING: 'badcrc.cfg' failed its checksum: the pack is damaged\n");

  printed.clear();
  g_cmdSystem->executeText("loadcfg fine.cfg");
  EXPECT_EQ(printed, "Config file fine.cfg loaded.\n");
  g_cmdSystem->setOutput(nullptr, nullptr);
  destroyCommonManager();
}

}  // namespace
