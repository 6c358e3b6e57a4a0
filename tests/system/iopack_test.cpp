// Zip packs: indexing, lookups, private readers, damaged and hostile packs,
// and packs written by the engine, checked by the zip tools.

#include "system/iopack.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io_test_tree.h"
#include "system/convarmanager.h"
#include "system/iomanager.h"

using iotest::crcOf;
using iotest::put16;
using iotest::put32;
using iotest::put64;
using iotest::rawDeflate;
using iotest::TempTree;
using iotest::writeZip;
using iotest::ZipEntry;

namespace {

// Runs a command and returns its standard output.
std::string run(const std::string& command) {
  std::string out;
  // A command that cannot be started gives an empty string, the same as one that prints nothing,
  // and make() below reads empty output of command -v as a missing tool. Output is read in
  // 4096-byte pieces until fread returns 0; the exit status from pclose is not looked at.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
      out.append(buffer, got);
    }
    pclose(pipe);
  }
  return out;
}

size_t countOf(const std::string& text, const std::string& needle) {
  size_t count = 0;
  // Matches may overlap, because each search restarts one past the last match, so "aa" is counted
  // twice in "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    count++;
  }
  return count;
}

std::vector<ZipEntry> numberedEntries(int count) {
  std::vector<ZipEntry> entries;
  for (int i = 0; i < count; i++) {
    // Each entry is stored (method 0) and holds its own index as text, so both a found entry's
    // name and its contents say which one it is.
    entries.push_back({"dir/file" + std::to_string(i) + ".txt", std::to_string(i), 0});
  }
  return entries;
}

class IOPackTest : public iotest::IOTreeTest {
 protected:
  // Standard output is captured across initialize, so startup warnings come back for the test to
  // search instead of being printed.
  std::string init() {
    testing::internal::CaptureStdout();
    io_->initialize("media");
    return testing::internal::GetCapturedStdout();
  }

  std::string readAll(const char* name) {
    IOData data;
    // A failed read returns "<unreadable>", which no entry in these tests holds, so a failed read
    // and an empty entry ("") stay apart.
    if (!io_->readFile(name, &data)) {
      return "<unreadable>";
    }
    return std::string(data.buffer, static_cast<size_t>(data.length));
  }
};

TEST_F(IOPackTest, HashSizeFollowsTheEntryCount) {
  struct Case {
    int entries;
    int buckets;
  } cases[] = {{0, 1}, {1, 2}, {3, 4}, {1023, 1024}, {1024, 2048}, {5000, 2048}};
  // The table gives the rule: the smallest power of two above the count, capped at 2048. So 1023
  // entries take 1024 buckets, 1024 take 2048, and 5000 also stay at 2048, with several entries to
  // a bucket.
  for (const Case& c : cases) {
    EXPECT_EQ(IOPack::hashSizeFor(c.entries), c.buckets) << c.entries;
  }
  // These counts sit on both sides of the 1024 step and at the cap. A loaded pack must use the
  // same size and still find entries at the start, middle and end of its directory.
  for (int count : {1023, 1024, 5000}) {
    const std::string path = tree_.str("h" + std::to_string(count) + ".bqp");
    ASSERT_TRUE(writeZip(path, numberedEntries(count)));
    IOPack* pack = IOPack::load(path.c_str(), "h.bqp");
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(pack->entryCount(), count);
    EXPECT_EQ(pack->hashSize(), IOPack::hashSizeFor(count));
    // The pack name is the file name given to load, without its extension.
    EXPECT_STREQ(pack->packName(), "h");
    for (int i : {0, count / 2, count - 1}) {
      // The lookup name differs from the stored one in case, separator kind and extension case,
      // yet it finds the entry, and the stored name comes back as written.
      const std::string name = "DIR\\File" + std::to_string(i) + ".TXT";
      const IOPackEntry* entry = pack->find(name.c_str());
      ASSERT_NE(entry, nullptr) << name;
      EXPECT_EQ(std::string(entry->name), "dir/file" + std::to_string(i) + ".txt");
    }
    // A name that only shares the prefix of the stored names does not match.
    EXPECT_EQ(pack->find("dir/file.txt"), nullptr);
    delete pack;
  }
}

