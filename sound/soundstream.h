// Sound-stream readers: each turns one file format (or a block of memory) into signed
// little-endian PCM. WAV (PCM), Ogg Vorbis (vorbisfile), MP3 (libmpg123), the audio of AVI/WMV
// files (libavformat/libavcodec) and ".so" plug-ins from "plugins".
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "lib/list.h"
#include "lib/str.h"
#include "platform/audio.h"

using SoundFormat = AudioFormat;

struct SoundSource;

class SoundStream {
 public:
  virtual ~SoundStream() = default;

  // Bytes delivered, 0 at the end.
  virtual int read(void* buf, int bytes) = 0;
  // 0 on success, non-zero on failure; origin 0 start, 1 current, 2 end.
  virtual int seek(int64_t offset, int origin) = 0;
  virtual bool open(const char* name) = 0;
  // Takes ownership of data (a new[] block of uint8_t) and frees it on close, even on failure.
  virtual bool openMemory(uint8_t* data, int size) = 0;
  virtual bool close() = 0;
  // A new reader of the same kind on the same source (memory is copied), or null.
  virtual SoundStream* clone() = 0;
  // Position in PCM bytes.
  virtual int64_t tell() = 0;

  const SoundFormat& getFormat() const { return format_; }
  int64_t getLength() const { return dataLength_; }
  int64_t sourceSize() const { return sourceSize_; }
  int64_t dataStart() const { return dataStart_; }
  const char* getName() const { return name_.c_str(); }

  bool rewind() { return seek(dataStart_, 0) == 0; }
  // Reads until bytes arrived; at the end a looping read rewinds, a non-looping one fills the rest
  // with zeros. got (when given) receives the bytes that came from the stream.
  bool readFully(void* buf, int bytes, bool loop, int* got = nullptr);
  // Reads and discards bytes in pieces of at most 2048; true when every piece came whole.
  bool skip(int64_t bytes, bool loop);
  void reset();

 protected:
  // The body of every clone(): `copy` is a new reader of the same kind; it opens its own copy of
  // `memory` when the source is a block in memory, else the same file by name. Null (and `copy`
  // deleted) when that fails; `copy` unopened when nothing was open.
  SoundStream* cloneInto(SoundStream* copy, const SoundSource* memory) const;

  String name_;
  SoundFormat format_;
  int64_t sourceSize_ = 0;
  int64_t dataLength_ = 0;
  int64_t dataStart_ = 0;
};

// Where a reader's bytes come from: an engine file or a block of memory it owns.
struct SoundSource {
  uint64_t file = 0;  // IOFileHandle
  uint8_t* data = nullptr;
  int64_t position = 0;
  int64_t size = 0;

  bool isOpen() const { return file != 0 || data != nullptr; }
  bool openFile(const char* name);
  void openMemory(uint8_t* block, int bytes);
  int read(void* buf, int bytes);
  // 0 on success.
  int seek(int64_t offset, int origin);
  int64_t tell() const;
  void close();
};

// The fold of frames of 3 to 8 channels into stereo that every reader shares: each side is the
// mean of the channels, truncated, where a channel on that side weighs 2, a centre, LFE or unplaced
// one 1 and one on the other side 0.
struct SoundFold {
  static constexpr int kMaxChannels = 8;
  int channels = 0;
  int weights[2][kMaxChannels] = {};
  int64_t totals[2] = {};
  // Channel c stands at positions[c], one speaker bit of a WAVE_FORMAT_EXTENSIBLE mask (0: none).
  void setPositions(const uint32_t* positions, int count);
  // The channels in the order of the mask's set bits (WAV files).
  void setMask(uint32_t mask, int count);
  void frame(const int64_t* samples, int16_t out[2]) const;
};

// Speaker positions (WAVE_FORMAT_EXTENSIBLE bits) of the Vorbis channel orders, by channel count
// (3 to 8; the rows below are empty).
extern const uint32_t kVorbisPositions[9][SoundFold::kMaxChannels];

class SoundWaveFile : public SoundStream {
 public:
  ~SoundWaveFile() override { close(); }
  int read(void* buf, int bytes) override;
  int seek(int64_t offset, int origin) override;
  bool open(const char* name) override;
  bool openMemory(uint8_t* data, int size) override;
  bool close() override;
  SoundStream* clone() override;
  int64_t tell() override;

 private:
  bool parseHeader();
  bool parseFormat(const uint8_t* fmt, uint32_t size, const char* what);
  int convert(uint8_t* out, int frames);
  SoundSource source_;
  int64_t dataEnd_ = 0;  // source offset past the last played byte of the "data" chunk
  // The file's own layout when it differs from what is delivered (more than two channels, more
  // than 16 bits, float): frames are converted to 16-bit PCM of one or two channels.
  bool converting_ = false;
  bool float_ = false;
  int sourceChannels_ = 0;
  int sourceBytes_ = 0;  // bytes per sample of one channel
  int sourceBlock_ = 0;
  uint32_t channelMask_ = 0;
  SoundFold fold_;
};

