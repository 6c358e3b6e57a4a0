// ImageInterface: loading one image from its file (or six cube faces), uploading it level by level
// through the render device with down-sizing and a generated mip chain, binding with substitutes,
// reading it back and saving it.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/convarsystem.h"
#include "lib/interface/texmanager.h"
#include "lib/list.h"
#include "lib/str.h"
#include "render/texture/imagefiles.h"
#include "render/texture/imageresample.h"
#include "render/texture/texmgrinfo.h"
#include "render/texture/videoimage.h"

// clang-format off
static ConVar r_singleTexture("r_singleTexture", "-1", 0x2002, "uses the same texture for all 'bindImage' calls");
// Read by bindImage, which passes it as the level-of-detail bias only for images whose flags lack
// kImageNoMips; the last two arguments bound it to 0..64.
static ConVar image_bias("image_bias", "0", 0x20002, "bias the mip map sampling", 0.0f, 64.0f);
// The skip switches are tested in selectBoundImage in the order diffuse, bump, specular, and the
// first that matches picks the substitute.
static ConVar r_skipSpecular("r_skipSpecular", "0", 0x22011, "renders lit geometry without specular texture");
static ConVar r_skipDiffuse("r_skipDiffuse", "0", 0x2011, "renders lit geometry without diffuse textures");
static ConVar r_skipBump("r_skipBump", "0", 0x22011, "renders lit geometry with simple shading");
// clang-format on

namespace {

// Entry i names face i as loadImageData reads it, so both tables must keep one face order; the
// camera names are used when kImageCameraBit is set.
const char* const kCubeSuffixes[6] = {"_px", "_nx", "_py", "_ny", "_pz", "_nz"};
const char* const kCameraSuffixes[6] = {"_right", "_left", "_up", "_down", "_forward", "_back"};

// Without a ready device, upload only counts memory and bindImage binds nothing, yet both report
// success.
bool deviceReady() {
  return g_renderInterface && g_renderInterface->isReady();
}

// Nulls each pointer after freeing it, so a second call on the same faces frees nothing twice.
void freeFaces(ImageData* faces, int count) {
  for (int i = 0; i < count; ++i) {
    imageFree(faces[i].pixels);
    faces[i].pixels = nullptr;
  }
}

// Reads a file by the extension in its found name.
bool readImageFile(const char* fileName, ImageData* out) {
  // Matches the text anywhere in the name, in this order: a name holding both ".tga" and ".dds" is
  // read as TGA.
  if (std::strstr(fileName, ".tga"))
    return loadTGA(fileName, out);
  if (std::strstr(fileName, ".dds"))
    return loadDDS(fileName, out);
  if (std::strstr(fileName, ".jpg"))
    return loadJPEG(fileName, out);
  if (std::strstr(fileName, ".bmp"))
    return loadBMP(fileName, out);
  if (std::strstr(fileName, ".ovid"))
    return readVideoFirstFrame(fileName, out);
  return false;
}

// Bump maps carry their first channel in alpha too.
void expandRGBToRGBA(ImageData* data) {
  // Only the first level is converted. RGBA gets red copied into alpha in place; RGB is rebuilt
  // into a new 4-byte block, e.g. (10,20,30),(40,50,60) becomes (10,20,30,10),(40,50,60,40). If
  // allocation fails, the data is left unchanged.
  const int format = data->info.pixelFormat;
  if (!data->pixels || (format != kPixelFormatRGB && format != kPixelFormatRGBA))
    return;
  const size_t count = size_t(data->info.width) * data->info.height;
  if (format == kPixelFormatRGBA) {
    for (size_t i = 0; i < count; ++i)
      data->pixels[i * 4 + 3] = data->pixels[i * 4];
    return;
  }
  uint8_t* block = imageAlloc(count * 4 + 4);
  if (!block)
    return;
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(block + i * 4, data->pixels + i * 3, 3);
    block[i * 4 + 3] = data->pixels[i * 3];
  }
  imageFree(data->pixels);
  data->pixels = block;
  data->byteSize = int32_t(count * 4);
  data->info.pixelFormat = kPixelFormatRGBA;
  // The new block holds one level only, so any stored mips are dropped and uploadFace builds the
  // chain again.
  data->mipCount = 0;
}