TEST_F(IOPackTest, HashIgnoresExtensionCaseAndSeparatorKind) {
  // The extension is left out of the hash, so names that differ only there share a bucket.
  EXPECT_EQ(IOPack::hashFileName("a.tga", 2048), IOPack::hashFileName("a.jpg", 2048));
  EXPECT_EQ(IOPack::hashFileName("Textures\\Wall.TGA", 2048),
            IOPack::hashFileName("textures/wall.tga", 2048));
  // A colon hashes like a slash.
  EXPECT_EQ(IOPack::hashFileName("a:b", 64), IOPack::hashFileName("a/b", 64));
  // h = 'a' * 119 = 11543; 11543 ^ (11543 >> 10) ^ (11543 >> 20) = 11543 ^ 11 = 11548.
  EXPECT_EQ(IOPack::hashFileName("a", 1 << 16), 11548);
  // Whatever the table size, even 1, the result stays below it, here for a name with no dot.
  for (int size : {1, 2, 1024, 2048}) {
    EXPECT_LT(IOPack::hashFileName("some/long/name/without/dots", size), size);
  }
}

TEST_F(IOPackTest, EntriesAreFoundWithoutCaseAndWithEitherSlash) {
  // Four entries test the lookup rules: a mixed-case name with backslashes, a name given twice,
  // and a name with a parent step.
  ASSERT_TRUE(writeZip(tree_.str("media/p.bqp"), {{"Textures\\Wall.TGA", "wall"},
                                                  {"dup.txt", "first"},
                                                  {"dup.txt", "second"},
                                                  {"evil/../escape.txt", "no"}}));
  init();
  for (const char* name :
       {"textures/wall.tga", "TEXTURES/wall.tga", "textures\\WALL.tga", "/Textures/Wall.tga"}) {
    EXPECT_EQ(readAll(name), "wall") << name;
    EXPECT_TRUE(io_->fileExists(name)) << name;
  }
  EXPECT_EQ(readAll("dup.txt"), "second");  // later entries of a pack first
  // A name holding .. is served neither by a read nor by the existence check.
  EXPECT_EQ(readAll("evil/../escape.txt"), "<unreadable>");
  EXPECT_FALSE(io_->fileExists("evil/../escape.txt"));
}

TEST_F(IOPackTest, PrivateAndSharedReadersInterleave) {
  const std::string a = iotest::noise(50000, 1);
  const std::string b = iotest::noise(50000, 2);
  ASSERT_TRUE(writeZip(tree_.str("media/p.bqp"), {{"a.bin", a}, {"b.bin", b}}));
  init();
  // The first round puts a.bin on a private reader and the second puts both entries on the shared
  // reader. The 777-byte chunks do not divide 50000, so the two positions stay out of step.
  // Seventy rounds ask for 54390 bytes, more than either entry holds, so the last reads come back
  // short and then return 0.
  for (bool privateFirst : {true, false}) {
    IOFileHandle fa = 0;
    IOFileHandle fb = 0;
    ASSERT_EQ(io_->openFileRead("a.bin", &fa, privateFirst), 50000);
    ASSERT_EQ(io_->openFileRead("b.bin", &fb), 50000);
    std::string gotA;
    std::string gotB;
    char chunk[777];
    for (int round = 0; round < 70; round++) {
      int n = io_->read(chunk, sizeof(chunk), fa);
      gotA.append(chunk, static_cast<size_t>(n));
      n = io_->read(chunk, sizeof(chunk), fb);
      gotB.append(chunk, static_cast<size_t>(n));
    }
    EXPECT_EQ(gotA, a) << privateFirst;
    EXPECT_EQ(gotB, b) << privateFirst;
    io_->closeFile(fa);
    io_->closeFile(fb);
  }
  // A free slot of 1 after both closes shows the slots taken by the two handles were given back.
  EXPECT_EQ(io_->findFreeSlot(), 1);
}

