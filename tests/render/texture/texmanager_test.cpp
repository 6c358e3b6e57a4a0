// The texture manager over a recording device: lookup keys, missing files, table holes, uploads with
// their level chains, down-sizing and bump expansion, substitutions, built-in images, commands.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/managerfactory.h"
#include "render/texture/imagefiles.h"
#include "render/texture/support/texenv.h"
#include "render/texture/texmgrinfo.h"

namespace {

using Bytes = std::vector<uint8_t>;
using textest::g_output;

// A top-first 24-bit TGA whose pixel (x, y) is red x, green y, blue 7.
Bytes makeTga(int width, int height) {
  // Fills in the 18-byte TGA header: type 2 is uncompressed true colour, bytes 12 to 15 hold width
  // and height low byte first, 24 bits per pixel, and descriptor 0x20 puts the origin at the top
  // left so rows are stored top first.
  Bytes b(18, 0);
  b[2] = 2;
  b[12] = uint8_t(width);
  b[13] = uint8_t(width >> 8);
  b[14] = uint8_t(height);
  b[15] = uint8_t(height >> 8);
  b[16] = 24;
  b[17] = 0x20;
  // TGA keeps each pixel as blue, green, red, so {7, y, x} gives red x, green y, blue 7; a 300x200
  // image ends up 18 + 300 * 200 * 3 bytes long.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      b.insert(b.end(), {7, uint8_t(y), uint8_t(x)});
  return b;
}

// Writes a 128-byte DDS header (magic, header size 124, height at 12, width at 16, level count at
// 28, the DXT1 code at 84) followed by dataBytes of payload; only the low byte of each size is
// stored, so callers keep sizes under 256.
Bytes makeDxt1Dds(int width, int height, int mips, size_t dataBytes) {
  Bytes b(128, 0);
  std::memcpy(b.data(), "DDS ", 4);
  b[4] = 124;
  b[12] = uint8_t(height);
  b[16] = uint8_t(width);
  b[28] = uint8_t(mips);
  std::memcpy(&b[84], "DXT1", 4);
  // The payload is a counting pattern; the tests vary only its length, which sets how many levels
  // of blocks the file really holds.
  for (size_t i = 0; i < dataBytes; ++i)
    b.push_back(uint8_t(i));
  return b;
}

class TexManagerTest : public textest::TexEnv {
 protected:
  // getInstance makes a manager when none exists, and it must become g_texManager; builtIns_
  // records the images generated at start-up so tests can index their own images after them, and
  // the output is cleared so each test sees only its own messages.
  void SetUp() override {
    TexEnv::SetUp();
    device_ = new textest::FakeDevice;
    manager_ = TexMgrInfo::getInstance();
    ASSERT_NE(manager_, nullptr);
    ASSERT_EQ(g_texManager, manager_);
    builtIns_ = manager_->getNumImages();
    g_output.clear();
  }
  // The manager goes first, while the fake device still exists, and its shutdown must leave both
  // the manager and white-image globals null.
  void TearDown() override {
    destroyTexManager();
    EXPECT_EQ(g_texManager, nullptr);
    EXPECT_EQ(g_whiteImage, nullptr);
    delete device_;
    TexEnv::TearDown();
  }
  // The level-0 upload of an image's texture (last one made).
  const textest::Upload* baseUpload(const ImageInterface* image, int face = 0) const {
    const textest::Upload* found = nullptr;
    for (const textest::Upload* u : device_->uploadsOf(unsigned(image->textureId)))
      if (u->level == 0 && u->face == face)
        found = u;
    return found;
  }
  // Every upload of the image's texture id in recorded order, all levels and faces.
  std::vector<const textest::Upload*> levels(const ImageInterface* image) const {
    return device_->uploadsOf(unsigned(image->textureId));
  }