class SoundOggFile : public SoundStream {
 public:
  SoundOggFile();
  ~SoundOggFile() override;
  int read(void* buf, int bytes) override;
  int seek(int64_t offset, int origin) override;
  bool open(const char* name) override;
  bool openMemory(uint8_t* data, int size) override;
  bool close() override;
  SoundStream* clone() override;
  int64_t tell() override;

  // A run of the file's bytes that one vorbisfile decoder reads: one link of a chain. vorbisfile
  // opens a chain only link by link, since its open of a whole chain, which reads some 100 KB a
  // link, loses the setup of every link it has read when one behind cannot be set up.
  struct Part {
    int64_t begin = 0, end = 0;  // bytes of the source
    int64_t firstFrame = 0;      // frames of the parts before it
    int64_t frames = 0;
  };
  // A page's granule position as the decoder is given it, with the page's checksum to match.
  struct GranulePatch {
    int64_t at = 0;  // the page's first byte in the source
    uint8_t granule[8] = {};
    uint8_t crc[4] = {};
  };
  // A run of the source's bytes that libogg skips (no page holds them; few, in damaged files): the
  // decoder reads zeros there.
  struct Blank {
    int64_t begin = 0, end = 0;
  };
  struct Window {
    SoundSource* source = nullptr;
    int64_t begin = 0, end = 0, position = 0;
    const std::vector<GranulePatch>* patches = nullptr;  // sorted by page
    const std::vector<Blank>* blanks = nullptr;
  };

 private:
  bool start(const char* what);
  void reportRefusal(const char* what, bool ended, bool audioReached);
  bool openPart(size_t index);
  bool openDecoder();
  void closeDecoder();
  void findHeadPages();
  bool startLink(size_t link);
  bool measureLinks();
  bool sortPatches(size_t before);
  struct LinkMeasure {
    int64_t trim = 0;    // frames the link drops at its start
    bool holes = false;  // libogg finds a page missing (lost, damaged, or one it refuses)
    int64_t head = -1;   // the page the link starts at (HeadPage), in the source
    int64_t reach = 0;   // the decoder's granule position of the first page after the headers
    bool lostFirst = false, lostLast = false;  // its first or last audio page is lost or damaged
    bool decodes = false;  // its headers set up a decoder, which vorbisfile can start on its audio
    // In a link with holes, the pages a seek may start at: each page's first byte in the source,
    // and the link's frame its decode starts at or after.
    std::vector<std::pair<int64_t, int64_t>> starts;
  };
  // The link's pages between begin and end, of the Vorbis stream `serial` (-1: the one vorbisfile
  // takes), and the granule positions the decoder is to be given.
  LinkMeasure measureLink(int64_t begin, int64_t end, int64_t serial);
  void patchGranule(int64_t at, int64_t bytes, uint32_t crc, int64_t from, int64_t to);
  // Frames of the open part as the reader counts them, and as the decoder does (which counts the
  // frames each link drops at its start).
  int64_t partFrame(int64_t decoded) const;
  int64_t decoderFrame(int64_t frame) const;
  int dropStartFrames(char* block, int bytes);
  int readFolded(char* out, int bytes);
  SoundSource source_;
  void* decoder_;  // OggVorbis_File
  bool decoderOpen_ = false;
  std::vector<Part> parts_;
  size_t part_ = 0;
  Window window_;
  // Each link of the open part: one, but where vorbisfile finds more in damaged bytes. vorbisfile,
  // opened seekable, starts some links (and seeks to their first frames) at the page after their
  // headers, losing audio: a link whose last header page also holds audio packets, and one whose
  // only audio page is its last (it drops its packets behind another stream's page, or when the
  // link opens a chain). The reader starts such a link at its last header page itself. Positions
  // of the reader and of the decoder differ by the frames the links drop at their start (below).
  struct HeadPage {
    int64_t offset = -1;  // in the part; -1 when vorbisfile's own start serves
    int64_t reach = 0;    // a seek to this frame of the link or before it starts at the page
    int64_t first = 0;    // the decoder's frame of the part where the link begins
    int64_t frames = 0;   // the decoder's count of the link's frames
    int64_t drop = 0;     // frames the decoder delivers before the link's start (its start trim)
    // vorbisfile's seek takes a hole behind the page it lands on for the end of the stream: in a
    // link with holes, seeks decode from a page the walk found (LinkMeasure::starts).
    bool holes = false;
    const LinkMeasure* measure = nullptr;
  };
  std::vector<HeadPage> heads_;
  bool saidLostFirst_ = false, saidLostLast_ = false;  // since the decoder was last placed
  // vorbisfile places, counts and seeks by the granule positions of the pages, and a damaged one
  // (a flipped bit, a position far past the file's frames, below zero, or going backwards) makes
  // it report lengths it does not deliver, seek to the wrong frames or search without end. So
  // the decoder is given granule positions that count the frames the link's packets decode to,
  // from 0 at the link's start, and the file's own positions only say where the link starts and
  // ends: a link whose first audio page counts fewer frames than its packets hold starts that
  // many frames into them (a start trim, as a stream copy that cuts a file writes it; the reader
  // drops those frames) when its last audio page agrees, and its last packet may end early (the
  // end trim of an encoder). Positions that do not agree are damage, and the link plays what its
  // packets hold (measureLink). Each link measured, by its first byte in the source.
  std::map<int64_t, LinkMeasure> measured_;
  std::vector<GranulePatch> patches_;
  std::vector<Blank> blanks_;
  // Files of 3 to 8 channels are folded to stereo as WAV files are.
  int sourceChannels_ = 0;
  SoundFold fold_;
  std::vector<int16_t> wide_;
};