TEST_F(IOPackTest, PrivateReaderFailsWhenThePackIsGone) {
  ASSERT_TRUE(writeZip(tree_.str("media/p.bqp"), {{"a.txt", "a"}}));
  init();
  // The pack is deleted after indexing, so a private reader, which has to open the file again,
  // fails with -1 and leaves the handle at 0.
  std::filesystem::remove(tree_.path() / "media/p.bqp");
  IOFileHandle file = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(io_->openFileRead("a.txt", &file, true), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(file, 0u);
  EXPECT_NE(out.find("cannot be opened again"), std::string::npos) << out;
  EXPECT_EQ(readAll("a.txt"), "a");  // the shared reader still holds the file
}

TEST_F(IOPackTest, DamagedPacksAreSkippedAndTheOthersLoad) {
  ASSERT_TRUE(writeZip(tree_.str("good.zip"), {{"one.txt", std::string(3000, 'o')}, {"two.txt", "two"}}));
  const std::string good = tree_.read("good.zip");
  tree_.write("media/0good.bqp", good);
  // Five broken packs: cut in half, not a zip, empty, a damaged directory record, and an end
  // record that lies about its entry count.
  tree_.write("media/truncated.bqp", good.substr(0, good.size() / 2));
  tree_.write("media/text.bqp", "this is no zip archive at all");
  tree_.write("media/empty.bqp", "");
  // A central directory whose second record is overwritten.
  std::string damaged = good;
  // PK\x01\x02 is the zip central directory record signature. Overwriting the byte after P spoils
  // the second record's signature.
  const size_t first = damaged.find("PK\x01\x02");
  const size_t second = damaged.find("PK\x01\x02", first + 1);
  ASSERT_NE(second, std::string::npos);
  damaged[second + 1] = 'X';
  tree_.write("media/directory.bqp", damaged);
  // An end record that claims more entries than the directory holds.
  std::string lying = good;
  // rfind finds the end-of-central-directory record, whose two entry counts sit at offsets 8 and
  // 10.
  const size_t end = lying.rfind("PK\x05\x06");
  lying[end + 8] = 9;   // entries on this disk
  lying[end + 10] = 9;  // entries in total
  tree_.write("media/lying.bqp", lying);

  const std::string out = init();
  for (const char* pack : {"truncated.bqp", "text.bqp", "empty.bqp", "directory.bqp", "lying.bqp"}) {
    EXPECT_NE(out.find(std::string("WARNING: skipping pack '") + tree_.str("media/") + pack),
              std::string::npos)
        << pack << "\n"
        << out;
  }
  // There are exactly five warnings, so the good pack loads without any.
  EXPECT_EQ(countOf(out, "WARNING: skipping pack"), 5u) << out;
  // The two search paths are the media folder and the one good pack, and only that pack's two
  // entries are indexed.
  EXPECT_EQ(io_->searchPathCount(), 2);
  EXPECT_EQ(io_->packEntryTotal(), 2);
  EXPECT_EQ(readAll("two.txt"), "two");
  EXPECT_EQ(readAll("one.txt"), std::string(3000, 'o'));
}

TEST_F(IOPackTest, DamagedEntriesFailTheirReadWithAMessage) {
  const std::string plain = "0123456789abcdef";
  std::vector<ZipEntry> entries = {
      {"garbage.txt", "\xff\xfe\xfd\xfc this is not deflate data", Z_DEFLATED, true, 100, 0x12345678},
      {"badcrc.txt", plain, 0, true, plain.size(), iotest::crcOf(plain) ^ 1},
      {"short.txt", plain, 0, true, 1000, iotest::crcOf(plain)},
      {"huge.bin", plain, 0, true, 3000000000ull, 0},
      {std::string(300, 'n'), "long name", 0},
      {"fine.txt", plain, 0, true, plain.size(), iotest::crcOf(plain)},
      {"local.txt", "local header damaged"},
      {"bzip.txt", "not really bzip2", 0, true, 16, 0},  // method patched to bzip2 below
      {"secret.txt", "encrypted", Z_DEFLATED, false, 0, 0, "password"},
  };
  ASSERT_TRUE(writeZip(tree_.str("media/p.bqp"), entries));
  std::string bytes = tree_.read("media/p.bqp");
  const size_t local = bytes.find("local.txt");  // the name in its local header comes first
  ASSERT_NE(local, std::string::npos);
  // A local header is 30 bytes long and the name follows it, so the name's position minus 30 is
  // the header's start; byte 1 of its signature is overwritten.
  bytes[local - 30 + 1] = 'X';  // local header signature
  const size_t bzipLocal = bytes.find("bzip.txt");
  const size_t bzipCentral = bytes.find("bzip.txt", bzipLocal + 1);
  ASSERT_NE(bzipCentral, std::string::npos);
  // The compression method sits at offset 8 of a local header and offset 10 of a 46-byte central
  // record. Method 12 is bzip2 in the zip format, and both headers are patched so they agree.
  bytes[bzipLocal - 30 + 8] = 12;
  bytes[bzipCentral - 46 + 10] = 12;
  tree_.write("media/p.bqp", bytes);

  const std::string startup = init();
  // The 300-character name is dropped during indexing and only counted in a startup note.
  EXPECT_NE(startup.find("1 entries with names longer than 255 characters left out"), std::string::npos)
      << startup;
  EXPECT_EQ(readAll("fine.txt"), plain);

  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"garbage.txt", "'garbage.txt' holds damaged compressed data: the pack is damaged"},
      {"badcrc.txt", "'badcrc.txt' failed its checksum: the pack is damaged"},
      {"short.txt", "'short.txt' holds only 16 of its 1000 bytes: the pack is damaged"},
      {"huge.bin", "3000000000 bytes is too large"},
      {"local.txt", "damaged pack entry"},
  };
  // Each damaged entry must fail in loadFile with its own message, and readFileToBuffer must
  // return 0 for it.
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    IOData* data = io_->loadFile(c.name);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(data, nullptr) << c.name;
    io_->freeFile(data);
    EXPECT_NE(out.find(c.message), std::string::npos) << c.name << ": " << out;
    // The buffer starts out non-empty, so the check below shows that a failed read emptied it.
    // short.txt is left out of that check because its 16 stored bytes are intact and only its
    // claimed size is wrong.
    char buffer[64] = "untouched";
    testing::internal::CaptureStdout();
    EXPECT_EQ(io_->readFileToBuffer(c.name, buffer, sizeof(buffer)), 0) << c.name;
    testing::internal::GetCapturedStdout();
    if (std::string(c.name) != "short.txt") {
      EXPECT_STREQ(buffer, "") << c.name;
    }
  }
  IOFileHandle file = 0;
  testing::internal::CaptureStdout();
  // A size of 3000000000 does not fit the int that openFileRead returns, so the open is refused
  // with -1 and no slot stays taken.
  EXPECT_EQ(io_->openFileRead("huge.bin", &file), -1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(file, 0u);
  EXPECT_EQ(io_->findFreeSlot(), 1);
}