// Files found but unreadable, said once each: the images of one file under other load flags, and
// the reloads of a restart, take the stand-in without reading it again ("reloadImages" forgets).
List<String> s_unreadableFiles;

// A case-insensitive linear search over every file reported so far.
bool isUnreadable(const char* file) {
  for (const String& known : s_unreadableFiles)
    if (String::icmp(known.c_str(), file) == 0)
      return true;
  return false;
}

// A file that was found but cannot be read draws as a missing file does; without this every bind
// would read it again, print the decoder's complaint again and draw nothing.
bool loadStandIn(ImageInterface* image) {
  if (image->flags & (kImageGenerated | kImageAny))
    return false;
  char file[160];
  std::snprintf(file, sizeof(file), "%s%s", image->name, image->extension);
  // The name is built exactly as load builds it, so the list lookup in load finds this entry on
  // later loads.
  if (!isUnreadable(file)) {
    cmdPrintf("WARNING: image '%s' could not be read.. using the default image\n", file);
    s_unreadableFiles.append(String(file));
  }
  // One RGB pixel per face; the 4 spare bytes match the slack of the other allocations here.
  static const uint8_t kMissing[3] = {255, 255, 0};
  const bool cube = (image->flags & kImageCube) != 0;
  const int count = cube ? 6 : 1;
  ImageData faces[6] = {};
  for (int i = 0; i < count; ++i) {
    faces[i].info = ImageInfo{1, 1, 0, kPixelFormatRGB, cube ? kTextureTypeCube : kTextureType2D, 99};
    faces[i].pixels = imageAlloc(sizeof(kMissing) + 4);
    if (!faces[i].pixels) {
      freeFaces(faces, i);
      return false;
    }
    std::memcpy(faces[i].pixels, kMissing, sizeof(kMissing));
    faces[i].byteSize = int32_t(sizeof(kMissing));
  }
  // upload takes the faces and frees their pixels.
  return image->upload(faces, count);
}

}  // namespace

ImageInterface::ImageInterface() = default;

ImageInterface::~ImageInterface() {
  unload();
}

// selectBoundImage returns null when no image can be loaded, and bindImage then returns false.
bool ImageInterface::bind() {
  return bindImage(selectBoundImage(this));
}

bool ImageInterface::load() {
  if (loaded)
    return true;
  char file[160];
  std::snprintf(file, sizeof(file), "%s%s", name, extension);
  if (!(flags & (kImageGenerated | kImageAny)) && isUnreadable(file))
    return loadStandIn(this);
  ImageData faces[6] = {};
  const int count = loadImageData(faces);
  if (count == 0)
    return loadStandIn(this);
  return upload(faces, count);
}

// Deletes with the main context current, then restores the caller's context. The fields are reset
// even without a device, so the next load creates a new texture.
void ImageInterface::unload() {
  if (textureId >= 0 && g_renderInterface) {
    g_renderInterface->pushContext();
    g_renderInterface->makeMainContextCurrent();
    g_renderInterface->deleteTexture(unsigned(textureId));
    g_renderInterface->popContext();
  }
  textureId = -1;
  loaded = false;
}

// Returns 0 while no texture exists, for example after an upload made without a ready device.
int ImageInterface::getTextureId() {
  if (!loaded)
    load();
  return textureId < 0 ? 0 : textureId;
}

// Video hooks that a still image ignores; isVideo returning false sends loadImageData to the file
// path.
bool ImageInterface::open() {
  return true;
}
void ImageInterface::setLoop(int) {}
void ImageInterface::restart() {}
void ImageInterface::setClockRegister(int) {}
bool ImageInterface::isVideo() const {
  return false;
}