class SoundMp3File : public SoundStream {
 public:
  ~SoundMp3File() override { close(); }
  int read(void* buf, int bytes) override;
  int seek(int64_t offset, int origin) override;
  bool open(const char* name) override;
  bool openMemory(uint8_t* data, int size) override;
  bool close() override;
  SoundStream* clone() override;
  int64_t tell() override;

  struct Decoder;

 private:
  bool start();
  bool reopen();
  bool decodeMore();
  SoundSource source_;
  Decoder* dec_ = nullptr;
  int64_t delivered_ = 0;
  int frameBytes_ = 0;
  // Frames of other rates or sizes: lengths and positions are counted by decoding.
  bool framesVary_ = false;
};

class SoundAVIFile : public SoundStream {
 public:
  ~SoundAVIFile() override { close(); }
  int read(void* buf, int bytes) override;
  int seek(int64_t offset, int origin) override;
  bool open(const char* name) override;
  bool openMemory(uint8_t* data, int size) override;
  bool close() override;
  SoundStream* clone() override;
  int64_t tell() override;

  struct Decoder;

 private:
  // Decoded audio up to this size is kept whole, and read and rewound without the decoder.
  static constexpr int64_t kCachedBytes = 1 << 20;
  bool start();
  bool decodeMore();
  SoundSource source_;
  Decoder* dec_ = nullptr;
  int64_t delivered_ = 0;
  std::vector<uint8_t> cached_;
};

// The plug-in interface of ours: a ".so" in "plugins" exports
//   const QuillSoundPlugin* quillSoundPlugin(void);
// whose record carries the version, the extension list ("ext\0description\0...\0\0") and the
// three extended-read entry points.
extern "C" {
struct QuillSoundPlugin {
  int version;  // kSoundPluginVersion
  const char* extensions;
  void* (*open)(const char* path, int* size, int* bits, int* channels, int* rate);
  int (*getData)(void* handle, char* dest, int bytes, int* killSwitch);
  void (*close)(void* handle);
};
}
constexpr int kSoundPluginVersion = 0x100;

struct SoundPluginRecord {
  char fileName[64];
  char extensions[128];  // ".ext,.ext2,"
};

class SoundPluginFile : public SoundStream {
 public:
  ~SoundPluginFile() override { close(); }
  int read(void* buf, int bytes) override;
  int seek(int64_t offset, int origin) override;
  bool open(const char* name) override;
  bool openMemory(uint8_t* data, int size) override;
  bool close() override;
  SoundStream* clone() override;
  int64_t tell() override;

 private:
  bool openWithPlugin(const char* name, const char* pluginName);
  String osName_;
  void* library_ = nullptr;
  void* handle_ = nullptr;
  const QuillSoundPlugin* plugin_ = nullptr;
  int64_t delivered_ = 0;
};

void scanSoundPlugins(List<SoundPluginRecord>& out);
SoundStream* openSoundStream(const char* name);
// The name itself when the file exists, else with ".wav", ".ogg", ".mp3", then each plug-in
// extension; false when none exists.
bool resolveSoundFileName(const char* name, char* out, int size);
int soundFileDuration(const char* name);
// Raw bytes of a file header made safe for a message: printable ASCII kept, others as "\xNN".
void soundEscapeBytes(const uint8_t* bytes, int count, char* out, int size);
// How files of more than two channels fold into stereo: the weight (0, 1 or 2) of channel in side
// 0 (left) or 1 (right) for a speaker mask; each side is the weighted mean, truncated.
int soundFoldWeight(uint32_t mask, int channel, int side);
// The speaker mask of a file that names none.
uint32_t soundDefaultChannelMask(int channels);
