// Reading and writing ".bqp" zip packs: minizip indexes them and locates
// entries; entry data is read and inflated here, with restart points and a ring
// of recent output so seeks in both directions stay short. Packs come from
// anywhere, so every count, size and name read from one is checked before use.

#include "system/iopack.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "system/iomanager.h"

namespace {

char lowerChar(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

uint32_t le16(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
uint32_t le32(const unsigned char* p) {
  return le16(p) | le16(p + 2) << 16;
}
uint64_t le64(const unsigned char* p) {
  return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32;
}

struct PackStream;

// Where an entry's data lies in the pack file, and what its directory record says of it.
struct EntryPlace {
  int method = 0;
  uint64_t dataPosition = 0;
  uint64_t compressed = 0;
  uint64_t uncompressed = 0;
  uint32_t crc = 0;
  // The compressed bytes that lie in the file before its end and, when the data starts before it,
  // the central directory: no byte behind them is ever taken for the entry's.
  uint64_t available = 0;
};

// What an IOPackReader points to: minizip's state over the pack file, and the
// entry IOPack::openEntry opened through it.
struct PackReader {
  unzFile unz = nullptr;
  PackStream* stream = nullptr;  // minizip's, closed by unzClose
  IOPackFile* current = nullptr;
  int64_t directoryStart = -1;  // where minizip reads the first directory record; -1 unknown
};

PackReader* asReader(IOPackReader reader) {
  return static_cast<PackReader*>(reader);
}
unzFile asUnz(IOPackReader reader) {
  return reader ? asReader(reader)->unz : nullptr;
}

std::atomic<uint64_t> g_bytesInflated{0};
IOPackTuning g_tuning;

// A leading "./" (bsdtar archiving ".") names the same file as without it.
const char* withoutDotSlash(const char* name) {
  while (name[0] == '.' && (name[1] == '/' || name[1] == '\\')) {
    name += 2;
  }
  return name;
}

// minizip's I/O layer over positioned reads. The standard-file layer seeks a
// shared stdio stream, which throws its buffer away on nearly every directory
// record and entry header; here seeks are free and small reads come from a
// read-ahead block.
struct PackStream {
  // Small: entries are mostly opened at random, and each open reads its
  // directory record and its local header from different places.
  static constexpr size_t kBlockSize = 4096;
  int descriptor = -1;
  int64_t size = 0;
  int64_t position = 0;
  char* block = nullptr;  // allocated on first use
  int64_t blockStart = 0;
  size_t blockLength = 0;
  bool failed = false;
  // The first absolute seek while `watching`: where minizip reads a directory record, which
  // includes its offset for data in front of the archive.
  bool watching = false;
  int64_t firstSeek = -1;
};

// `opened`, when given, receives the stream, so entry data is read with
// positioned reads of our own over the same descriptor.
voidpf ZCALLBACK packOpen(voidpf opened, const void* filename, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ || !filename) {
    return nullptr;
  }
  const int descriptor = fsOpenDescriptor(static_cast<const char*>(filename));
  if (descriptor < 0) {
    return nullptr;
  }
  PackStream* stream = new (std::nothrow) PackStream;
  if (!stream) {
    fsCloseDescriptor(descriptor);
    return nullptr;
  }
  stream->descriptor = descriptor;
  stream->size = fsDescriptorSize(descriptor);
  if (opened) {
    *static_cast<PackStream**>(opened) = stream;
  }
  return stream;
}

uLong ZCALLBACK packRead(voidpf, voidpf opaque, void* buffer, uLong size) {
  PackStream* stream = static_cast<PackStream*>(opaque);
  char* out = static_cast<char*>(buffer);
  uLong done = 0;
  while (done < size) {
    const int64_t offset = stream->position;
    // minizip reads header fields a byte at a time and carries on past a failed read (a
    // damaged 64 KB extra field is walked four bytes a step): past the end, no system call.
    if (offset >= stream->size) {
      break;
    }
    if (offset >= stream->blockStart &&
        offset < stream->blockStart + static_cast<int64_t>(stream->blockLength)) {
      const size_t available = static_cast<size_t>(stream->blockStart + stream->blockLength - offset);
      const size_t take = available < size - done ? available : static_cast<size_t>(size - done);
      memcpy(out + done, stream->block + (offset - stream->blockStart), take);
      done += take;
      stream->position += static_cast<int64_t>(take);
      continue;
    }
    if (size - done >= PackStream::kBlockSize) {
      const int64_t got = fsReadAt(stream->descriptor, offset, out + done, size - done);
      if (got < 0) {
        stream->failed = true;
        break;
      }
      done += static_cast<uLong>(got);
      stream->position += got;
      break;
    }
    if (!stream->block) {
      stream->block = new (std::nothrow) char[PackStream::kBlockSize];
      if (!stream->block) {
        stream->failed = true;
        break;
      }
    }
    const int64_t got = fsReadAt(stream->descriptor, offset, stream->block, PackStream::kBlockSize);
    if (got <= 0) {
      stream->failed = got < 0;
      stream->blockLength = 0;
      break;
    }
    stream->blockStart = offset;
    stream->blockLength = static_cast<size_t>(got);
  }
  return done;
}

uLong ZCALLBACK packWrite(voidpf, voidpf, const void*, uLong) {
  return 0;
}

ZPOS64_T ZCALLBACK packTell(voidpf, voidpf opaque) {
  return static_cast<ZPOS64_T>(static_cast<PackStream*>(opaque)->position);
}

long ZCALLBACK packSeek(voidpf, voidpf opaque, ZPOS64_T offset, int origin) {
  PackStream* stream = static_cast<PackStream*>(opaque);
  int64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      base = stream->position;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      base = stream->size;
      break;
    default:
      return -1;
  }
  // Offsets come from the archive: refuse what would wrap around.
  if (offset > static_cast<ZPOS64_T>(INT64_MAX - base)) {
    return -1;
  }
  stream->position = base + static_cast<int64_t>(offset);
  if (stream->watching && stream->firstSeek < 0 && origin == ZLIB_FILEFUNC_SEEK_SET) {
    stream->firstSeek = stream->position;
  }
  return 0;
}

int ZCALLBACK packClose(voidpf, voidpf opaque) {
  PackStream* stream = static_cast<PackStream*>(opaque);
  fsCloseDescriptor(stream->descriptor);
  delete[] stream->block;
  delete stream;
  return 0;
}

int ZCALLBACK packError(voidpf, voidpf opaque) {
  return static_cast<PackStream*>(opaque)->failed ? 1 : 0;
}

unzFile openUnz(const char* path, PackStream** stream) {
  zlib_filefunc64_def functions;
  functions.zopen64_file = packOpen;
  functions.zread_file = packRead;
  functions.zwrite_file = packWrite;
  functions.ztell64_file = packTell;
  functions.zseek64_file = packSeek;
  functions.zclose_file = packClose;
  functions.zerror_file = packError;
  functions.opaque = stream;
  return unzOpen2_64(path, &functions);
}

PackReader* wrapReader(const char* path) {
  PackStream* stream = nullptr;
  unzFile unz = openUnz(path, &stream);
  if (!unz) {
    return nullptr;
  }
  PackReader* reader = new (std::nothrow) PackReader;
  if (!reader) {
    unzClose(unz);
    return nullptr;
  }
  reader->unz = unz;
  reader->stream = stream;
  // minizip's open stands at the first record already; going there again shows where it lies.
  stream->watching = true;
  stream->firstSeek = -1;
  unzGoToFirstFile(unz);
  stream->watching = false;
  reader->directoryStart = stream->firstSeek;
  return reader;
}

// Reads up to size bytes at offset of the pack file: the count, short only at its end, or -1.
// What minizip's read-ahead block holds is copied from it: a small entry's data mostly lies in the
// block its local header was read with.
int64_t readAt(PackStream* stream, uint64_t offset, void* buffer, size_t size) {
  if (!stream || offset > uint64_t(INT64_MAX) || size > uint64_t(INT64_MAX) - offset) {
    return -1;
  }
  const int64_t at = int64_t(offset);
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  const int64_t blockEnd = stream->blockStart + int64_t(stream->blockLength);
  if (stream->block && at >= stream->blockStart && at < blockEnd) {
    done = std::min<size_t>(size, size_t(blockEnd - at));
    memcpy(out, stream->block + (at - stream->blockStart), done);
  }
  if (done == size) {
    return int64_t(size);
  }
  const int64_t got = fsReadAt(stream->descriptor, at + int64_t(done), out + done, size - done);
  return got < 0 ? -1 : int64_t(done) + got;
}
bool readExactly(PackStream* stream, uint64_t offset, void* buffer, size_t size) {
  return readAt(stream, offset, buffer, size) == int64_t(size);
}
bool readExactly(PackReader* reader, uint64_t offset, void* buffer, size_t size) {
  return readExactly(reader->stream, offset, buffer, size);
}

enum class Zip64Check { kNotNeeded, kReady, kDamaged };

// Debian's minizip 1.1 never applies the zip64 extra field on 64-bit systems (it compares the
// 32-bit 0xFFFFFFFF marker with an all-ones 64-bit value), so a zip64 entry is located here.
// Parses the entry's central-directory record; when a size or the offset holds
// the zip64 marker, fills `out` from the zip64 extra field and the local header.
Zip64Check prepareZip64(PackReader* reader, uint64_t recordOffset, uint64_t shift, EntryPlace* out) {
  unsigned char record[46];
  if (!readExactly(reader, recordOffset, record, sizeof(record)) || le32(record) != 0x02014b50) {
    return Zip64Check::kDamaged;
  }
  uint64_t compressed = le32(record + 20);
  uint64_t uncompressed = le32(record + 24);
  uint64_t local = le32(record + 42);
  const bool needCompressed = compressed == 0xFFFFFFFFu;
  const bool needUncompressed = uncompressed == 0xFFFFFFFFu;
  const bool needLocal = local == 0xFFFFFFFFu;
  if (!needCompressed && !needUncompressed && !needLocal) {
    return Zip64Check::kNotNeeded;
  }
  const uint32_t nameLength = le16(record + 28);
  const uint32_t extraLength = le16(record + 30);
  unsigned char* extra = new (std::nothrow) unsigned char[extraLength + 1];
  if (!extra || !readExactly(reader, recordOffset + 46 + nameLength, extra, extraLength)) {
    delete[] extra;
    return Zip64Check::kDamaged;
  }
  bool found = false;
  for (uint32_t at = 0; at + 4 <= extraLength && !found;) {
    const uint32_t id = le16(extra + at);
    const uint32_t size = le16(extra + at + 2);
    const unsigned char* field = extra + at + 4;
    if (at + 4 + size > extraLength) {
      break;
    }
    if (id == 0x0001) {
      // Only the values that hold the marker are present, in this order.
      uint32_t used = 0;
      uint64_t* values[] = {needUncompressed ? &uncompressed : nullptr,
                            needCompressed ? &compressed : nullptr, needLocal ? &local : nullptr};
      for (uint64_t* value : values) {
        if (!value) {
          continue;
        }
        if (used + 8 > size) {
          delete[] extra;
          return Zip64Check::kDamaged;
        }
        *value = le64(field + used);
        used += 8;
      }
      found = true;
    }
    at += 4 + size;
  }
  delete[] extra;
  if (!found) {
    return Zip64Check::kDamaged;
  }
  // Offsets in the archive count from its start, after any data in front of it.
  if (local > UINT64_MAX - 30 - shift) {
    return Zip64Check::kDamaged;
  }
  local += shift;
  unsigned char header[30];
  if (!readExactly(reader, local, header, sizeof(header)) || le32(header) != 0x04034b50) {
    return Zip64Check::kDamaged;
  }
  out->method = int(le16(record + 10));
  if (out->method != 0 && out->method != Z_DEFLATED) {
    return Zip64Check::kDamaged;  // the record read here must agree with what was checked
  }
  out->dataPosition = local + 30 + le16(header + 26) + le16(header + 28);
  out->compressed = compressed;
  out->uncompressed = uncompressed;
  out->crc = le32(record + 16);
  const int64_t fileSize = reader->stream->size;
  if (fileSize < 0 || out->dataPosition > uint64_t(fileSize) ||
      compressed > uint64_t(fileSize) - out->dataPosition) {
    return Zip64Check::kDamaged;
  }
  return Zip64Check::kReady;
}

// A snapshot of the inflater (inflateCopy's, so it may stand inside a deflate block: zlib's
// encoder makes blocks of up to 4 MiB of zeros, and the format bounds them not at all), from which
// inflating resumes at `out` bytes of output.
struct RestartPoint {
  int64_t out = 0;
  uint64_t in = 0;             // compressed bytes consumed, counted from the data's start
  uint32_t crc = 0;            // of the output before `out`
  z_stream* stream = nullptr;  // its state points back at it, so it is never moved
};

// What a read gives where the entry's data has ended before its length: the reason was said when
// the end was found.
constexpr int kDataEnded = UNZ_BADZIPFILE;

// Every way an entry turns out damaged is said once, naming it, when it is found: data that ends
// before the entry's length (a deflate stream that ends early, compressed data that runs out,
// stored data cut by the end of the file or the central directory), a deflate stream that holds
// more than the length, damaged compressed data, and a checksum that does not match. The checksum
// is checked when the entry's end is reached: for a deflated entry when the inflater gets there
// (a read or a seek), for a stored one when a read delivers its last byte or is made at the end,
// summing then whatever seeks skipped; an empty entry's by any read of it.
class PackFile : public IOPackFile {
 public:
  // Compressed data is read in minizip's pieces.
  static constexpr size_t kInputSize = 16384;