  textest::FakeDevice* device_ = nullptr;
  TexMgrInfo* manager_ = nullptr;
  // The first slot a test fills is at this index.
  int builtIns_ = 0;
};

TEST_F(TexManagerTest, LookupKeyIsNameAndFlags) {
  writeFile("textures/wall.tga", makeTga(2, 2));
  // The extension is split off the stored name, so the key is the bare path plus the request
  // flags.
  ImageInterface* a = manager_->findImage("textures/wall.tga", 0);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->name, "textures/wall");
  EXPECT_STREQ(a->extension, ".tga");
  EXPECT_FALSE(a->loaded);  // pixels wait for first use
  struct Case {
    const char* name;
    uint32_t flags;
    bool same;
  } cases[] = {
      {"textures/wall", 0, true},
      {"textures\\wall.tga", 0, true},
      {"textures/wall.jpg", 0, true},
      {"textures/wall", kImageAny, true},
      {"textures/wall", kImageDiffuse, false},
      {"Textures/Wall", 0, false},
  };
  // a already holds the reference from its own findImage; the four matching cases each add one, so
  // the count ends at 5.
  int references = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageInterface* b = manager_->findImage(c.name, c.flags);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b == a, c.same);
    if (c.same)
      ++references;
  }
  EXPECT_EQ(a->refCount, references);
  EXPECT_EQ(manager_->findImage(nullptr, 0), nullptr);

  // Loading sets the no-mips flag on a one-level image; the image is still found by its request.
  ImageInterface* one = manager_->findImage("textures/wall", kImageDiffuse);
  writeFile("dot.tga", makeTga(1, 1));
  ImageInterface* dot = manager_->findImage("dot", 0);
  // A 1x1 file has a single level, so loading adds the no-mips flag, yet the lookup keeps the
  // flags first asked for (0) and still finds it.
  ASSERT_TRUE(dot->load());
  EXPECT_TRUE(dot->flags & kImageNoMips);
  EXPECT_EQ(manager_->findImage("dot", 0), dot);
  EXPECT_NE(one, a);
  // Images made from memory carry "any" and match every request; findLoadedImage adds nothing.
  const uint8_t texel[3] = {1, 2, 3};
  const ImageInfo info = {1, 1, 0, kPixelFormatRGB, 0, 99};
  ImageInterface* lmap = manager_->createImageFromPixels("_lmap_0", &info, 0x844, texel);
  ASSERT_NE(lmap, nullptr);
  // Whatever flags are passed, the loaded image comes back and its reference count stays at 1.
  EXPECT_EQ(manager_->findLoadedImage("_lmap_0", 0x123), lmap);
  EXPECT_EQ(lmap->refCount, 1);
  EXPECT_EQ(manager_->findLoadedImage("nothing", 0), nullptr);
}

TEST_F(TexManagerTest, MissingFileGivesOneYellowImage) {
  ImageInterface* first = manager_->findImage("textures/missing.tga", kImageDiffuse);
  ImageInterface* second = manager_->findImage("textures/missing.tga", kImageDiffuse);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first->name, "textures/missing");
  EXPECT_EQ(first->flags & kImageGenerated, kImageGenerated);
  const std::string message = "failed to find (textures/missing.tga).. generating default image\n";
  EXPECT_EQ(g_output.find(message), g_output.rfind(message));
  EXPECT_NE(g_output.find(message), std::string::npos);
  const textest::Upload* up = baseUpload(first);
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(up->pixels, (Bytes{255, 255, 0}));

  // A video file makes a video image; one without the video header has no data and never loads.
  writeFile("intro.ovid", Bytes(16, 1));
  g_output.clear();
  // Sixteen bytes of 1 carry the video extension but no signature, so the image is typed as video
  // yet its load fails with a message.
  ImageInterface* video = manager_->findImage("intro.ovid", 70);
  ASSERT_NE(video, nullptr);
  EXPECT_TRUE(video->isVideo());
  EXPECT_FALSE(video->load());
  EXPECT_NE(g_output.find("does not begin with a signature"), std::string::npos) << g_output;

  // A missing cube face is reported by the face's name.
  g_output.clear();
  ImageInterface* cube = manager_->findImage("env/sky", kImageCube);
  ASSERT_NE(cube, nullptr);
  EXPECT_STREQ(cube->name, "env/sky_px");
  EXPECT_NE(g_output.find("failed to find (env/sky_px).. generating default image\n"), std::string::npos);
}