// Returns the number of faces filled: 0, 1 or 6. When a cube face fails, the faces read so far,
// including the failed one, are freed.
int ImageInterface::loadImageData(ImageData* faces) {
  if (flags & kImageCube) {
    const char* const* suffixes = (flags & kImageCameraBit) ? kCameraSuffixes : kCubeSuffixes;
    for (int i = 0; i < 6; ++i) {
      char faceName[160];
      char found[256];
      std::snprintf(faceName, sizeof(faceName), "%s%s", name, suffixes[i]);
      faces[i] = ImageData{};
      if (!TexMgrInfo::findImageFile(found, sizeof(found), faceName) || !readImageFile(found, &faces[i])) {
        freeFaces(faces, i + 1);
        return 0;
      }
      faces[i].info.textureType = kTextureTypeCube;
    }
    return 6;
  }
  faces[0] = ImageData{};
  // A generated image is read back from its texture when possible, otherwise replaced by a zeroed
  // block of one level of its info.
  if (flags & (kImageGenerated | kImageAny)) {
    if (readBack(&faces[0]))
      return 1;
    const int64_t size = imageByteSize(&info, kImageNoMips);
    if (size <= 0)
      return 0;
    faces[0].info = info;
    faces[0].pixels = imageAlloc(size_t(size) + 4);
    if (!faces[0].pixels)
      return 0;
    std::memset(faces[0].pixels, 0, size_t(size));
    faces[0].byteSize = int32_t(size);
    return 1;
  }
  // A video's pixels are its first frame (saving or dumping it writes that).
  if (isVideo())
    return static_cast<VideoImage*>(this)->loadFirstFrame(&faces[0]) ? 1 : 0;
  char fileName[160];
  std::snprintf(fileName, sizeof(fileName), "%s%s", name, extension);
  if (!readImageFile(fileName, &faces[0]))
    return 0;
  faces[0].info.textureType = kTextureType2D;
  return 1;
}

namespace {

// kImageEndsBlack* bits of one level of 8-bit RGB or RGBA pixels (rows top first).
uint8_t blackEndsOf(const ImageInfo& info, const uint8_t* pixels) {
  // Clears a bit once any row's first (or last) pixel has a non-zero RGB. For 3x2 RGB with black
  // first pixels and a last pixel of (0,0,1), only kImageEndsBlackFirst remains. Volumes return 0.
  const int bpp = info.pixelFormat == kPixelFormatRGB ? 3 : (info.pixelFormat == kPixelFormatRGBA ? 4 : 0);
  if (pixels == nullptr || bpp == 0 || info.width <= 0 || info.height <= 0 || info.depth > 1)
    return 0;
  uint8_t ends = kImageEndsBlackFirst | kImageEndsBlackLast;
  for (int y = 0; y < info.height && ends != 0; ++y) {
    const uint8_t* row = pixels + size_t(y) * size_t(info.width) * size_t(bpp);
    const uint8_t* last = row + size_t(info.width - 1) * size_t(bpp);
    if (row[0] != 0 || row[1] != 0 || row[2] != 0)
      ends &= uint8_t(~kImageEndsBlackFirst);
    if (last[0] != 0 || last[1] != 0 || last[2] != 0)
      ends &= uint8_t(~kImageEndsBlackLast);
  }
  return ends;
}

}  // namespace

// Takes ownership of the faces' pixels on both paths. It always marks the image loaded, and
// without a device it only sums the stored byte sizes.
bool ImageInterface::upload(ImageData* faces, int count) {
  memory = 0;
  blackEnds = 0;
  info = faces[0].info;
  loaded = true;
  if (!deviceReady()) {
    for (int i = 0; i < count; ++i)
      memory += faces[i].byteSize;
    freeFaces(faces, count);
    return true;
  }
  RenderInterface* device = g_renderInterface;
  if (textureId < 0)
    textureId = int32_t(device->createTexture());
  device->pushContext();
  device->makeMainContextCurrent();
  int type = info.textureType;
  uint32_t uploadFlags = flags;
  // Cube faces are clamped, kept at full size and given no mips, whatever the image's flags ask.
  if (type == kTextureTypeCube || count == 6) {
    type = kTextureTypeCube;
    uploadFlags |= kImageClamp | kImageNoDownSize | kImageNoMips;
  } else if (type != kTextureType3D) {
    type = kTextureType2D;
  }
  device->bindTexture(type, unsigned(textureId));
  // Taken before uploadFace, whose size limiting can change byteSize; compressed memory is counted
  // from this stored size.
  const int32_t firstSize = faces[0].byteSize;
  for (int i = 0; i < count; ++i) {
    faces[i].info.textureType = type;
    uploadFace(type, i, &faces[i], uploadFlags);
    // uploadFace restores each face's base info after any down-sizing, so info ends as the last
    // face's first level.
    info = faces[i].info;
  }
  info.textureType = type;
  const bool compressed = imageFormatIsCompressed(info.pixelFormat);
  // imageByteSize sees the flags as uploadFace left them (kImageNoMips set or cleared), so memory
  // counts the mip chain only when one was uploaded. It is capped at the int32 maximum.
  const int64_t perFace = compressed ? firstSize : imageByteSize(&info, flags);
  memory = int32_t(std::min<int64_t>(perFace * count, 0x7FFFFFFF));
  device->popContext();
  return true;
}

