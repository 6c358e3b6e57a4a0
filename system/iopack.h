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

// How an open deflated entry keeps its seeks short once it seeks: a file only ever read straight
// through keeps neither restart points nor a ring. From its first seek on, the inflater is
// snapshotted (about 40 KiB) where its output passes a multiple of the span (restartSpan at first),
// and a ring keeps the last ringSize bytes of output. A seek back then inflates nothing when the
// ring holds the target; otherwise it resumes from the last restart point a ring's length before
// the target, inflating less than span + ringSize bytes wherever the file has inflated since it
// first sought. At most maxRestartPoints are kept: when full, those off the doubled span go, so
// the span is restartSpan up to maxRestartPoints x restartSpan of output (256 MiB: a seek back
// costs under 1.25 MiB with the defaults) and stays under 2 x length / maxRestartPoints above
// (length / 128 + 256 KiB: up to 16.25 MiB for an entry of 2 GiB). Output inflated before the
// first seek gets restart points only when it is inflated again, so the first seek back into it
// inflates from the entry's start. A seek forward inflates at most its distance.
// Process-wide, taken by each entry when it opens; tests and the fuzz harness shrink it to reach
// restart points in small entries.
struct IOPackTuning {
  int64_t restartSpan = int64_t(1) << 20;
  int maxRestartPoints = 256;
  int ringSize = 256 << 10;
};

// One open pack entry. minizip only locates it; its data is read with positioned reads (stored
// entries seek directly) and inflated with zlib. The entry's bytes end where the file ends, or
// where the central directory starts when the data starts before it, whatever its records say.
// Damage is said once, naming the entry, when it is found, whatever reads and seeks came before:
// data that ends before the entry's length, a deflate stream that holds more, damaged compressed
// data, a checksum that does not match (checked when the end is reached: by the inflater for a
// deflated entry, by a read of the last byte or at the end for a stored one, which then sums what
// seeks skipped). The reader it was opened through must outlive it.
class IOPackFile {
 public:
  // Opens the entry through `reader`; null (with a warning naming `name`) when it cannot be read.
  static IOPackFile* open(IOPackReader reader, const IOPackEntry* entry, const char* name);
  // Frees the file; false when it was found damaged or could not be read (and said so).
  static bool close(IOPackFile* file);

  int length() const;
  int position() const;
  // Bytes read from the position (short only where the entry's data ends before its length, which
  // is then said), 0 at its end, or a negative minizip error, the reason said once (the position
  // then stays where it was). A read at the end, even of no bytes, checks the entry's end.
  int read(void* buffer, int length);
  // Moves to target (clamped to 0..length); false when the data up to it cannot be read, said
  // once, and the position is then where the readable data ended.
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
  // error) and closes it (false when it was found damaged).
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