TEST_F(TexManagerTest, HolesAreReusedAndTheTableShrinksFromItsTail) {
  const uint8_t texel[3] = {1, 2, 3};
  const ImageInfo info = {1, 1, 0, kPixelFormatRGB, 0, 99};
  // Three 1x1 images take the next three slots: a at builtIns_, b at +1, c at +2.
  ImageInterface* a = manager_->createImageFromPixels("_a", &info, 0x844, texel);
  ImageInterface* b = manager_->createImageFromPixels("_b", &info, 0x844, texel);
  ImageInterface* c = manager_->createImageFromPixels("_c", &info, 0x844, texel);
  ASSERT_EQ(manager_->getNumImages(), builtIns_ + 3);
  EXPECT_EQ(manager_->getImage(builtIns_ + 1), b);
  // Releasing a middle slot leaves a null hole and keeps the count; the next creation reuses the
  // hole.
  manager_->releaseImage(b);
  EXPECT_EQ(manager_->getNumImages(), builtIns_ + 3);
  EXPECT_EQ(manager_->getImage(builtIns_ + 1), nullptr);
  ImageInterface* d = manager_->createImageFromPixels("_d", &info, 0x844, texel);
  EXPECT_EQ(manager_->getImage(builtIns_ + 1), d);
  const unsigned cTexture = unsigned(c->textureId);
  // c sits at the tail, so releasing it shrinks the table and its device texture is the last one
  // deleted.
  manager_->releaseImage(c);
  EXPECT_EQ(manager_->getNumImages(), builtIns_ + 2);
  EXPECT_EQ(device_->deleted.back(), cTexture);
  // Once d goes, +1 is the tail and is trimmed; releasing a then brings the table back to the
  // built-ins.
  manager_->releaseImage(d);
  manager_->releaseImage(a);
  EXPECT_EQ(manager_->getNumImages(), builtIns_);
  // An index below zero or at the count gives null, and releasing null is tolerated.
  EXPECT_EQ(manager_->getImage(-1), nullptr);
  EXPECT_EQ(manager_->getImage(builtIns_), nullptr);
  manager_->releaseImage(nullptr);
}

TEST_F(TexManagerTest, UploadBuildsTheWholeLevelChain) {
  writeFile("big.tga", makeTga(300, 200));
  ImageInterface* image = manager_->findImage("big", kImageClamp | kImageNearest);
  ASSERT_TRUE(image->bind());
  const auto uploads = levels(image);
  // Halving with rounding down until both sides reach 1 gives nine levels, the height staying at 1
  // once there; pixel (5, 0) of level 0 starts at byte (0 * 300 + 5) * 3 = 15.
  ASSERT_EQ(uploads.size(), 9u);
  const int sizes[9][2] = {{300, 200}, {150, 100}, {75, 50}, {37, 25}, {18, 12},
                           {9, 6},     {4, 3},     {2, 1},   {1, 1}};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(uploads[size_t(i)]->level, i);
    EXPECT_EQ(uploads[size_t(i)]->info.width, sizes[i][0]);
    EXPECT_EQ(uploads[size_t(i)]->info.height, sizes[i][1]);
  }
  // Top row first, converted to RGB: pixel (5, 0) is red 5, green 0, blue 7.
  EXPECT_EQ(Bytes(uploads[0]->pixels.begin() + 15, uploads[0]->pixels.begin() + 18), (Bytes{5, 0, 7}));
  EXPECT_EQ(image->flags & kImageNoMips, 0u);
  // The clamp and nearest request flags reach the device as clamp-to-edge wrapping and nearest
  // filtering, with mipmaps on since the chain was built.
  EXPECT_EQ(device_->lastWrap, kWrapClampToEdge);
  EXPECT_EQ(device_->lastFilter, kFilterNearest);
  EXPECT_TRUE(device_->lastMipmapped);
  EXPECT_EQ(device_->pushes, 0);
  EXPECT_EQ(image->memory, imageByteSize(&image->info, 0));
  EXPECT_EQ(image->getTextureId(), image->textureId);
}