  PackFile() { memset(&z, 0, sizeof(z)); }
  ~PackFile() {
    if (live) {
      inflateEnd(&z);
    }
    for (int i = 0; i < pointCount; i++) {
      dropPoint(points[i]);
    }
    delete[] points;
    delete[] input;
    delete[] ring;
  }
  PackFile(const PackFile&) = delete;
  PackFile& operator=(const PackFile&) = delete;

  bool deflated() const { return place.method == Z_DEFLATED; }

  // Says what is wrong with the entry, the first time only: what fails after it follows from it.
  void sayDamage(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (!failed) {
      char text[128];
      va_list args;
      va_start(args, format);
      vsnprintf(text, sizeof(text), format, args);
      va_end(args);
      ioPrintf("WARNING: '%s' %s: the pack is damaged\n", name, text);
    }
    failed = true;
  }
  void sayShort(int64_t end) {
    sayDamage("holds only %lld of its %lld bytes", static_cast<long long>(end),
              static_cast<long long>(length));
  }
  void sayFailure(const char* why) {
    if (!failed) {
      ioPrintf("WARNING: cannot read '%s': %s\n", name, why);
    }
    failed = true;
  }

  int64_t storedEnd() const { return std::min<int64_t>(length, int64_t(place.available)); }

  int readStored(unsigned char* out, int want) {
    const int64_t end = storedEnd();
    const int n = int(std::clamp<int64_t>(end - position, 0, want));
    if (n == 0) {
      sayShort(end);
      return kDataEnded;
    }
    if (!readExactly(source, place.dataPosition + uint64_t(position), out, size_t(n))) {
      sayFailure("its pack cannot be read");
      return UNZ_ERRNO;
    }
    // The checksum runs over the bytes read in order from the start; what a seek forward skipped is
    // summed when the end is read.
    if (position <= crcEnd && crcEnd < position + n) {
      const int64_t skip = crcEnd - position;
      crc = uint32_t(crc32(crc, out + skip, uInt(n - skip)));
      crcEnd = position + n;
    }
    position += n;
    if (n < want) {
      sayShort(end);
    } else if (position == length) {
      checkStored();
    }
    return n;
  }