// Bump maps are widened to RGBA, then size-limited, before any level is uploaded. All pixels are
// freed at the end, including levels built here.
bool ImageInterface::uploadFace(int type, int face, ImageData* data, uint32_t uploadFlags) {
  RenderInterface* device = g_renderInterface;
  const bool compressed = imageFormatIsCompressed(data->info.pixelFormat);
  if ((uploadFlags & kImageBump) && !compressed)
    expandRGBToRGBA(data);
  if (isImageSizeLimited(uploadFlags) && data->pixels)
    limitImageSize(data, data, uploadFlags);
  device->setTextureWrap(type, (uploadFlags & kImageClamp) ? kWrapClampToEdge : kWrapRepeat);

  const int stored = std::max<int>(data->mipCount, 1);
  int levels = stored;
  // Uncompressed images with fewer than 2 stored levels get a generated chain unless mips are off;
  // each level halves the previous one, floored at 1, e.g. 256x64 gives 128x32, 64x16 and so on.
  if (!compressed && data->mipCount < 2 && !(uploadFlags & kImageNoMips) && data->pixels)
    levels = imageMipCountFor(&data->info);
  // The member flags record whether mips exist; upload's memory count and bindImage's bias read
  // them.
  if (levels == 1) {
    flags |= kImageNoMips;
  } else {
    flags &= ~uint32_t(kImageNoMips);
  }
  device->setTextureFilter(type, (uploadFlags & kImageNearest) ? kFilterNearest : kFilterTrilinear,
                           levels >= 2);

  const int bpp = compressed ? 0 : imageFormatBitsPerPixel(data->info.pixelFormat) / 8;
  const ImageInfo base = data->info;
  uint8_t* made = nullptr;  // the last level built here
  const uint8_t* previous = nullptr;
  ImageInfo previousInfo = base;
  int64_t offset = 0;
  int width = base.width;
  int height = base.height;
  for (int i = 0; i < levels; ++i) {
    ImageInfo levelInfo = base;
    levelInfo.width = width;
    levelInfo.height = height;
    levelInfo.textureType = type;
    // For 256x64 RGB, bpp is 3, so level 0 is 49152 bytes and level 1 is 12288.
    const int64_t levelSize = compressed ? imageCompressedLevelSize(base.pixelFormat, width, height)
                                         : int64_t(width) * height * std::max(base.depth, 1) * bpp;
    const uint8_t* pixels = nullptr;
    if (i < stored) {
      if (data->pixels) {
        // Stored levels are read only as far as the block holds them.
        if (offset + levelSize > data->byteSize)
          break;
        pixels = data->pixels + offset;
        offset += levelSize;
      }
    } else {
      ImageData source = {previousInfo, const_cast<uint8_t*>(previous), 0, 0};
      ImageData half = {};
      // The previous level may be the old made block, so it is freed only after the resize has
      // read it.
      resizeImage(&half, &source, width, height, uploadFlags);
      imageFree(made);
      made = half.pixels;
      if (!made)
        break;
      pixels = made;
    }
    if (compressed) {
      device->uploadCompressedTexImage(&levelInfo, i, pixels, int(levelSize), face);
    } else {
      device->uploadTexImage(&levelInfo, i, pixels, face);
      // What the first level holds as uploaded (after any down-sizing).
      if (i == 0 && type == kTextureType2D)
        blackEnds = blackEndsOf(levelInfo, pixels);
    }
    previous = pixels;
    previousInfo = levelInfo;
    width = std::max(width / 2, 1);
    height = std::max(height / 2, 1);
  }
  // The caller gets the first level's info after limiting, not that of the last level uploaded.
  data->info = base;
  data->info.textureType = type;
  imageFree(made);
  imageFree(data->pixels);
  data->pixels = nullptr;
  return true;
}