TEST_F(TexManagerTest, CompressedLevelsAreCountedInBlocks) {
  // 5x5 DXT1 with no stored levels: one level of 2x2 blocks.
  writeFile("five.dds", makeDxt1Dds(5, 5, 0, 32));
  ImageInterface* five = manager_->findImage("five", 0);
  ASSERT_TRUE(five->load());
  auto uploads = levels(five);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_TRUE(uploads[0]->compressed);
  EXPECT_EQ(uploads[0]->bytes, 32);
  // A level count of 0 means one level, so the image is marked no-mips and the device is told no
  // mipmaps.
  EXPECT_TRUE(five->flags & kImageNoMips);
  EXPECT_FALSE(device_->lastMipmapped);

  // 8x8 claiming 4 levels but holding 2: only the levels present are uploaded.
  writeFile("short.dds", makeDxt1Dds(8, 8, 4, 32 + 8));
  ImageInterface* cut = manager_->findImage("short", 0);
  ASSERT_TRUE(cut->load());
  uploads = levels(cut);
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[1]->info.width, 4);
  EXPECT_EQ(uploads[1]->bytes, 8);
}

TEST_F(TexManagerTest, DownSizingAndBumpExpansionOnUpload) {
  // With image_downSize at 1 the 1024 image is uploaded at 256, whose chain from 256 down to 1 is
  // nine levels.
  setVar("image_downSize", "1");
  writeFile("huge.tga", makeTga(1024, 1024));
  ImageInterface* limited = manager_->findImage("huge", 0);
  ASSERT_TRUE(limited->load());
  EXPECT_EQ(levels(limited).size(), 9u);
  EXPECT_EQ(limited->info.width, 256);
  // kImageNoDownSize is part of the key, so this is a second image of the same file kept at 1024,
  // with eleven levels.
  ImageInterface* kept = manager_->findImage("huge", kImageNoDownSize);
  ASSERT_NE(kept, limited);
  ASSERT_TRUE(kept->load());
  EXPECT_EQ(levels(kept).size(), 11u);
  EXPECT_EQ(kept->info.width, 1024);

  writeFile("bump.tga", makeTga(2, 1));
  // Bump plus no-mips expands the 2x1 RGB file to RGBA: each pixel keeps red x, green 0, blue 7
  // and its alpha equals its red, so x = 1 gives {1, 0, 7, 1}.
  ImageInterface* bump = manager_->findImage("bump", kImageBump | kImageNoMips);
  ASSERT_TRUE(bump->load());
  const textest::Upload* up = baseUpload(bump);
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(up->info.pixelFormat, kPixelFormatRGBA);
  EXPECT_EQ(up->pixels, (Bytes{0, 0, 7, 0, 1, 0, 7, 1}));
}

// A file that is found but cannot be decoded is said once, by name, and draws as the missing-file
// image (never read again on each bind, never leaving its surfaces undrawn); other images of the
// same file take the stand-in silently, until "reloadImages" lets the file be read again.
TEST_F(TexManagerTest, UndecodableFilesAreSaidOnceAndDrawAsTheDefault) {
  // Forty bytes of 0xAB exist under the name but are not a readable TGA.
  writeFile("broken.tga", Bytes(40, 0xAB));
  g_output.clear();
  ImageInterface* image = manager_->findImage("broken", 0);
  ASSERT_NE(image, nullptr);
  // Load still succeeds because the default pixels take the file's place; the hundred binds after
  // it must neither read the file again nor repeat the warning.
  EXPECT_TRUE(image->load());
  for (int i = 0; i < 100; ++i)
    EXPECT_TRUE(image->bind());
  EXPECT_NE(image->getTextureId(), 0);
  EXPECT_EQ(selectBoundImage(image), image);
  const std::string warning = "WARNING: image 'broken.tga' could not be read.. using the default image\n";
  EXPECT_NE(g_output.find(warning), std::string::npos) << g_output;
  EXPECT_EQ(g_output.find(warning), g_output.rfind(warning)) << g_output;
  const textest::Upload* up = baseUpload(image);
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(up->info.width, 1);
  EXPECT_EQ(up->pixels, (Bytes{255, 255, 0})) << "the missing-file colour";

  g_output.clear();
  ImageInterface* diffuse = manager_->findImage("broken", kImageDiffuse);
  ASSERT_NE(diffuse, image);
  EXPECT_TRUE(diffuse->load());
  EXPECT_EQ(g_output, "") << "the same file is not read or said again";

  // reloadImages forgets the failure, so the next bind reads the file and warns again.
  g_cmdSystem->executeText("reloadImages");
  EXPECT_TRUE(image->bind());
  EXPECT_NE(g_output.find(warning), std::string::npos) << "a reload reads it again: " << g_output;
}