  void checkStored() {
    if (endChecked) {
      return;
    }
    endChecked = true;
    unsigned char buffer[16384];
    while (crcEnd < length) {
      const size_t n = size_t(std::min<int64_t>(int64_t(sizeof(buffer)), length - crcEnd));
      if (!readExactly(source, place.dataPosition + uint64_t(crcEnd), buffer, n)) {
        sayFailure("its pack cannot be read");
        return;
      }
      crc = uint32_t(crc32(crc, buffer, uInt(n)));
      crcEnd += int64_t(n);
    }
    if (crc != place.crc) {
      sayDamage("failed its checksum");
    }
  }

  int read(unsigned char* out, int want) {
    if (position == length && !endChecked) {
      // A read at the end finds it too: a stored entry's after a seek there, an empty entry's.
      if (deflated()) {
        finishEntry();
      } else {
        checkStored();
      }
    }
    want = int(std::min<int64_t>(want, length - position));
    if (want <= 0) {
      return 0;
    }
    if (!deflated()) {
      return readStored(out, want);
    }
    const int64_t start = position;
    if (!live || position < ringStart || position > inflated) {
      const int err = reach(position);
      if (err != Z_OK) {
        return err;
      }
    }
    int done = 0;
    if (position < inflated) {
      done = int(std::min<int64_t>(want, inflated - position));
      copyFromRing(out, position, done);
      position += done;
    }
    if (done < want) {
      const int got = produce(out + done, want - done, false);
      if (got < 0) {
        position = start;
        return got;
      }
      done += got;
      position += got;
    }
    return done > 0 ? done : kDataEnded;
  }

