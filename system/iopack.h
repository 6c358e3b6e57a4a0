// IOPack: one opened ".bqp" zip pack, its central directory kept as a hash of
// lower-case entry names so lookups never touch the disk, the minizip readers
// and writer the file system uses for pack entries, and IOPackFile, one open
// entry whose data is read and inflated here so that it seeks in both directions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/fs.h"

struct IOPackEntry {
  const char* name;   // lower case, separators as stored
  uint64_t offset;    // position of the entry's central-directory record (unzGetOffset64)
  IOPackEntry* next;  // next entry of the same bucket
};

// Bounded reader state of one open pack entry (an unzFile underneath).
using IOPackReader = void*;

// How an open deflated entry keeps its seeks short. A seek back resumes inflating from the last
// restart point a ring's length before the target (a snapshot of the inflater, about 40 KiB, taken
// every restartSpan bytes of output), or copies from the ring of the last ringSize bytes of output
// when it holds the target. So a seek back of d bytes inflates nothing when the ring holds the
// target (d <= ringSize once a ring's length has been read or sought) and less than restartSpan +
// ringSize otherwise, under 5 d with the defaults; a seek forward inflates at most its distance.
// At most maxRestartPoints are kept: when full, every other one is dropped and the span doubles.
// Process-wide, taken by each entry when it opens; tests and the fuzz harness shrink it to reach
// restart points in small entries.
struct IOPackTuning {
  int64_t restartSpan = int64_t(1) << 20;
  int maxRestartPoints = 256;
  int ringSize = 256 << 10;
};

// One open pack entry. minizip only locates it; its data is read with positioned reads (stored
// entries seek directly) and inflated with zlib. Restart points are kept from the first byte on,
// so even the first seek back is short; the ring is made only once the file seeks, so a file read
// straight through pays no copy. The reader it was opened through must outlive it.
class IOPackFile {
 public:
  // Opens the entry through `reader`; null (with a warning naming `name`) when it cannot be read.
  static IOPackFile* open(IOPackReader reader, const IOPackEntry* entry, const char* name);
  // Frees the file; false when it was read to its end and failed its CRC check.
  static bool close(IOPackFile* file);

  int length() const;
  int position() const;
  // Bytes read from the position (short only where the entry's data ends), 0 at its end, or a
  // negative minizip error (the position then stays where it was).
  int read(void* buffer, int length);
  // Moves to target (clamped to 0..length); false when the data up to it cannot be read, and the
  // position is then where the readable data ended.
  bool seek(int64_t target);

  int restartPointCount() const;
  bool hasRing() const;

 protected:
  IOPackFile() = default;
  ~IOPackFile() = default;
};

class IOPack {
 public:
  static constexpr int kMaxHashSize = 2048;
  static constexpr int kMaxNameLength = 255;

  ~IOPack();
  IOPack(const IOPack&) = delete;
  IOPack& operator=(const IOPack&) = delete;

  // Opens the pack and indexes its central directory; null (with a warning)
  // when it is no readable zip archive or memory runs out.
  static IOPack* load(const char* osPath, const char* fileName);

  // The entry whose name compares equal (compareFileNames), later entries of
  // the pack first; null when absent.
  const IOPackEntry* find(const char* name) const;

  // A reader of its own over the same pack file; null when the file cannot be
  // opened again. Release it with closeReader.
  IOPackReader reopen() const;
  static void closeReader(IOPackReader reader);

  // The reader's own current entry, an IOPackFile it holds: opens it (the entry's uncompressed
  // length, or -1 with a warning naming `name`), reads it forward (bytes, or a negative minizip
  // error) and closes it (false when a fully read entry failed its CRC check).
  static int openEntry(IOPackReader reader, const IOPackEntry* entry, const char* name);
  static int readEntry(IOPackReader reader, void* buffer, int length);
  static bool closeEntry(IOPackReader reader);

  // Bytes inflated for pack entries since the process started, so tests and benchmarks count
  // the work of reads and seeks in bytes rather than time.
  static uint64_t bytesInflated();
  static const IOPackTuning& tuning();
  static void setTuning(const IOPackTuning& tuning);

  // Appends an entry (deflate level 9) to the pack at osPath, creating it when
  // no file of that path opens; 0 on success, -1 on failure.
  static int writeEntry(const char* osPath, const char* entryName, const void* data, int length);

  // The bucket of a name: over the characters before its first ".".
  static int hashFileName(const char* name, int hashSize);
  // The smallest power of two greater than count, at most kMaxHashSize.
  static int hashSizeFor(int count);

  const char* osPath() const { return osPath_; }
  const char* packName() const { return packName_; }
  const char* gameDir() const { return gameDir_; }
  void setGameDir(const char* gameDir);
  IOPackReader sharedReader() const { return shared_; }
  int entryCount() const { return entryCount_; }
  int hashSize() const { return hashSize_; }
  const IOPackEntry& entry(int index) const { return entries_[index]; }

 private:
  IOPack() = default;

  char osPath_[kFsMaxPath] = {};
  char packName_[256] = {};
  char gameDir_[256] = {};
  IOPackReader shared_ = nullptr;
  int entryCount_ = 0;  // entries indexed (names that fit; corrupt tails are cut off)
  int hashSize_ = 0;
  IOPackEntry** buckets_ = nullptr;
  IOPackEntry* entries_ = nullptr;  // entryCount_ records, then the names
};

// Prints through the command system (standard output without one).
void ioPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