TEST_F(TexManagerTest, SubstitutesFollowTheSkipVariables) {
  const uint8_t texel[3] = {1, 2, 3};
  const ImageInfo info = {1, 1, 0, kPixelFormatRGB, 0, 99};
  // Each image carries one role flag; the skip variables swap an image for the built-in of that
  // role.
  ImageInterface* diffuse = manager_->createImageFromPixels("_d", &info, 0x80000000u | kImageDiffuse, texel);
  ImageInterface* bump = manager_->createImageFromPixels("_b", &info, 0x80000000u | kImageBump, texel);
  ImageInterface* specular =
      manager_->createImageFromPixels("_s", &info, 0x80000000u | kImageSpecular, texel);
  EXPECT_EQ(selectBoundImage(diffuse), diffuse);
  setVar("r_skipDiffuse", "1");
  setVar("r_skipBump", "1");
  setVar("r_skipSpecular", "1");
  // With all three skips on, diffuse becomes white, bump the flat bump and specular black.
  EXPECT_EQ(selectBoundImage(diffuse), g_whiteImage);
  EXPECT_EQ(selectBoundImage(bump), g_flatBumpImage);
  EXPECT_EQ(selectBoundImage(specular), g_blackImage);
  setVar("r_skipDiffuse", "0");
  setVar("r_skipBump", "0");
  setVar("r_skipSpecular", "0");

  // "r_singleTexture" past the table binds the last slot (holes never stay at the tail).
  setVar("r_singleTexture", "100000");
  // An index beyond the count selects the last slot, here specular, the latest creation.
  EXPECT_EQ(selectBoundImage(diffuse), specular);
  ImageInterface* last = manager_->createImageFromPixels("_last", &info, 0x844, texel);
  ImageInterface* tail = manager_->createImageFromPixels("_tail", &info, 0x844, texel);
  // Releasing the earlier of the two new images leaves a hole, but the last slot still holds tail,
  // so tail is bound.
  manager_->releaseImage(last);
  EXPECT_EQ(selectBoundImage(diffuse), tail);
  // -1 turns the override off again for the binds below.
  setVar("r_singleTexture", "-1");

  // Binding applies the LOD bias only to images with levels.
  setVar("image_bias", "3");
  device_->lodBiasCalls = 0;
  EXPECT_TRUE(bindImage(diffuse));
  EXPECT_EQ(device_->bound, unsigned(diffuse->textureId));
  EXPECT_EQ(device_->lodBiasCalls, 0);  // a 1x1 image has one level
  writeFile("mipped.tga", makeTga(4, 4));
  // A 4x4 file has three levels, so this bind sets the bias once, to the variable's 3.
  EXPECT_TRUE(bindImage(manager_->findImage("mipped", 0)));
  EXPECT_EQ(device_->lodBiasCalls, 1);
  EXPECT_EQ(device_->lodBias, 3.0f);
  EXPECT_FALSE(bindImage(nullptr));
}