  bool seek(int64_t target) {
    target = std::clamp<int64_t>(target, 0, length);
    if (!deflated()) {
      // The bytes up to the target must be there, as when the seek read its way to it.
      const int64_t end = storedEnd();
      if (target > end) {
        position = end;
        sayShort(end);
        return false;
      }
      position = target;
      return true;
    }
    if (!sought) {
      // A file that seeks once is likely to seek again, back too: from here on it keeps restart
      // points and a ring. One only ever read straight through pays for neither.
      sought = true;
      if (tuning.ringSize > 0) {
        ring = new (std::nothrow) unsigned char[size_t(tuning.ringSize)];
        ringStart = inflated;
      }
    }
    if (target == position) {
      return true;
    }
    const int err = reach(target);
    position = err == Z_OK ? target : std::min(inflated, target);
    return err == Z_OK;
  }

  // Makes the output at `target` the next to read: it is in the ring, or the inflater stands
  // there, having inflated forward from where it stood or from the last restart point that leaves
  // it a full ring behind the target, whichever is nearer. A negative error when the data up to
  // the target cannot be inflated.
  int reach(int64_t target) {
    if (live && target >= ringStart && target <= inflated) {
      return Z_OK;
    }
    const int64_t fillFrom = ring ? std::max<int64_t>(0, target - tuning.ringSize) : target;
    const RestartPoint* point = lastPointAtOrBefore(fillFrom);
    const int64_t pointOut = point ? point->out : 0;
    const bool forward = live && !broken && target > inflated && pointOut <= inflated;
    if (!forward && !resume(point)) {
      sayFailure("out of memory");
      return Z_MEM_ERROR;
    }
    unsigned char scratch[8192];
    while (inflated < target) {
      unsigned char* out = scratch;
      int64_t want = std::min<int64_t>(sizeof(scratch), target - inflated);
      if (ring) {
        const int64_t slot = inflated % tuning.ringSize;
        out = ring + slot;
        want = std::min<int64_t>(tuning.ringSize - slot, target - inflated);
      }
      const int got = produce(out, int(want), ring != nullptr);
      if (got < 0) {
        return got;
      }
      if (got < want) {
        return kDataEnded;
      }
    }
    return Z_OK;
  }

  // Inflates up to `want` bytes of output into out (the ring itself when intoRing), taking restart
  // points on the way. The count, short only where the entry's data ends before its length, or a
  // negative error as minizip gives it.
  int produce(unsigned char* out, int want, bool intoRing) {
    int done = 0;
    while (done < want && !ended) {
      uInt room = uInt(want - done);
      if (keepsPoints()) {
        // Stop at the next multiple of the span, where a restart point belongs.
        const int64_t boundary = (inflated / span + 1) * span;
        if (boundary - inflated < int64_t(room)) {
          room = uInt(boundary - inflated);
        }
      }
      z.next_out = out + done;
      z.avail_out = room;
      int err = Z_OK;
      while (z.avail_out > 0) {
        if (z.avail_in == 0 && inPosition < place.available && loadInput() < 0) {
          err = UNZ_ERRNO;
          break;
        }
        err = inflate(&z, Z_SYNC_FLUSH);
        if (err >= 0 && z.msg) {
          err = Z_DATA_ERROR;
        }
        if (err != Z_OK) {
          break;
        }
      }
      const uInt got = room - z.avail_out;
      account(out + done, got, intoRing);
      done += int(got);
      if (err == Z_STREAM_END) {
        ended = true;
        if (inflated < length) {
          sayShort(inflated);
        }
      } else if (err == Z_BUF_ERROR && z.avail_in == 0 && inPosition >= place.available) {
        ended = true;  // the compressed data ran out (the file's or the directory's start ends it)
        sayShort(inflated);
      } else if (err != Z_OK) {
        broken = true;
        // Once the output is full, inflate reads on into the next block's header when the input
        // holds it, so whether a bad one fails this call would depend on where the input was cut:
        // it fails the next call instead, wherever inflating resumed from.
        if (z.avail_out != 0) {
          if (err == UNZ_ERRNO) {
            sayFailure("its pack cannot be read");
          } else {
            sayDamage("holds damaged compressed data");
          }
          return err;
        }
      } else if (keepsPoints() && inflated % span == 0 && !broken) {
        takePoint();
      }
    }
    if (inflated == length && !endChecked) {
      finishEntry();
    }
    return done;
  }

