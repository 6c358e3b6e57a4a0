// The Ogg Vorbis reader: vorbisfile decodes one link of the file at a time through a window onto
// the reader's source. One walk over the file's pages at open finds the links, the bytes no page
// holds and, for each link, the granule positions its pages are to carry and the pages a seek may
// start at; so vorbisfile never searches through junk, never meets a link it cannot set up, and
// counts frames as its packets decode.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "sound/soundstream.h"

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

  // A page's granule position as the decoder is given it, with the page's checksum to match.
  struct GranulePatch {
    int64_t at = 0;  // the page's first byte in the source
    uint8_t granule[8] = {};
    uint8_t crc[4] = {};
  };
  // A run of the source's bytes that no page holds (junk, damaged pages): the decoder reads zeros
  // there, so a capture pattern in it cannot make libogg wait for a page past the window's end.
  // Runs are merged and kept in order.
  struct Blank {
    int64_t begin = 0, end = 0;
  };
  // What vorbisfile is shown of the source: one link's bytes from its Vorbis stream's first page,
  // patched and blanked, less the first pages of other streams behind that page (`skipFrom` to
  // `skipTo`, empty when they are equal): vorbisfile checks each first page it meets against all
  // those before it, so thousands of other streams would cost it their square. A short link is held
  // whole (`held`): vorbisfile's open reads its start, its last 64 KB and its start again, so
  // each of a chain's short links would otherwise be read some three times over.
  struct Window {
    static constexpr int64_t kMostHeld = 256 << 10;
    SoundSource* source = nullptr;
    int64_t begin = 0, end = 0, position = 0;  // begin and end in the source, position in the window
    int64_t skipFrom = 0, skipTo = 0;
    const std::vector<GranulePatch>* patches = nullptr;  // sorted by page
    const std::vector<Blank>* blanks = nullptr;
    std::vector<uint8_t> held;  // the whole window when not empty
    int64_t length() const { return end - begin - (skipTo - skipFrom); }
    // A byte of the source (outside the skip) in the window, and a byte of the window in the source.
    int64_t windowAt(int64_t at) const { return at - begin - (at >= skipTo ? skipTo - skipFrom : 0); }
    int64_t sourceAt(int64_t at) const {
      return begin + at + (begin + at >= skipFrom ? skipTo - skipFrom : 0);
    }
  };
  // One link the reader plays. vorbisfile opens each link on its own: its open of a whole chain
  // holds the setup of every link until the chain is known (some 100 KB a link) and loses them all
  // when one link cannot be set up.
  struct Part {
    int64_t head = 0;  // its Vorbis stream's first page: where its window begins and every start decodes from
    int64_t end = 0;   // past the last whole page of its Vorbis stream: vorbisfile reads no further
    int64_t skipFrom = 0, skipTo = 0;  // other streams' first pages behind the head (see Window)
    int64_t firstFrame = 0;            // frames of the parts before it
    int64_t frames = 0;
    int64_t trim = 0;       // frames the decoder delivers before the link's start (a start trim)
    int64_t reach = 0;      // a seek to a decoder frame up to here decodes from the head
    bool holes = false;     // pages or packets are lost
    bool clean = false;     // vorbisfile's own seek may run: no holes, junk or packets over pages
    bool lostLast = false;  // the stream has no last page: it was lost or the file cut short
    // Pages a seek may decode from when vorbisfile's seek may not run: each page's first byte, and
    // the decoder frame its decode starts at.
    std::vector<std::pair<int64_t, int64_t>> starts;
  };

 private:
  struct WalkFlags;
  struct LinkScan;
  struct WalkLink;
  bool start(const char* what);
  void walk(WalkFlags* flags, std::vector<WalkLink>* links);
  bool measureLink(const LinkScan& scan, Part* part);
  void patchGranule(int64_t at, int64_t bytes, uint32_t crc, int64_t from, int64_t to);
  void reportRefusal(const char* what, bool ended, bool audioReached);
  bool openPart(size_t index, bool place = true);
  bool openDecoder();
  void closeDecoder();
  bool startLink();
  int dropStartFrames(char* block, int bytes);
  int readFolded(char* out, int bytes);
  void sayLostLast();

  SoundSource source_;
  void* decoder_;  // OggVorbis_File
  bool decoderOpen_ = false;
  std::vector<Part> parts_;
  size_t part_ = 0;
  Window window_;
  // vorbisfile places, counts and seeks by the granule positions of the pages, and a damaged one
  // (a flipped bit, a position far past the file's frames, below zero, or going backwards) makes
  // it report lengths it does not deliver, seek to the wrong frames or search without end. So
  // the decoder is given granule positions that count the frames the link's packets decode to,
  // from 0 at the link's start, and the file's own positions only say where the link starts and
  // ends: a link whose first audio page counts fewer frames than its packets hold starts that
  // many frames into them (a start trim, as a stream copy that cuts a file writes it; the reader
  // drops those frames) when its last audio page agrees, and its last packet may end early (the
  // end trim of an encoder). Positions that do not agree are damage, and the link plays what its
  // packets hold (measureLink).
  std::vector<GranulePatch> patches_;
  std::vector<Blank> blanks_;
  bool saidLostLast_ = false;  // since the decoder was last placed
  // Files of 3 to 8 channels are folded to stereo as WAV files are.
  int sourceChannels_ = 0;
  SoundFold fold_;
  std::vector<int16_t> wide_;
};