TEST_F(TexManagerTest, BuiltInImagesFollowTheirFormulas) {
  // Eleven images are generated at start-up.
  EXPECT_EQ(builtIns_, 11);
  // Reads one texel from the newest level-0 upload of a face at byte (y * width + x) * bpp, bpp
  // being 4 for RGBA and 3 otherwise; (8, 0) of a 16-wide RGB image starts at byte 24.
  auto texel = [&](ImageInterface* image, int x, int y, int face = 0) {
    const textest::Upload* up = baseUpload(image, face);
    const int bpp = up->info.pixelFormat == kPixelFormatRGBA ? 4 : 3;
    const size_t at = (size_t(y) * up->info.width + x) * bpp;
    return Bytes(up->pixels.begin() + long(at), up->pixels.begin() + long(at) + bpp);
  };
  EXPECT_EQ(texel(g_whiteImage, 0, 0), (Bytes{255, 255, 255}));
  EXPECT_EQ(texel(g_blackImage, 0, 0), (Bytes{0, 0, 0}));
  EXPECT_EQ(texel(g_flatBumpImage, 0, 0), (Bytes{128, 128, 255, 128}));
  // The default image alternates black and white texels, (0, 0) black, (1, 0) white, (1, 1) black,
  // and is not clamped.
  EXPECT_EQ(texel(g_defaultImage, 0, 0), (Bytes{0, 0, 0}));
  EXPECT_EQ(texel(g_defaultImage, 1, 0), (Bytes{255, 255, 255}));
  EXPECT_EQ(texel(g_defaultImage, 1, 1), (Bytes{0, 0, 0}));
  EXPECT_EQ(g_defaultImage->flags & kImageClamp, 0u);
  ImageInterface* gray = manager_->findLoadedImage("_gray", 0);
  ASSERT_NE(gray, nullptr);
  EXPECT_EQ(texel(gray, 0, 0), (Bytes{128, 128, 128}));
  ImageInterface* quadratic = manager_->findLoadedImage("_quadratic", 0);
  EXPECT_EQ(texel(quadratic, 0, 0)[0], 255);
  EXPECT_EQ(texel(quadratic, 8, 0)[0], 63);  // 0.25 x 255
  EXPECT_EQ(texel(quadratic, 15, 0)[0], 0);  // (1/16)^2 x 255 = 0.996
  // "_fog": alpha grows with the distance from the centre; corner u = v = 1.0583.
  EXPECT_EQ(texel(g_fogImage, 64, 64)[3], 0);
  EXPECT_EQ(texel(g_fogImage, 0, 0)[3], 255);
  EXPECT_EQ(texel(g_fogImage, 96, 64), (Bytes{255, 255, 255, 75}));  // u 0.5417: 74.8 rounded
  // "_fogEnter": opaque before the entry edge, clear deep inside.
  EXPECT_EQ(texel(g_fogEnterImage, 0, 0)[3], 255);
  EXPECT_EQ(texel(g_fogEnterImage, 63, 63)[3], 0);
  EXPECT_EQ(texel(g_fogEnterImage, 31, 31)[3], 23);   // a = b = 0.953: 1 - e = 0.0916
  EXPECT_EQ(texel(g_fogEnterImage, 16, 63)[3], 131);  // a = 0.484, b = 1
  // "_currentRender": powers of two over 800 x 600.
  EXPECT_EQ(g_currentRenderImage->info.width, 1024);
  EXPECT_EQ(g_currentRenderImage->info.height, 1024);
  // "_normalCubeMap": each face's centre points along its axis.
  EXPECT_EQ(g_normalCubeMapImage->info.textureType, kTextureTypeCube);
  const Bytes axes[6] = {{254, 128, 128}, {1, 128, 128},   {128, 254, 128},
                         {128, 1, 128},   {128, 128, 254}, {128, 128, 1}};
  // Each face's centre is compared with its axis colour within 4 per channel: 254 or 1 along the
  // axis, 128 across it.
  for (int f = 0; f < 6; ++f) {
    const Bytes centre = texel(g_normalCubeMapImage, 16, 16, f);
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(centre[size_t(c)], axes[f][size_t(c)], 4) << "face " << f;
  }
  // The mirror image holds a single reference.
  EXPECT_EQ(g_mirrorRenderImage->refCount, 1);
  EXPECT_EQ(std::string(g_mirrorRenderImage->name), "_mirrorRenderMap");

  // Reloading regenerates the built-ins in place.
  const int count = manager_->getNumImages();
  g_cmdSystem->executeText("reloadImages");
  EXPECT_EQ(manager_->getNumImages(), count);
  EXPECT_TRUE(g_whiteImage->loaded);
  EXPECT_EQ(texel(g_whiteImage, 0, 0), (Bytes{255, 255, 255}));
}

TEST_F(TexManagerTest, CreateImageNamesAndRespecifies) {
  // Images created without a name are called _renderMap_ plus a counter starting at 0.
  ImageInterface* a = manager_->createRGBImage(64, 32, 0, nullptr);
  ImageInterface* b = manager_->createRGBImage(16, 16, 0, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->name, "_renderMap_0");
  EXPECT_STREQ(b->name, "_renderMap_1");
  EXPECT_EQ(a->flags & 0x806u, 0x806u);
  const ImageInfo bigger = {128, 64, 0, kPixelFormatRGBA, 0, 99};
  // Creating with an existing name respecifies that image in place: same pointer, new size and
  // format, and an upload with no pixels.
  EXPECT_EQ(manager_->createImage(&bigger, 0, "_renderMap_0"), a);
  EXPECT_EQ(a->info.width, 128);
  EXPECT_EQ(a->info.pixelFormat, kPixelFormatRGBA);
  const textest::Upload* up = baseUpload(a);
  ASSERT_NE(up, nullptr);
  EXPECT_TRUE(up->pixels.empty());  // storage only
}