  // The inflater has given the entry's length: the stream must end there and the output match the
  // checksum. A stream cut right behind the length or broken there still gave every byte, which
  // the checksum then vouches for; one more byte of output is a stream that runs past the length.
  void finishEntry() {
    endChecked = true;
    if (!ended && !broken) {
      unsigned char extra = 0;
      z.next_out = &extra;
      z.avail_out = 1;
      while (z.avail_out > 0) {
        if (z.avail_in == 0 && inPosition < place.available && loadInput() <= 0) {
          break;
        }
        if (inflate(&z, Z_SYNC_FLUSH) != Z_OK || z.msg) {
          break;
        }
      }
      const bool more = z.avail_out == 0;
      z.next_out = nullptr;
      z.avail_out = 0;
      ended = true;  // nothing inflates on from here: the byte taken is not the entry's
      if (more) {
        sayDamage("holds more than its %lld bytes", static_cast<long long>(length));
      }
    }
    if (crc != place.crc) {
      sayDamage("failed its checksum");
    }
  }

  void account(const unsigned char* out, uInt count, bool intoRing) {
    inflated += count;
    g_bytesInflated.fetch_add(count, std::memory_order_relaxed);
    crc = uint32_t(crc32(crc, out, count));
    if (!ring) {
      ringStart = inflated;
      return;
    }
    const int64_t size = tuning.ringSize;
    if (!intoRing) {
      // Only the last ring's worth of what went to the caller is kept.
      const int64_t keep = std::min<int64_t>(count, size);
      const unsigned char* from = out + (count - keep);
      for (int64_t at = inflated - keep; at < inflated;) {
        const int64_t slot = at % size;
        const int64_t n = std::min(size - slot, inflated - at);
        memcpy(ring + slot, from, size_t(n));
        from += n;
        at += n;
      }
    }
    ringStart = std::max(ringStart, inflated - size);
  }

  void copyFromRing(unsigned char* out, int64_t from, int count) const {
    const int64_t size = tuning.ringSize;
    while (count > 0) {
      const int64_t slot = from % size;
      const int n = int(std::min<int64_t>(size - slot, count));
      memcpy(out, ring + slot, size_t(n));
      out += n;
      from += n;
      count -= n;
    }
  }

  // Loads the next piece of compressed data: its size, 0 when the file has shrunk since it was
  // opened (the data then ends there), -1 when reading failed.
  int64_t loadInput() {
    const size_t take = size_t(std::min<uint64_t>(inputSize, place.available - inPosition));
    const int64_t got = readAt(source, place.dataPosition + inPosition, input, take);
    if (got <= 0) {
      if (got == 0) {
        place.available = inPosition;
      }
      return got;
    }
    inPosition += uint64_t(got);
    z.next_in = input;
    z.avail_in = uInt(got);
    return got;
  }

  // Sets the inflater at a restart point, or at the data's start for null.
  bool resume(const RestartPoint* point) {
    if (point || !live) {
      if (live) {
        inflateEnd(&z);
        live = false;
      }
      memset(&z, 0, sizeof(z));
      if ((point ? inflateCopy(&z, point->stream) : inflateInit2(&z, -MAX_WBITS)) != Z_OK) {
        memset(&z, 0, sizeof(z));
        return false;
      }
      live = true;
    } else if (inflateReset(&z) != Z_OK) {
      return false;
    }
    inflated = point ? point->out : 0;
    inPosition = point ? point->in : 0;
    crc = point ? point->crc : uint32_t(crc32(0, nullptr, 0));
    z.next_in = input;
    z.avail_in = 0;
    ended = false;
    broken = false;
    ringStart = inflated;
    return true;
  }

  bool keepsPoints() const { return sought && span > 0 && tuning.maxRestartPoints >= 2; }

  const RestartPoint* lastPointAtOrBefore(int64_t out) const {
    const RestartPoint* begin = points;
    const RestartPoint* after = std::upper_bound(
        begin, begin + pointCount, out, [](int64_t value, const RestartPoint& p) { return value < p.out; });
    return after == points ? nullptr : after - 1;
  }

  // Points stand at multiples of the span, so inflating again through output that has them finds
  // them there, and output first inflated before the file sought gets them when it is inflated
  // again.
  void takePoint() {
    if (inflated <= 0 || inflated >= length) {
      return;
    }
    if (!points) {
      points = new (std::nothrow) RestartPoint[size_t(tuning.maxRestartPoints)];
      if (!points) {
        tuning.maxRestartPoints = 0;  // out of memory: no restart points, seeks resume from the start
        return;
      }
    }
    RestartPoint* at = std::lower_bound(points, points + pointCount, inflated,
                                        [](const RestartPoint& p, int64_t value) { return p.out < value; });
    if (at != points + pointCount && at->out == inflated) {
      return;
    }
    z_stream* copy = new (std::nothrow) z_stream;
    if (copy) {
      memset(copy, 0, sizeof(*copy));
    }
    if (!copy || inflateCopy(copy, &z) != Z_OK) {
      delete copy;  // out of memory: this point is left out, and tried again when inflated again
      return;
    }
    std::memmove(at + 1, at, size_t(points + pointCount - at) * sizeof(RestartPoint));
    *at = {inflated, inPosition - z.avail_in, crc, copy};
    pointCount++;
    while (pointCount >= tuning.maxRestartPoints) {
      // Full: the points off the doubled span go, so they stand twice as far apart.
      span *= 2;
      int kept = 0;
      for (int i = 0; i < pointCount; i++) {
        if (points[i].out % span == 0) {
          points[kept++] = points[i];
        } else {
          dropPoint(points[i]);
        }
      }
      pointCount = kept;
    }
  }