// Random damage anywhere in a pack must give a message or wrong bytes, never
// a crash, a hang or a read outside a buffer (the sanitizers watch).
TEST_F(IOPackTest, RandomlyDamagedPacksNeverCrash) {
  std::vector<ZipEntry> entries = {{"a.txt", std::string(5000, 'a')},
                                   {"dir/b.bin", iotest::noise(3000, 5)},
                                   {"stored.txt", "stored text", 0},
                                   {"c/d/e.txt", "deep"}};
  ASSERT_TRUE(writeZip(tree_.str("good.zip"), entries));
  const std::string good = tree_.read("good.zip");
  const std::string path = tree_.str("mutant.bqp");
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    // The low 8 bits of the linear congruential state repeat over short periods, so they are
    // shifted off.
    return seed >> 8;
  };
  int loaded = 0;
  testing::internal::CaptureStdout();
  for (int round = 0; round < 400; round++) {
    std::string bytes = good;
    // Every fourth round cuts the pack at a random length; the other rounds overwrite one to four
    // random bytes.
    if (round % 4 == 3) {
      bytes.resize(next() % bytes.size());
    } else {
      const int flips = 1 + static_cast<int>(next() % 4);
      for (int i = 0; i < flips; i++) {
        bytes[next() % bytes.size()] = static_cast<char>(next());
      }
    }
    tree_.write("mutant.bqp", bytes);
    IOPack* pack = IOPack::load(path.c_str(), "mutant.bqp");
    if (!pack) {
      continue;
    }
    loaded++;
    for (int e = 0; e < pack->entryCount(); e++) {
      // Entries that fail to open are skipped. The others are read asking for one byte more than
      // their length, so a read that returned more than the entry holds would show.
      const int length = IOPack::openEntry(pack->sharedReader(), &pack->entry(e), pack->entry(e).name);
      if (length < 0) {
        continue;
      }
      std::string data(static_cast<size_t>(length) + 1, '\0');
      const int got = IOPack::readEntry(pack->sharedReader(), data.data(), length + 1);
      EXPECT_LE(got, length);
      IOPack::closeEntry(pack->sharedReader());
    }
    delete pack;
  }
  testing::internal::GetCapturedStdout();
  EXPECT_GT(loaded, 0);  // some damage leaves the directory readable, so reads were tried
}

TEST_F(IOPackTest, AtMostTheFirstThousandTwentyFourPacksAreUsed) {
  // Pack names are zero-padded to four digits so that name order is number order. The 1023 read
  // below shows the first 1024 are used and the last of them wins.
  for (int i = 0; i < 1030; i++) {
    char name[32];
    snprintf(name, sizeof(name), "media/p%04d.bqp", i);
    ASSERT_TRUE(writeZip(tree_.str(name), {{"which.txt", std::to_string(i), 0}}));
  }
  const std::string out = init();
  EXPECT_NE(out.find("WARNING: only the first 1024 of 1030 packs"), std::string::npos) << out.substr(0, 300);
  EXPECT_EQ(io_->packEntryTotal(), 1024);
  // The 1025 search paths are the media folder plus the 1024 packs that are used.
  EXPECT_EQ(io_->searchPathCount(), 1025);
  EXPECT_EQ(readAll("which.txt"), "1023");
}