TEST_F(TexManagerTest, WithoutADeviceImagesLoadWithoutTextures) {
  // With the device not ready the file is still read and level 0 counted, 4 * 4 * 3 = 48 bytes,
  // but no texture is made: textureId stays -1 and getTextureId reports 0.
  device_->ready = false;
  writeFile("plain.tga", makeTga(4, 4));
  ImageInterface* image = manager_->findImage("plain", 0);
  ASSERT_TRUE(image->load());
  EXPECT_TRUE(image->loaded);
  EXPECT_EQ(image->textureId, -1);
  EXPECT_EQ(image->memory, 4 * 4 * 3);
  EXPECT_EQ(image->getTextureId(), 0);
}

TEST_F(TexManagerTest, ListingAndDumping) {
  writeFile("pics/a_rather_long_directory_name/and_a_long_file.tga", makeTga(4, 2));
  ImageInterface* image = manager_->findImage("pics/a_rather_long_directory_name/and_a_long_file", 0);
  ASSERT_TRUE(image->load());
  // A found but unloaded image is listed as not in memory.
  manager_->findImage("pics/not_loaded", 0);
  g_output.clear();
  g_cmdSystem->executeText("listImages");
  // The listing must open with a rule of 82 dashes, the column header and the rule again; rfind
  // from position 0 tests a prefix.
  const std::string rule(82, '-');
  EXPECT_EQ(g_output.rfind(
                rule + "\n      NAME                                     SIZE MIPS       FMT   BYTE SIZE\n" +
                    rule + "\n",
                0),
            0u);
  char line[200];
  // The name shows its last 30 characters.
  std::snprintf(line, sizeof(line), "%4d: %-30s%30s%5d Kbytes\n", builtIns_, "directory_name/and_a_long_file",
                "4x2x24 [ 3] [    888]", 0);
  EXPECT_NE(g_output.find(line), std::string::npos) << g_output;
  EXPECT_NE(g_output.find("[not in memory]"), std::string::npos);
  EXPECT_NE(g_output.find("\testimated texture memory: "), std::string::npos);

  // "dumpTexture" needs exactly two arguments and writes through the image's own data, into the
  // game folder whatever folder the engine runs in.
  g_output.clear();
  const std::string index = std::to_string(builtIns_);
  // With a single argument the command prints and writes nothing.
  g_cmdSystem->executeText(("dumpTexture " + index).c_str());
  EXPECT_EQ(g_output, "");
  const std::filesystem::path runFolder = std::filesystem::current_path();
  std::filesystem::create_directories(root_ / "elsewhere");
  // The working folder moves during the dump and is restored before any check, so the relative
  // name must resolve under the game root.
  std::filesystem::current_path(root_ / "elsewhere");
  g_cmdSystem->executeText(("dumpTexture " + index + " dumps/dumped.tga").c_str());
  std::filesystem::current_path(runFolder);
  EXPECT_EQ(g_output, "   'dumps/dumped.tga' saved...\n");
  // 18 header bytes plus 4 * 2 * 3 pixel bytes: level 0 written as uncompressed 24-bit.
  EXPECT_EQ(readFile("dumps/dumped.tga").size(), 18u + 4 * 2 * 3);
  EXPECT_FALSE(std::filesystem::exists(root_ / "elsewhere" / "dumps")) << "not in the working folder";
  // An index past the table writes nothing.
  g_cmdSystem->executeText("dumpTexture 9999 nothing.tga");
  EXPECT_FALSE(exists("nothing.tga"));

  // Names reaching outside the game tree are refused by the file system every writer goes through.
  const std::filesystem::path outside =
      root_.parent_path() / ("outside_" + root_.filename().string() + ".tga");
  // Parent steps with either slash, a parent step after a folder, and an absolute path beside the
  // root must all report the error.
  for (const std::string& name : {std::string("../precious.tga"), std::string("dumps/../../precious.tga"),
                                  std::string("..\\precious.tga"), outside.string()}) {
    g_output.clear();
    g_cmdSystem->executeText(("dumpTexture " + index + " " + name).c_str());
    EXPECT_NE(g_output.find("ERROR saving"), std::string::npos) << name << "\n" << g_output;
  }
  EXPECT_FALSE(std::filesystem::exists(root_.parent_path() / "precious.tga"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "precious.tga")) << "beside the game folder";
  EXPECT_FALSE(std::filesystem::exists(outside));
}