  static void dropPoint(RestartPoint& point) {
    inflateEnd(point.stream);
    delete point.stream;
    point.stream = nullptr;
  }

  PackStream* source = nullptr;
  EntryPlace place;
  IOPackTuning tuning;
  char name[IOPack::kMaxNameLength + 1] = {};
  int64_t length = 0;
  int64_t position = 0;  // of the caller's next read
  uint32_t crc = 0;
  bool failed = false;      // the entry was found damaged or unreadable, and said so
  bool endChecked = false;  // its end was reached and checked
  int64_t crcEnd = 0;       // stored entries: the bytes before it went through crc in order

  // Deflated entries: the inflater stands at `inflated` bytes of output.
  z_stream z;
  bool live = false;    // z is initialised
  bool ended = false;   // no more output at `inflated`: the deflate stream or its data ended there
  bool broken = false;  // the last inflate failed at `inflated`
  bool sought = false;  // the file has sought: restart points and the ring are kept from then on
  int64_t inflated = 0;
  uint64_t inPosition = 0;  // compressed bytes loaded into the input buffer
  unsigned char* input = nullptr;
  size_t inputSize = 0;
  RestartPoint* points = nullptr;  // ascending; tuning.maxRestartPoints slots, made at the first
  int pointCount = 0;
  int64_t span = 0;
  unsigned char* ring = nullptr;  // made at the first seek
  int64_t ringStart = 0;          // the ring holds the output [ringStart, inflated)
};

PackFile* asFile(IOPackFile* file) {
  return static_cast<PackFile*>(file);
}
const PackFile* asFile(const IOPackFile* file) {
  return static_cast<const PackFile*>(file);
}

// The current entry's name into a 256-byte buffer. minizip leaves a name that
// fills the buffer unterminated, so the length is checked here; false for a
// failed read, *tooLong for a name that cannot be stored whole.
bool readEntryName(unzFile file, char (&name)[IOPack::kMaxNameLength + 1], bool* tooLong) {
  unz_file_info64 info;
  if (unzGetCurrentFileInfo64(file, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK) {
    return false;
  }
  *tooLong = info.size_filename > IOPack::kMaxNameLength;
  name[*tooLong ? 0 : info.size_filename] = '\0';
  const char* plain = withoutDotSlash(name);
  if (plain != name) {
    memmove(name, plain, strlen(plain) + 1);
  }
  return true;
}

}  // namespace

IOPack::~IOPack() {
  closeReader(shared_);
  delete[] buckets_;
  delete[] reinterpret_cast<char*>(entries_);
}

int IOPack::hashSizeFor(int count) {
  int size = 1;
  while (size <= count && size < kMaxHashSize) {
    size <<= 1;
  }
  return size;
}

int IOPack::hashFileName(const char* name, int hashSize) {
  int64_t hash = 0;
  for (int64_t i = 0; name[i] != '\0' && name[i] != '.'; i++) {
    char c = lowerChar(name[i]);
    // ":" too, so the bucket agrees with compareFileNames.
    if (c == '\\' || c == ':') {
      c = '/';
    }
    hash += static_cast<int64_t>(static_cast<unsigned char>(c)) * (i + 119);
  }
  hash = hash ^ (hash >> 10) ^ (hash >> 20);
  return static_cast<int>(hash & (hashSize - 1));
}

void IOPack::setGameDir(const char* gameDir) {
  snprintf(gameDir_, sizeof(gameDir_), "%s", gameDir ? gameDir : "");
}

IOPack* IOPack::load(const char* osPath, const char* fileName) {
  if (!osPath || !fileName || strlen(osPath) >= kFsMaxPath) {
    return nullptr;
  }
  PackReader* shared = wrapReader(osPath);
  unzFile file = shared ? shared->unz : nullptr;
  if (!file) {
    ioPrintf("WARNING: skipping pack '%s': not a readable zip archive\n", osPath);
    return nullptr;
  }
  unz_global_info64 global;
  if (unzGetGlobalInfo64(file, &global) != UNZ_OK) {
    ioPrintf("WARNING: skipping pack '%s': unreadable archive information\n", osPath);
    closeReader(shared);
    return nullptr;
  }

  // First pass: count the entries and size the name block. The archive's own
  // entry count is only an upper bound; the records themselves decide.
  char name[kMaxNameLength + 1];
  int64_t visited = 0;
  int stored = 0;
  int skipped = 0;
  size_t nameBytes = 0;
  int err = global.number_entry > 0 ? unzGoToFirstFile(file) : UNZ_END_OF_LIST_OF_FILE;
  while (err == UNZ_OK) {
    bool tooLong = false;
    if (!readEntryName(file, name, &tooLong)) {
      err = UNZ_BADZIPFILE;
      break;
    }
    visited++;
    if (tooLong) {
      skipped++;
    } else {
      if (stored == INT_MAX / 2) {
        err = UNZ_BADZIPFILE;
        break;
      }
      stored++;
      nameBytes += strlen(name) + 1;
    }
    err = unzGoToNextFile(file);
  }
  if (err != UNZ_END_OF_LIST_OF_FILE) {
    ioPrintf("WARNING: skipping pack '%s': damaged central directory after %lld entries\n", osPath,
             static_cast<long long>(visited));
    closeReader(shared);
    return nullptr;
  }
  if (skipped > 0) {
    ioPrintf("WARNING: pack '%s': %d entries with names longer than %d characters left out\n", osPath,
             skipped, kMaxNameLength);
  }

  IOPack* pack = new (std::nothrow) IOPack;
  const int hashSize = hashSizeFor(stored);
  const size_t recordBytes = sizeof(IOPackEntry) * static_cast<size_t>(stored);
  char* block = pack ? new (std::nothrow) char[recordBytes + nameBytes + 1] : nullptr;
  IOPackEntry** buckets = block ? new (std::nothrow) IOPackEntry*[hashSize]() : nullptr;
  if (!buckets) {
    ioPrintf("WARNING: skipping pack '%s': out of memory for %d entries\n", osPath, stored);
    delete[] block;
    delete pack;
    closeReader(shared);
    return nullptr;
  }
  pack->shared_ = shared;
  pack->buckets_ = buckets;
  pack->entries_ = reinterpret_cast<IOPackEntry*>(block);
  pack->hashSize_ = hashSize;
  snprintf(pack->osPath_, sizeof(pack->osPath_), "%s", osPath);
  snprintf(pack->packName_, sizeof(pack->packName_), "%s", fileName);
  if (char* dot = strrchr(pack->packName_, '.')) {
    *dot = '\0';
  }

  // Second pass: never more entries or name bytes than the first pass sized,
  // whatever the file says now.
  char* names = block + recordBytes;
  size_t namesUsed = 0;
  int count = 0;
  bool ok = stored == 0 || unzGoToFirstFile(file) == UNZ_OK;
  for (int64_t i = 0; ok && i < visited && count < stored; i++) {
    bool tooLong = false;
    if (!readEntryName(file, name, &tooLong)) {
      ok = false;
      break;
    }
    if (!tooLong) {
      const size_t length = strlen(name);
      if (namesUsed + length + 1 > nameBytes) {
        ok = false;
        break;
      }
      char* out = names + namesUsed;
      for (size_t c = 0; c <= length; c++) {
        out[c] = lowerChar(name[c]);
      }
      namesUsed += length + 1;
      IOPackEntry& entry = pack->entries_[count++];
      entry.name = out;
      entry.offset = unzGetOffset64(file);
      const int bucket = hashFileName(out, hashSize);
      entry.next = buckets[bucket];
      buckets[bucket] = &entry;
    }
    if (i + 1 < visited && unzGoToNextFile(file) != UNZ_OK) {
      ok = false;
    }
  }
  if (!ok || count != stored) {
    ioPrintf("WARNING: skipping pack '%s': central directory changed while it was read\n", osPath);
    delete pack;
    return nullptr;
  }
  pack->entryCount_ = count;
  return pack;
}

const IOPackEntry* IOPack::find(const char* name) const {
  if (!name || !buckets_ || strlen(name) > kMaxNameLength) {
    return nullptr;
  }
  for (const IOPackEntry* entry = buckets_[hashFileName(name, hashSize_)]; entry; entry = entry->next) {
    if (IOManager::compareFileNames(entry->name, name) == 0) {
      return entry;
    }
  }
  return nullptr;
}

IOPackReader IOPack::reopen() const {
  // A second unzOpen reads only the end record; the entries are then reached
  // by their stored offsets, never by walking the directory again.
  return wrapReader(osPath_);
}

void IOPack::closeReader(IOPackReader reader) {
  if (reader) {
    PackReader* r = asReader(reader);
    IOPackFile::close(r->current);
    unzClose(r->unz);
    delete r;
  }
}

IOPackFile* IOPackFile::open(IOPackReader reader, const IOPackEntry* entry, const char* name) {
  unzFile file = asUnz(reader);
  unz_file_info64 info;
  PackStream* stream = file ? asReader(reader)->stream : nullptr;
  if (stream) {
    stream->watching = true;
    stream->firstSeek = -1;
  }
  const bool located = file && entry && unzSetOffset64(file, entry->offset) == UNZ_OK &&
                       unzGetCurrentFileInfo64(file, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK;
  if (stream) {
    stream->watching = false;
  }
  if (!located) {
    ioPrintf("WARNING: cannot read '%s': damaged pack directory record\n", name);
    return nullptr;
  }
  if (info.flag & 1) {
    ioPrintf("WARNING: cannot read '%s': the pack entry is encrypted\n", name);
    return nullptr;
  }
  if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) {
    ioPrintf("WARNING: cannot read '%s': unsupported compression method %lu\n", name,
             info.compression_method);
    return nullptr;
  }
  PackReader* r = asReader(reader);
  // Where minizip found the record: the entry's offset plus any data in front of the archive.
  const int64_t recordAt = stream->firstSeek;
  EntryPlace place;
  const Zip64Check zip64 =
      recordAt < 0 || uint64_t(recordAt) < entry->offset
          ? Zip64Check::kDamaged
          : prepareZip64(r, uint64_t(recordAt), uint64_t(recordAt) - entry->offset, &place);
  if (zip64 == Zip64Check::kDamaged) {
    ioPrintf("WARNING: cannot read '%s': damaged zip64 pack record\n", name);
    return nullptr;
  }
  if (zip64 == Zip64Check::kReady) {
    info.uncompressed_size = place.uncompressed;
  }
  if (info.uncompressed_size > static_cast<ZPOS64_T>(INT_MAX)) {
    ioPrintf("WARNING: cannot read '%s': %llu bytes is too large\n", name,
             static_cast<unsigned long long>(info.uncompressed_size));
    return nullptr;
  }
  if (zip64 == Zip64Check::kNotNeeded) {
    // Opened raw, minizip checks the local header against the directory and says where the data
    // starts; the data itself is read here.
    const int err = unzOpenCurrentFile2(file, nullptr, nullptr, 1);
    if (err != UNZ_OK) {
      ioPrintf("WARNING: cannot read '%s': damaged pack entry (error %d)\n", name, err);
      return nullptr;
    }
    place.dataPosition = unzGetCurrentFileZStreamPos64(file);
    unzCloseCurrentFile(file);
    place.method = int(info.compression_method);
    place.compressed = info.compressed_size;
    place.uncompressed = info.uncompressed_size;
    place.crc = uint32_t(info.crc);
  }
  // The entry's data ends where the file does, or where the central directory starts when the
  // data starts before it, whatever sizes the records give.
  uint64_t limit = stream->size > 0 ? uint64_t(stream->size) : 0;
  if (r->directoryStart >= 0 && uint64_t(r->directoryStart) > place.dataPosition) {
    limit = std::min(limit, uint64_t(r->directoryStart));
  }
  place.available = place.dataPosition < limit ? std::min(place.compressed, limit - place.dataPosition) : 0;
  PackFile* f = new (std::nothrow) PackFile;
  if (f) {
    f->source = stream;
    f->place = place;
    f->tuning = g_tuning;
    f->length = int64_t(info.uncompressed_size);
    f->crc = uint32_t(crc32(0, nullptr, 0));
    snprintf(f->name, sizeof(f->name), "%s", name);
  }
  if (f && f->deflated()) {
    f->inputSize = size_t(std::clamp<uint64_t>(place.available, 1, PackFile::kInputSize));
    f->input = new (std::nothrow) unsigned char[f->inputSize];
    f->span = f->tuning.restartSpan;
    if (!f->input || !f->resume(nullptr)) {
      delete f;
      f = nullptr;
    }
  }
  if (!f) {
    ioPrintf("WARNING: cannot read '%s': out of memory\n", name);
    return nullptr;
  }
  return f;
}

bool IOPackFile::close(IOPackFile* file) {
  const bool ok = !file || !asFile(file)->failed;
  delete asFile(file);
  return ok;
}

int IOPackFile::length() const {
  return int(asFile(this)->length);
}

int IOPackFile::position() const {
  return int(asFile(this)->position);
}

int IOPackFile::read(void* buffer, int length) {
  return buffer && length >= 0 ? asFile(this)->read(static_cast<unsigned char*>(buffer), length) : 0;
}

bool IOPackFile::seek(int64_t target) {
  return asFile(this)->seek(target);
}

int IOPackFile::restartPointCount() const {
  return asFile(this)->pointCount;
}

bool IOPackFile::hasRing() const {
  return asFile(this)->ring != nullptr;
}

int IOPack::openEntry(IOPackReader reader, const IOPackEntry* entry, const char* name) {
  if (reader) {
    IOPackFile::close(asReader(reader)->current);
    asReader(reader)->current = nullptr;
  }
  IOPackFile* file = IOPackFile::open(reader, entry, name);
  if (!file) {
    return -1;
  }
  asReader(reader)->current = file;
  return file->length();
}

int IOPack::readEntry(IOPackReader reader, void* buffer, int length) {
  if (!reader || length <= 0) {
    return 0;
  }
  IOPackFile* file = asReader(reader)->current;
  return file ? file->read(buffer, length) : UNZ_PARAMERROR;
}

bool IOPack::closeEntry(IOPackReader reader) {
  if (!reader) {
    return true;
  }
  const bool ok = IOPackFile::close(asReader(reader)->current);
  asReader(reader)->current = nullptr;
  return ok;
}

uint64_t IOPack::bytesInflated() {
  return g_bytesInflated.load(std::memory_order_relaxed);
}

const IOPackTuning& IOPack::tuning() {
  return g_tuning;
}

void IOPack::setTuning(const IOPackTuning& tuning) {
  g_tuning = tuning;
}

int IOPack::writeEntry(const char* osPath, const char* entryName, const void* data, int length) {
  if (!osPath || !osPath[0] || !entryName || !entryName[0] || length < 0 || (!data && length > 0)) {
    return -1;
  }
  if (strlen(entryName) > kMaxNameLength) {
    ioPrintf("WARNING: cannot write '%s' to '%s': the name is longer than %d characters\n", entryName, osPath,
             kMaxNameLength);
    return -1;
  }
  bool append = false;
  FsStat st;
  if (fsStat(osPath, &st) && st.type != FsType::kFile) {
    ioPrintf("WARNING: cannot write '%s': '%s' is not a regular file\n", entryName, osPath);
    return -1;
  }
  if (FILE* existing = fsOpenRead(osPath)) {
    append = true;
    fclose(existing);
  }
  zipFile zip = zipOpen64(osPath, append ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE);
  if (!zip) {
    ioPrintf("WARNING: cannot write '%s': '%s' cannot be %s\n", entryName, osPath,
             append ? "opened as a zip archive" : "created");
    return -1;
  }
  zip_fileinfo info;
  memset(&info, 0, sizeof(info));
  int err = zipOpenNewFileInZip3(zip, entryName, &info, nullptr, 0, nullptr, 0, "created by Quillmere",
                                 Z_DEFLATED, 9, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0);
  if (err == ZIP_OK) {
    static const char kEmpty[1] = {0};
    err = zipWriteInFileInZip(zip, length > 0 ? data : kEmpty, static_cast<unsigned>(length));
  }
  if (err != ZIP_OK) {
    ioPrintf("WARNING: cannot write '%s' to '%s' (error %d)\n", entryName, osPath, err);
    zipClose(zip, nullptr);
    return -1;
  }
  return zipClose(zip, nullptr);
}
