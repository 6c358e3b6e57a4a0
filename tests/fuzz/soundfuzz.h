// Shared body of the sound-reader harnesses: the input becomes a file of the given extension,
// the factory opens it, and everything it yields is read, rewound and read again in odd pieces.
// With `repeatable`, what a stream delivers must hold still: its reported length is what its first
// read delivers, and a rewind, a clone and a seek to any frame deliver the first read's frames
// from there on (a reader that loops without end fails by the fuzzer's time-out).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sound/soundstream.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/sound/support/soundtestio.h"

namespace soundfuzz {

// A small input may legitimately expand, but not without end: reads stop here.
constexpr int64_t kMostBytes = 8 << 20;

inline void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "sound harness: %s\n", what);
    std::abort();
  }
}

// Up to `most` bytes, read in odd pieces.
inline std::vector<uint8_t> readAll(SoundStream* stream, int64_t most) {
  std::vector<uint8_t> out;
  uint8_t buf[4099];
  while (int64_t(out.size()) < most) {
    const int n = stream->read(buf, int(std::min<int64_t>(sizeof(buf), most - int64_t(out.size()))));
    if (n <= 0)
      break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// The stream delivers `first` again from frame `from` on, for `most` bytes or as far as `first`
// goes, and ends where it ends when `first` is the whole stream.
inline bool deliversFrom(SoundStream* stream, const std::vector<uint8_t>& first, bool whole, int64_t from,
                         int64_t most) {
  const int64_t start = from * stream->getFormat().blockAlign;
  const int64_t left = int64_t(first.size()) - start;
  const int64_t want = std::min(left, most);
  const std::vector<uint8_t> again = readAll(stream, want + (whole && want == left ? 1 : 0));
  return int64_t(again.size()) == want &&
         (want == 0 || std::memcmp(again.data(), first.data() + start, size_t(want)) == 0);
}

// A harness's own check of what a stream delivers on its first read (the whole stream when
// `whole`), given the input.
using FirstReadCheck = void (*)(const uint8_t* data, size_t size, SoundStream* stream,
                                const std::vector<uint8_t>& first, bool whole);

// With `io`, the first read takes at most `most` bytes from the file.
inline void checkRepeats(SoundStream* stream, const uint8_t* data, size_t size, FirstReadCheck check,
                         const SoundTestIO* io = nullptr, long long most = 0) {
  const int frameBytes = stream->getFormat().blockAlign;
  require(frameBytes > 0, "an open stream has a frame size");
  const long long opened = io ? io->bytesRead : 0;
  const std::vector<uint8_t> first = readAll(stream, kMostBytes);
  if (io)
    require(io->bytesRead - opened <= most,
            "a read of the whole stream reads the file a few times over at most");
  const bool whole = int64_t(first.size()) < kMostBytes;
  if (check)
    check(data, size, stream, first, whole);
  const int64_t frames = int64_t(first.size()) / frameBytes;
  require(int64_t(first.size()) == frames * frameBytes, "reads deliver whole frames");
  // A cue point sets the length apart from what plays (reads are not stopped at its end).
  const bool cue = memmem(data, size, "CUEPOINT=", 9) != nullptr;
  if (whole && !cue)
    require(stream->getLength() == int64_t(first.size()),
            "the reported length is what the first read delivers");
  const int64_t start = stream->dataStart();
  require(stream->rewind(), "a stream that opened rewinds");
  if (start <= frames)
    require(deliversFrom(stream, first, whole, start, kMostBytes),
            "a rewind delivers the first read's frames");
  // Seeks to the first frame, the second, the last, one past it, and a few chosen by the input.
  uint32_t pick = 2166136261u;
  for (size_t i = 0; i < size && i < 65536; i += 7)
    pick = (pick ^ data[i]) * 16777619u;
  const int64_t targets[] = {0,
                             1,
                             frames - 1,
                             frames,
                             int64_t(pick % uint32_t(frames + 1)),
                             int64_t((pick >> 11) % uint32_t(frames + 1)),
                             frames / 2};
  for (const int64_t k : targets) {
    if (k < 0 || k > frames || !whole)
      continue;
    require(stream->seek(k, 0) == 0, "a seek to a frame the stream delivers succeeds");
    require(stream->tell() == k * frameBytes, "tell gives the frame a seek went to");
    require(deliversFrom(stream, first, whole, k, 65536),
            "a seek delivers the first read's frames from there");
  }
  SoundStream* copy = stream->clone();
  require(copy != nullptr, "a stream that opened clones");
  require(deliversFrom(copy, first, whole, 0, kMostBytes), "a clone delivers what its original delivers");
  delete copy;
}

// A harness's own check of an input the factory refused.
using RefusalCheck = void (*)(const uint8_t* data, size_t size);

// With `readings` (0: unchecked), the bytes the reader takes from the file for its open, and for
// its open and the first read of all it delivers, stay within that many readings of the file and
// 64 KB.
inline int run(const uint8_t* data, size_t size, const char* name, bool repeatable = false,
               FirstReadCheck check = nullptr, RefusalCheck refused = nullptr, int readings = 0) {
  static fuzz::QuietCmdSystem quiet;
  g_cmdSystem = &quiet;
  SoundTestIO io;
  io.addBytes(name, std::string(reinterpret_cast<const char*>(data), size));
  SoundStream* stream = openSoundStream(name);
  const long long most = (long long)readings * (long long)size + (64 << 10);
  if (readings)
    require(io.bytesRead <= most, "an open reads the file a few times over at most");
  if (!stream && refused)
    refused(data, size);
  if (stream && repeatable) {
    checkRepeats(stream, data, size, check, readings ? &io : nullptr, most);
  } else if (stream) {
    std::vector<uint8_t> buf(4099);
    int64_t total = 0;
    for (int n; total < kMostBytes && (n = stream->read(buf.data(), int(buf.size()))) > 0;)
      total += n;
    if (stream->rewind()) {
      int got = 0;
      stream->readFully(buf.data(), 1001, true, &got);
      stream->skip(5000, false);
    }
    SoundStream* copy = stream->clone();
    delete copy;
  }
  delete stream;
  g_cmdSystem = nullptr;
  return 0;
}

}  // namespace soundfuzz