TEST_F(TexManagerTest, ReloadFlagsLoadedImagesAndLoadsThemOnUse) {
  writeFile("wall.tga", makeTga(2, 2));
  ImageInterface* wall = manager_->findImage("wall", 0);
  ASSERT_TRUE(wall->load());
  // Kept to show that loading after the reload makes a new texture.
  const int firstTexture = wall->textureId;
  // Flagging marks every loaded image unloaded and due for reload; reloadFlagged clears the flag
  // but leaves the read for the next use.
  manager_->flagAllForReload();
  EXPECT_FALSE(wall->loaded);
  EXPECT_TRUE(wall->flags & kImageReload);
  manager_->reloadFlagged();
  EXPECT_FALSE(wall->flags & kImageReload);
  EXPECT_FALSE(wall->loaded);
  EXPECT_EQ(manager_->findImage("wall", 0), wall);
  // Binding loads it again and the device hands back a different texture id.
  EXPECT_TRUE(wall->bind());
  EXPECT_TRUE(wall->loaded);
  EXPECT_NE(wall->textureId, firstTexture);
}

TEST_F(TexManagerTest, CubeMapsUploadSixClampedFaces) {
  // Each face file is the base name plus one of these suffixes.
  const char* faces[] = {"_px", "_nx", "_py", "_ny", "_pz", "_nz"};
  for (const char* f : faces)
    writeFile(std::string("env/box") + f + ".tga", makeTga(4, 4));
  ImageInterface* cube = manager_->findImage("env/box", kImageCube);
  ASSERT_NE(cube, nullptr);
  EXPECT_STREQ(cube->name, "env/box");
  ASSERT_TRUE(cube->load());
  EXPECT_EQ(cube->info.textureType, kTextureTypeCube);
  for (int f = 0; f < 6; ++f)
    EXPECT_NE(baseUpload(cube, f), nullptr) << f;
  // Six uploads means one level per face with no chain, and memory counts 6 * 4 * 4 * 3 = 288
  // bytes.
  EXPECT_EQ(levels(cube).size(), 6u);  // one level each
  EXPECT_EQ(device_->lastWrap, kWrapClampToEdge);
  EXPECT_EQ(cube->memory, 6 * 4 * 4 * 3);
}

// No device is made here, so the factory's manager runs without one.
class TexManagerFactoryTest : public textest::TexEnv {};

TEST_F(TexManagerFactoryTest, TheCommonManagerCreatesItByItsBit) {
  // The entry for kManagerTexture must provide both create and destroy.
  const ManagerFactory& factory = g_managerFactories[kManagerTexture];
  ASSERT_NE(factory.create, nullptr);
  ASSERT_NE(factory.destroy, nullptr);
  ASSERT_TRUE(factory.create());
  ASSERT_NE(g_texManager, nullptr);
  EXPECT_NE(g_output.find("initializing (Texture Manager)\n"), std::string::npos);
  EXPECT_NE(g_output.find("generating... _white\n"), std::string::npos);
  EXPECT_EQ(g_texManager->getNumImages(), 11);
  EXPECT_NE(g_cmdSystem->findCommand("listImages"), nullptr);
  // Without a device the built-ins count as loaded without textures.
  EXPECT_TRUE(g_whiteImage->loaded);
  EXPECT_EQ(g_whiteImage->textureId, -1);
  // destroy clears g_texManager and prints the shut-down line; a second create then starts again
  // from the eleven built-ins.
  factory.destroy();
  EXPECT_EQ(g_texManager, nullptr);
  EXPECT_NE(g_output.find("shutting down texture module\n"), std::string::npos);
  // A second start in the same process begins clean.
  ASSERT_TRUE(factory.create());
  EXPECT_EQ(g_texManager->getNumImages(), 11);
  factory.destroy();
}

}  // namespace