TEST_F(IOPackTest, WrittenPacksAreZipArchivesWithTheEntryComment) {
  std::filesystem::create_directories(tree_.path() / "media");
  init();
  const std::string pack = tree_.str("media/written.bqp");
  const std::string text(5000, 'q');
  // writeToPack returns 0 on success. The second and third calls append to the pack the first one
  // made, the third with a null buffer of length 0.
  EXPECT_EQ(io_->writeToPack(pack.c_str(), "maps/first.txt", text.data(), static_cast<int>(text.size())), 0);
  EXPECT_EQ(io_->writeToPack(pack.c_str(), "second.txt", "2", 1), 0);  // appended
  EXPECT_EQ(io_->writeToPack(pack.c_str(), "empty.txt", nullptr, 0), 0);

  // The zip tools check the result: unzip lists three files, zipinfo must find the entry comment,
  // deflate and maximum compression on each of the three entries, and unzip -t tests every
  // checksum.
  const std::string listing = run("unzip -l '" + pack + "' 2>&1");
  EXPECT_NE(listing.find("maps/first.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("second.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("3 files"), std::string::npos) << listing;
  const std::string info = run("zipinfo -v '" + pack + "' 2>&1");
  EXPECT_EQ(countOf(info, "created by Quillmere"), 3u) << info;
  EXPECT_EQ(countOf(info, "compression method:                             deflated"), 3u) << info;
  EXPECT_EQ(countOf(info, "compression sub-type (deflation):               maximum"), 3u) << info;
  EXPECT_NE(run("unzip -t '" + pack + "' 2>&1").find("No errors detected"), std::string::npos);

  // Read back through the engine after a restart.
  io_->shutdown();
  init();
  EXPECT_TRUE(readAll("maps/first.txt") == text);
  EXPECT_EQ(readAll("second.txt"), "2");
  EXPECT_EQ(readAll("empty.txt"), "");
}

TEST_F(IOPackTest, WritingIntoASearchedPackIndexesItAgain) {
  const std::string old = iotest::noise(100000, 3);
  ASSERT_TRUE(writeZip(tree_.str("media/live.bqp"), {{"old.bin", old}}));
  init();
  IOFileHandle open = 0;
  ASSERT_EQ(io_->openFileRead("old.bin", &open), 100000);
  char head[1000];
  ASSERT_EQ(io_->read(head, sizeof(head), open), 1000);

  // The append overwrites the old central directory behind the open entry.
  EXPECT_EQ(io_->writeToPack(tree_.str("media/live.bqp").c_str(), "new.txt", "fresh", 5), 0);
  EXPECT_EQ(readAll("new.txt"), "fresh");
  // After the write, the pack is indexed again with both entries, and each reads back.
  EXPECT_TRUE(readAll("old.bin") == old);
  EXPECT_EQ(io_->packEntryTotal(), 2);
  std::string rest(99000, '\0');
  // The handle opened before the write reads its remaining 99000 bytes as if nothing had changed.
  EXPECT_EQ(io_->read(rest.data(), 99000, open), 99000);
  EXPECT_TRUE(std::string(head, sizeof(head)) + rest == old);
  io_->closeFile(open);
}

TEST_F(IOPackTest, WritingRefusesWhatWouldDamageOrCannotBeRead) {
  tree_.write("media/loose.cfg", "bind x y");
  tree_.write("notzip.bqp", "precious text");
  init();
  testing::internal::CaptureStdout();
  // A file that is not a zip archive is refused and left as it was. A 256-character entry name and
  // a folder that does not exist are refused as well.
  EXPECT_EQ(io_->writeToPack(tree_.str("notzip.bqp").c_str(), "a.txt", "a", 1), -1);
  EXPECT_EQ(io_->writeToPack(tree_.str("n.bqp").c_str(), std::string(256, 'l').c_str(), "a", 1), -1);
  EXPECT_EQ(io_->writeToPack(tree_.str("no/such/dir/n.bqp").c_str(), "a.txt", "a", 1), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(tree_.read("notzip.bqp"), "precious text");
  EXPECT_NE(out.find("cannot be opened as a zip archive"), std::string::npos) << out;
  // A negative length and a null pack path are also refused.
  EXPECT_EQ(io_->writeToPack(tree_.str("n.bqp").c_str(), "a.txt", "a", -1), -1);
  EXPECT_EQ(io_->writeToPack(nullptr, "a.txt", "a", 1), -1);

  // The loose file is found through the manager, so a name that cannot be found returns -1. The
  // pack then holds one entry under the loose file's name.
  EXPECT_EQ(io_->copyFileToPack(tree_.str("copy.bqp").c_str(), "loose.cfg"), 0);
  EXPECT_EQ(io_->copyFileToPack(tree_.str("copy.bqp").c_str(), "missing.cfg"), -1);
  IOPack* pack = IOPack::load(tree_.str("copy.bqp").c_str(), "copy.bqp");
  ASSERT_NE(pack, nullptr);
  ASSERT_EQ(pack->entryCount(), 1);
  EXPECT_STREQ(pack->entry(0).name, "loose.cfg");
  delete pack;
}

}  // namespace

// minizip walks a damaged extra field four bytes a step and carries on reading past the end of
// the file; those reads must neither crash nor each cost a system call (found by fuzzing: one
// such pack took seconds to index and open). minizip takes the record as it is.
TEST_F(IOPackTest, ExtraFieldRunningPastTheEndOfThePack) {
  ASSERT_TRUE(writeZip(tree_.str("good.zip"), {{"a.txt", "alpha", 0}, {"b.txt", "beta", 0}}));
  std::string bytes = tree_.read("good.zip");
  // rfind gives the last central record. Its extra field length sits at offset 30, so 0xffff makes
  // the record reach past the end of the file.
  const size_t record = bytes.rfind("PK\x01\x02");
  ASSERT_NE(record, std::string::npos);
  bytes[record + 30] = '\xff';  // extra field length of the last record: 65,535
  bytes[record + 31] = '\xff';
  tree_.write("media/extra.bqp", bytes);

  const std::string out = init();
  // No warning is printed, both entries are indexed and both read correctly.
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
  EXPECT_EQ(io_->packEntryTotal(), 2);
  EXPECT_EQ(readAll("a.txt"), "alpha");
  EXPECT_EQ(readAll("b.txt"), "beta");
}

namespace {

// Packs written by other zip tools, made by running the tool on files of ours.
class ForeignPackTest : public IOPackTest {
 protected:
  // Runs `command` inside a fresh folder of the tree holding a.txt and
  // sub/b.txt; false (the test skips outside CI) when the tool is missing.
  bool make(const std::string& tool, const std::string& command) {
    // command -v prints something only when the tool exists, so empty output means it is missing.
    if (run("command -v " + tool).empty()) {
      return false;
    }
    const std::string src = tree_.str("src");
    // Builds src/a.txt and src/sub/b.txt, makes the media folder, and runs the command from src.
    // There ../media is the tree's media folder and entry names are relative to src. The tool's
    // own output is thrown away.
    run("mkdir -p '" + src + "/sub' && printf 'alpha text\\n' > '" + src +
        "/a.txt' && printf 'beta text\\n' > '" + src + "/sub/b.txt' && mkdir -p '" + tree_.str("media") +
        "' && cd '" + src + "' && " + command + " >/dev/null 2>&1");
    return true;
  }
};

// Fails under CI, where the tools are expected, and skips elsewhere. FAIL and GTEST_SKIP return
// from the enclosing function, so the macro belongs directly in a test body.
#define REQUIRE_TOOL(tool, command)              \
  if (!make(tool, command)) {                    \
    if (getenv("CI"))                            \
      FAIL() << tool << " is missing under CI";  \
    GTEST_SKIP() << tool << " is not installed"; \
  }

TEST_F(ForeignPackTest, Zip64FieldsFromInfoZipAreRead) {
  // -fz makes zip write zip64 fields even for these small files.
  REQUIRE_TOOL("zip", "zip -q -fz -r ../media/z64.bqp a.txt sub/b.txt");
  std::string out = init();
  EXPECT_EQ(readAll("a.txt"), "alpha text\n") << out;
  EXPECT_EQ(readAll("sub/b.txt"), "beta text\n");
}

TEST_F(ForeignPackTest, DotSlashNamesFromBsdtarAreFoundWithoutThePrefix) {
  // The archive is made from '.', so names carry a ./ prefix that lookups must do without.
  REQUIRE_TOOL("bsdtar", "bsdtar -cf ../media/bt.bqp --format zip .");
  std::string out = init();
  EXPECT_EQ(readAll("a.txt"), "alpha text\n") << out;
  EXPECT_EQ(readAll("sub/b.txt"), "beta text\n");
  EXPECT_TRUE(io_->fileExists("sub/b.txt"));
}

std::string localHeader(const std::string& name, int method, uint32_t crc, uint32_t compressed,
                        uint32_t uncompressed) {
  std::string h;
  // A 30-byte local header: signature, version 45 (the zip64 level), no flags, zero time and date,
  // sizes, then the name with no extra field.
  put32(h, 0x04034b50);
  put16(h, 45);
  put16(h, 0);
  put16(h, uint32_t(method));
  put32(h, 0);
  put32(h, crc);
  put32(h, compressed);
  put32(h, uncompressed);
  put16(h, uint32_t(name.size()));
  put16(h, 0);
  return h + name;
}

std::string directoryRecord(const std::string& name, int method, uint32_t crc, uint32_t compressed,
                            uint32_t uncompressed, uint32_t local, const std::string& extra) {
  std::string r;
  // A 46-byte central record followed by name and extra. local is the local header offset, and
  // 0xFFFFFFFF there means the real offset is in the zip64 extra field.
  put32(r, 0x02014b50);
  put16(r, 45);
  put16(r, 45);
  put16(r, 0);
  put16(r, uint32_t(method));
  put32(r, 0);
  put32(r, crc);
  put32(r, compressed);
  put32(r, uncompressed);
  put16(r, uint32_t(name.size()));
  put16(r, uint32_t(extra.size()));
  put16(r, 0);
  put16(r, 0);
  put16(r, 0);
  put32(r, 0);
  put32(r, local);
  return r + name + extra;
}

// The end-of-central-directory record of a one-disk pack of `entries` entries.
std::string endRecord(uint32_t entries, uint32_t directorySize, uint32_t directoryOffset) {
  std::string r;
  put32(r, 0x06054b50);
  put16(r, 0);
  put16(r, 0);
  put16(r, entries);
  put16(r, entries);
  put32(r, directorySize);
  put32(r, directoryOffset);
  put16(r, 0);
  return r;
}

// A pack whose second entry, its central directory and its end records lie past 4 GiB, with
// a hole before them: sparse on disk, 4.5 GB long.
TEST_F(IOPackTest, EntriesPast4GiBReadAndSeek) {
  constexpr uint64_t kFarOffset = 4500000000ull;
  struct statvfs fs;
  if (statvfs(tree_.path().c_str(), &fs) != 0 ||
      uint64_t(fs.f_bavail) * fs.f_frsize < kFarOffset + (1u << 30)) {
    GTEST_SKIP() << "not enough free disk for a 4.5 GB pack";
  }
  std::string farData;
  for (int i = 0; farData.size() < 200000; i++) {
    farData += "line " + std::to_string(i) + " of the far entry\n";
  }
  const std::string nearData = "near data";
  const std::string farPacked = rawDeflate(farData);
  const uint32_t nearCrc = crcOf(nearData);
  const uint32_t farCrc = crcOf(farData);

  std::string start =
      localHeader("near.txt", 0, nearCrc, uint32_t(nearData.size()), uint32_t(nearData.size())) + nearData;
  std::string far =
      localHeader("dir/far.txt", Z_DEFLATED, farCrc, uint32_t(farPacked.size()), uint32_t(farData.size())) +
      farPacked;
  std::string extra;
  // A zip64 extended information field: header id 1 with 8 data bytes, holding only the local
  // header offset, because that is the one field of the record set to 0xFFFFFFFF.
  put16(extra, 0x0001);
  put16(extra, 8);
  put64(extra, kFarOffset);
  const std::string directory =
      directoryRecord("near.txt", 0, nearCrc, uint32_t(nearData.size()), uint32_t(nearData.size()), 0, "") +
      directoryRecord("dir/far.txt", Z_DEFLATED, farCrc, uint32_t(farPacked.size()), uint32_t(farData.size()),
                      0xFFFFFFFFu, extra);
  // The far entry begins at kFarOffset, and the directory and end records follow it directly.
  const uint64_t directoryOffset = kFarOffset + far.size();
  const uint64_t end64Offset = directoryOffset + directory.size();
  std::string tail;
  // A zip64 end record. Its size field of 44 counts the bytes after its first 12, and it carries
  // versions, disk numbers, both entry counts, the directory's size and its 64-bit offset.
  put32(tail, 0x06064b50);
  put64(tail, 44);
  put16(tail, 45);
  put16(tail, 45);
  put32(tail, 0);
  put32(tail, 0);
  put64(tail, 2);
  put64(tail, 2);
  put64(tail, directory.size());
  put64(tail, directoryOffset);
  // A zip64 end locator: disk 0, the zip64 record's offset, and one disk in all.
  put32(tail, 0x07064b50);
  put32(tail, 0);
  put64(tail, end64Offset);
  put32(tail, 1);
  // The classic end record comes last, and its directory offset of 0xFFFFFFFF sends readers to the
  // zip64 record.
  tail += endRecord(2, uint32_t(directory.size()), 0xFFFFFFFFu);

  run("mkdir -p '" + tree_.str("media") + "'");
  const std::string path = tree_.str("media/huge.bqp");
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  // Seeking past the end leaves the hole. If any step fails, the partial file is removed and the
  // test skips.
  bool written = fwrite(start.data(), 1, start.size(), file) == start.size() &&
                 fseeko(file, off_t(kFarOffset), SEEK_SET) == 0 &&
                 fwrite(far.data(), 1, far.size(), file) == far.size() &&
                 fwrite(directory.data(), 1, directory.size(), file) == directory.size() &&
                 fwrite(tail.data(), 1, tail.size(), file) == tail.size();
  written = fclose(file) == 0 && written;
  if (!written) {
    remove(path.c_str());
    GTEST_SKIP() << "the disk refused the sparse pack";
  }

  const std::string out = init();
  EXPECT_EQ(readAll("near.txt"), nearData) << out;
  EXPECT_EQ(readAll("dir/far.txt"), farData) << out;
  IOFileHandle in = 0;
  ASSERT_EQ(io_->openFileRead("dir/far.txt", &in), int(farData.size()));
  char got[32] = {};
  // Forward, backward (the entry is opened again) and from the end.
  for (int offset : {150000, 1000, int(farData.size()) - 20}) {
    EXPECT_EQ(io_->seek(in, offset, 0), 1) << offset;
    EXPECT_EQ(io_->read(got, 20, in), 20) << offset;
    EXPECT_EQ(std::string(got, 20), farData.substr(size_t(offset), 20)) << offset;
  }
  io_->closeFile(in);
  destroyIOManager();
  io_ = IOManager::getInstance();
  EXPECT_EQ(remove(path.c_str()), 0);
}

// Zip64 markers whose extra field is missing, too short or points nowhere: a message, no read.
TEST_F(IOPackTest, DamagedZip64RecordsRefuseTheirEntry) {
  const std::string data = "payload";
  const uint32_t crc = crcOf(data);
  // Three extras for a record whose local offset is 0xFFFFFFFF: none at all, a zip64 field of only
  // 4 bytes, and one pointing 1 TiB in, past the end of the file.
  std::string shortField, farField;
  put16(shortField, 0x0001);
  put16(shortField, 4);
  put32(shortField, 0);
  put16(farField, 0x0001);
  put16(farField, 8);
  put64(farField, 1ull << 40);
  const std::string extras[] = {"", shortField, farField};
  for (size_t i = 0; i < 3; i++) {
    const std::string local = localHeader("x.txt", 0, crc, 7, 7) + data;
    const std::string directory = directoryRecord("x.txt", 0, crc, 7, 7, 0xFFFFFFFFu, extras[i]);
    tree_.write("media/z.bqp",
                local + directory + endRecord(1, uint32_t(directory.size()), uint32_t(local.size())));
    // The pack is rewritten each round, so a fresh manager is taken after every round to index it
    // again.
    init();
    testing::internal::CaptureStdout();
    EXPECT_EQ(readAll("x.txt"), "<unreadable>") << i;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARNING: cannot read 'x.txt': damaged zip64 pack record"), std::string::npos) << out;
    destroyIOManager();
    io_ = IOManager::getInstance();
  }
}

// Data in front of the archive (a self-extracting stub) shifts every offset; a zip64 entry, read
// apart from minizip, must shift with it, and a forged record behind the stub must not be read.
TEST_F(IOPackTest, Zip64EntryBehindDataInFrontOfTheArchive) {
  const std::string data = "shifted entry";
  const uint32_t crc = crcOf(data);
  std::string field;
  put16(field, 0x0001);
  put16(field, 8);
  // The zip64 field gives offset 0, counted from the archive's own start. With the stub in front,
  // the local header really lies stub.size() bytes later.
  put64(field, 0);
  const std::string local = localHeader("s.txt", 0, crc, uint32_t(data.size()), uint32_t(data.size())) + data;
  const std::string directory =
      directoryRecord("s.txt", 0, crc, uint32_t(data.size()), uint32_t(data.size()), 0xFFFFFFFFu, field);
  // The end record's directory offset, local.size(), also leaves the stub out, as in an archive
  // the stub was put in front of afterwards.
  const std::string tail = endRecord(1, uint32_t(directory.size()), uint32_t(local.size()));
  // The stub holds a look-alike record where the unshifted offsets would point.
  const std::string stub = directoryRecord("s.txt", 12, crc, 1, 1, 0, "") + std::string(40, 'x');
  tree_.write("media/sfx.bqp", stub + local + directory + tail);
  init();
  EXPECT_EQ(readAll("s.txt"), data);
}

}  // namespace