// Reads one level of an uncompressed, loaded texture; the buffer is zeroed first, so a short read
// leaves zeros.
bool ImageInterface::readBack(ImageData* data) {
  if (!loaded || textureId < 0 || !deviceReady() || imageFormatIsCompressed(info.pixelFormat))
    return false;
  const int64_t size = imageByteSize(&info, kImageNoMips);
  if (size <= 0)
    return false;
  *data = ImageData{};
  data->info = info;
  data->pixels = imageAlloc(size_t(size) + 4);
  if (!data->pixels)
    return false;
  std::memset(data->pixels, 0, size_t(size));
  data->byteSize = int32_t(size);
  g_renderInterface->pushContext();
  g_renderInterface->makeMainContextCurrent();
  g_renderInterface->bindTexture(info.textureType, unsigned(textureId));
  g_renderInterface->getTexImage(info.textureType, info.pixelFormat, data->pixels);
  g_renderInterface->popContext();
  return true;
}

// Rereads the source (or reads back a generated texture) instead of keeping pixels. Faces after
// the first are written as "d<i>_" plus the name, writing stops at the first failure, and the
// faces are freed either way.
bool ImageInterface::saveToFile(const char* fileName) {
  if (!fileName)
    return false;
  ImageData faces[6] = {};
  const int count = loadImageData(faces);
  if (count == 0)
    return false;
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    char faceName[300];
    if (i == 0) {
      std::snprintf(faceName, sizeof(faceName), "%s", fileName);
    } else {
      std::snprintf(faceName, sizeof(faceName), "d%d_%s", i, fileName);
    }
    ok = writeImageFile(faceName, &faces[i]);
  }
  freeFaces(faces, count);
  return ok;
}

// Lets the next load of each listed file read it again.
void forgetUnreadableImageFiles() {
  s_unreadableFiles.clear();
}

// Binds the current target image, or the black image when there is none.
bool RenderImage::bind() {
  ImageInterface* target = currentTargetImage ? currentTargetImage() : nullptr;
  return bindImage(target ? target : g_blackImage);
}

// A non-negative r_singleTexture is clamped into the image list: 10 with 4 images picks image 3. A
// missing image falls back to white, and null comes back when the chosen image fails to load.
ImageInterface* selectBoundImage(ImageInterface* image) {
  const int single = r_singleTexture.getInt();
  if (single >= 0 && g_texManager) {
    const int count = g_texManager->getNumImages();
    image = count > 0 ? g_texManager->getImage(std::min(std::max(single, 0), count - 1)) : nullptr;
  }
  if (!image)
    image = g_whiteImage;
  if (!image)
    return nullptr;
  if (r_skipDiffuse.getBool() && (image->flags & kImageDiffuse) && !(image->flags & kImageCube)) {
    image = g_whiteImage;
  } else if (r_skipBump.getBool() && (image->flags & kImageBump)) {
    image = g_flatBumpImage;
  } else if (r_skipSpecular.getBool() && (image->flags & kImageSpecular)) {
    image = g_blackImage;
  }
  if (!image || !image->load())
    return nullptr;
  return image;
}

// The load result is ignored here; selectBoundImage has already checked it on the bind path.
bool bindImage(ImageInterface* image) {
  if (!image)
    return false;
  image->load();
  if (!deviceReady())
    return true;
  if (image->textureId >= 0)
    g_renderInterface->bindTexture(image->info.textureType, unsigned(image->textureId));
  if (!(image->flags & kImageNoMips))
    g_renderInterface->setTextureLodBias(image_bias.getFloat());
  return true;
}
