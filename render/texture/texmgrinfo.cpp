// The texture manager: image table and lookups, images from memory, built-in images, screenshots,
// frame-buffer reads and the console commands "screenshot", "screenshot32", "listImages",
// "dumpTexture" and "reloadImages".
#include "render/texture/texmgrinfo.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/convarsystem.h"
#include "lib/interface/iosystem.h"
#include "lib/interface/managerfactory.h"
#include "lib/interface/renderinterface.h"
#include "lib/interface/rendersystem.h"
#include "lib/str.h"
#include "render/texture/imagefiles.h"
#include "render/texture/videoimage.h"

namespace {

TexMgrInfo* s_instance = nullptr;
bool s_initFailed = false;

const char* const kImageExtensions[] = {".dds", ".tga", ".jpg", ".bmp", ".ovid"};
// Six face suffixes in face order; findImage uses the camera list when kImageCameraBit is set and
// this list otherwise.
const char* const kCubeSuffixes[6] = {"_px", "_nx", "_py", "_ny", "_pz", "_nz"};
const char* const kCameraSuffixes[6] = {"_right", "_left", "_up", "_down", "_forward", "_back"};

// snprintf always terminates and cuts the copy to size - 1 characters; a null name gives an empty
// string.
void copyName(char* out, size_t size, const char* name) {
  std::snprintf(out, size, "%s", name ? name : "");
}

// Backslashes to slashes, no trailing slash.
void fixSlashes(char* path) {
  // Without the io system, backslashes become slashes and one trailing slash is dropped.
  if (g_ioSystem) {
    g_ioSystem->fixSlashes(path);
    return;
  }
  for (char* p = path; *p; ++p) {
    if (*p == '\\')
      *p = '/';
  }
  const size_t length = std::strlen(path);
  if (length > 0 && path[length - 1] == '/')
    path[length - 1] = '\0';
}

// The dot of the file part's extension, or null.
char* extensionOf(char* path) {
  // A dot counts only after the last slash, so "maps.v2/wall" has no extension. Callers fix
  // slashes first, because backslashes are not looked at here.
  char* dot = std::strrchr(path, '.');
  const char* slash = std::strrchr(path, '/');
  return dot && (!slash || dot > slash) ? dot : nullptr;
}

bool fileExists(const char* name) {
  if (!g_ioSystem)
    return false;
  // A result of 1 or more from either the game file system or the OS counts as found.
  if (g_ioSystem->openFileRead(name, nullptr) >= 1)
    return true;
  return g_ioSystem->openOSFileRead(name, nullptr) >= 1;
}

// Smallest power of two not below value, stopping at 2^30: 800 gives 1024, 1024 stays 1024, and 0
// or 1 give 1.
int nextPowerOfTwo(int value) {
  int p = 1;
  while (p < value && p < (1 << 30))
    p <<= 1;
  return p;
}

void renderSize(int* width, int* height) {
  // The render hook wins; without it the view console variables are used, with 800x600 as the
  // fallback.
  if (g_renderSizeQuery) {
    g_renderSizeQuery(width, height);
    return;
  }
  *width = conVarInt("r_viewwidth", 800);
  *height = conVarInt("r_viewheight", 600);
}

// A null image clears every built-in pointer, as deleteAllImages needs. Otherwise only the
// pointers that hold this image are cleared, so no global is left pointing at a deleted image.
void clearBuiltInPointer(ImageInterface* image) {
  ImageInterface** pointers[] = {&g_whiteImage,         &g_blackImage,         &g_defaultImage,
                                 &g_flatBumpImage,      &g_fogImage,           &g_fogEnterImage,
                                 &g_currentRenderImage, &g_normalCubeMapImage, &g_mirrorRenderImage};
  for (ImageInterface** p : pointers) {
    if (!image || *p == image)
      *p = nullptr;
  }
}

// s and t are texel centres in (0,1). Each axis term is 0 up to 1/64 and 1 from 0.515625 on. The
// alpha is one minus their product. At s = t = 0.5 each term is 0.96875, the product is about
// 0.9385, and the result is about 0.06.
float fogEnterFalloff(float s, float t) {
  const float a = std::clamp(1.0f - (0.5f - s + 1.0f / 64.0f) * 2.0f, 0.0f, 1.0f);
  const float b = std::clamp(1.0f - (0.5f - t + 1.0f / 64.0f) * 2.0f, 0.0f, 1.0f);
  const float e = a * b;
  if (e <= 0.0f)
    return 1.0f;
  if (e >= 1.0f)
    return 0.0f;
  return 1.0f - e;
}

// --- Console commands ---

// The console's screenshots wait for the end of the main loop's frame that runs them: a command
// runs at the start of a frame, when the back buffer holds whatever the last swap left there (GL
// leaves it undefined: on llvmpipe an older frame, such as the intro video's, or nothing at all).
// Until the shot is taken the command buffer is held, as "wait" holds it, so the statements after
// it change nothing the picture shows.
struct PendingScreenshot {
  // A copy of the name, because makeScreenshotName returns a static buffer that its next call
  // overwrites.
  std::string path;
  int format;
};
// Filled by the screenshot commands and drained by takePendingScreenshots at the end of a frame.
std::vector<PendingScreenshot> s_pendingScreenshots;
// More than a frame's worth of commands could ask for: a run that never ends a frame keeps no more.
constexpr size_t kMaxPendingScreenshots = 16;

// With no argument the base name is "screen". A shot that cannot be named, or that would overflow
// the queue, is reported and dropped, and it leaves the command buffer unheld.
void screenshotCommand(const CmdArgs& args, const char* ext, int format) {
  const char* base = args.argc() > 1 ? args.argv(1) : "screen";
  const char* path = makeScreenshotName(ext, base);
  if (!path)
    cmdPrintf("ERROR: screenshot: no file name for \"%s\"\n", base);
  else if (s_pendingScreenshots.size() >= kMaxPendingScreenshots)
    cmdPrintf("ERROR: screenshot: %d screenshots already wait for the frame: %s is not taken\n",
              int(kMaxPendingScreenshots), path);
  else {
    // Each queued shot holds the buffer once, but takePendingScreenshots releases it once for the
    // whole batch it drains.
    s_pendingScreenshots.push_back({path, format});
    // The render manager's frames take the shots and release the buffer; without it nothing would.
    if (g_renderSystem && g_cmdSystem)
      g_cmdSystem->holdBuffer();
  }
}

void cmdScreenshot(const CmdArgs& args) {
  screenshotCommand(args, "jpg", kPixelFormatRGB);
}
void cmdScreenshot32(const CmdArgs& args) {
  screenshotCommand(args, "tga", kPixelFormatRGBA);
}

// Before the manager exists the command prints nothing.
void cmdListImages(const CmdArgs&) {
  if (s_instance)
    s_instance->listImages();
}

// A name inside the game folder: relative, and no ".." part climbing out of it.
bool staysInGameFolder(const char* name) {
  // Parts are split on both slash kinds, and only a part that is exactly ".." fails. "a/../b"
  // fails, while "a/..b" and "..." pass. An empty name and names starting with a slash fail.
  if (!name[0] || name[0] == '/' || name[0] == '\\')
    return false;
  for (const char* part = name; *part;) {
    const char* end = part + std::strcspn(part, "/\\");
    if (end - part == 2 && part[0] == '.' && part[1] == '.')
      return false;
    part = *end ? end + 1 : end;
  }
  return true;
}

// The command needs exactly two arguments: an image index read with textToInt, and a file name. A
// missing manager, a wrong argument count or an empty slot returns without a message.
void cmdDumpTexture(const CmdArgs& args) {
  if (!s_instance || args.argc() != 3)
    return;
  ImageInterface* image = s_instance->getImage(ConVar::textToInt(args.argv(1)));
  if (!image)
    return;
  // Written into the game folder, as screenshots are, whatever folder the engine runs in.
  const char* name = args.argv(2);
  const char* basePath = g_conVarSystem ? g_conVarSystem->getString("fs_basepath") : "";
  // A name that climbs out of the game folder gets no path, and so it reaches the error message
  // below.
  const char* path =
      g_ioSystem && staysInGameFolder(name) ? g_ioSystem->buildOSPath(basePath, nullptr, name) : nullptr;
  if (path && image->saveToFile(path)) {
    cmdPrintf("   '%s' saved...\n", name);
  } else {
    cmdPrintf("   ERROR saving '%s'...\n", name);
  }
}

void cmdReloadImages(const CmdArgs&) {
  if (!s_instance)
    return;
  // Unreadable files are forgotten first, so that files added since the last try can be found
  // again. Flagging unloads every loaded image before reloadFlagged regenerates the built-ins and
  // loads the flagged images again.
  forgetUnreadableImageFiles();
  s_instance->flagAllForReload();
  s_instance->reloadFlagged();
  // Render targets draw into the textures their framebuffers hold: those of the images now.
  if (g_renderContextHooks.recreateRenderTargets)
    g_renderContextHooks.recreateRenderTargets();
}

// --- Manager factory ---

bool createForCommon() {
  // getInstance sets g_texManager itself on success. This returns false when init failed, then or
  // on an earlier call.
  g_texManager = TexMgrInfo::getInstance();
  return g_texManager != nullptr;
}

// Registration happens during static initialisation: the factory gets the create hook, no second
// hook, and destroyTexManager.
const RegisterManagerFactory s_registerTextures(kManagerTexture, createForCommon, nullptr, destroyTexManager);

}  // namespace

// --- Life ---

TexMgrInfo::TexMgrInfo() = default;

// The manager is built lazily on first use. After one failed init, every later call returns null
// without trying again.
TexMgrInfo* TexMgrInfo::getInstance() {
  if (s_instance)
    return s_instance;
  if (s_initFailed)
    return nullptr;
  s_instance = new TexMgrInfo;
  if (!s_instance->init()) {
    // The destructor runs here, and because s_instance is this object, it also clears s_instance
    // and g_texManager.
    delete s_instance;
    s_instance = nullptr;
    s_initFailed = true;
    return nullptr;
  }
  g_texManager = s_instance;
  // The video player is installed only after a successful init; destroyTexManager removes it
  // again.
  installVideoPlayer(true);
  return s_instance;
}

void destroyTexManager() {
  // Shots still queued will never be taken by a frame, so the held command buffer is released
  // here, or the commands after them would never run.
  if (!s_pendingScreenshots.empty() && g_cmdSystem)
    g_cmdSystem->releaseBuffer();
  s_pendingScreenshots.clear();
  installVideoPlayer(false);
  delete s_instance;
  s_instance = nullptr;
  // s_initFailed is left as it is, so a manager whose init failed stays unavailable.
  forgetUnreadableImageFiles();
  g_texManager = nullptr;
}

bool TexMgrInfo::init() {
  cmdPrintf("initializing (Texture Manager)\n");
  // Clearing first leaves the table and name map empty before generateImages fills them.
  deleteAllImages();
  assert(g_cmdSystem && "commands could not be registered");
  // Without a command system init fails; debug builds stop at the assert above.
  if (!g_cmdSystem)
    return false;
  const uint32_t flags = kCmdFlagEngine | kCmdFlagVideo;
  g_cmdSystem->addCommand("screenshot", cmdScreenshot, flags, "save an image of the current screen");
  g_cmdSystem->addCommand("screenshot32", cmdScreenshot32, flags, "save an image of the current screen");
  g_cmdSystem->addCommand("listImages", cmdListImages, flags, "prints texture manager info to the screen");
  g_cmdSystem->addCommand("dumpTexture", cmdDumpTexture, flags, "<tex_id> <filename>");
  g_cmdSystem->addCommand("reloadImages", cmdReloadImages, flags, "reloads images");
  generateImages();
  return true;
}

TexMgrInfo::~TexMgrInfo() {
  cmdPrintf("shutting down texture module\n");
  deleteAllImages();
  // The singleton pointers are cleared only when they still point at this object, so deleting any
  // other manager leaves them alone.
  if (s_instance == this) {
    s_instance = nullptr;
    if (g_texManager == this)
      g_texManager = nullptr;
  }
}

void TexMgrInfo::deleteAllImages() {
  // Every image is deleted whatever its reference count. The name map and all built-in pointers
  // are cleared with the table, so no stale index or pointer remains.
  for (int i = 0; i < images_.num(); ++i)
    delete images_[i];
  images_.clear();
  byName_.clear();
  clearBuiltInPointer(nullptr);
}

// --- Table ---

void TexMgrInfo::setSlot(int index, ImageInterface* image) {
  // Keeps byName_ in step with images_. Each name maps to the ascending list of slots whose image
  // has that name, and a name whose list empties is erased. The index must already be inside the
  // table.
  ImageInterface* old = images_[index];
  if (old) {
    std::vector<int>& slots = byName_[old->name];
    slots.erase(std::remove(slots.begin(), slots.end(), index), slots.end());
    if (slots.empty())
      byName_.erase(old->name);
  }
  images_[index] = image;
  if (image) {
    std::vector<int>& slots = byName_[image->name];
    // Inserting at lower_bound keeps the list sorted, so indexOfImage checks lower slots first.
    slots.insert(std::lower_bound(slots.begin(), slots.end(), index), index);
  }
}

// With a null name the result is the first empty slot, or a null entry appended at the end.
// Otherwise it is the lowest slot holding a referenced image under that key whose flags are
// compatible.
int TexMgrInfo::indexOfImage(const char* name, uint32_t flags) {
  if (!name) {
    for (int i = 0; i < images_.num(); ++i) {
      if (!images_[i])
        return i;
    }
    return images_.append(nullptr);
  }
  auto found = byName_.find(name);
  if (found == byName_.end())
    return -1;
  for (int i : found->second) {
    const ImageInterface* image = images_[i];
    if (!image || image->refCount <= 0)
      continue;
    // A match is an image flagged generated or any, an exact flag match, a caller asking for any,
    // or stored key flags equal to the request with the reload bit ignored.
    if ((image->flags & (kImageGenerated | kImageAny)) || image->flags == flags || (flags & kImageAny) ||
        image->keyFlags == (flags & ~uint32_t(kImageReload)))
      return i;
  }
  return -1;
}

// The key is the name cut to 127 characters, with slashes fixed and the extension dropped:
// "textures\wall.tga" gives "textures/wall".
void TexMgrInfo::makeKey(char* out, size_t size, const char* name) {
  char key[128];
  copyName(key, sizeof(key), name);
  fixSlashes(key);
  if (char* dot = extensionOf(key))
    *dot = '\0';
  copyName(out, size, key);
}

// out gets the request first, so a caller still sees the name after a failure. A known extension
// is tried as given; if that file is missing, the stem is tried with each extension in list order.
bool TexMgrInfo::findImageFile(char* out, size_t size, const char* name) {
  copyName(out, size, name);
  if (!name)
    return false;
  char candidate[256];
  copyName(candidate, sizeof(candidate), name);
  for (const char* ext : kImageExtensions) {
    if (String::iendsWith(candidate, ext)) {
      if (fileExists(candidate)) {
        copyName(out, size, candidate);
        return true;
      }
      break;
    }
  }
  if (char* dot = extensionOf(candidate))
    *dot = '\0';
  const size_t stem = std::strlen(candidate);
  for (const char* ext : kImageExtensions) {
    candidate[stem] = '\0';
    // Stops before a stem plus extension would overflow the 256-byte candidate.
    if (stem + std::strlen(ext) >= sizeof(candidate))
      return false;
    std::strcat(candidate, ext);
    if (fileExists(candidate)) {
      copyName(out, size, candidate);
      return true;
    }
  }
  return false;
}

ImageInterface* TexMgrInfo::findImage(const char* name, uint32_t flags) {
  if (!name)
    return nullptr;
  char key[128];
  makeKey(key, sizeof(key), name);
  const int existing = indexOfImage(key, flags);
  // A loaded image under the same key is shared, and each find adds one reference that
  // releaseImage takes back.
  if (existing >= 0) {
    images_[existing]->refCount++;
    return images_[existing];
  }
  static const uint8_t kMissing[4] = {255, 255, 0, 255};
  // The slot is taken before the search. It may be a null entry appended to the table, and a
  // failed search leaves it empty for the next allocation to reuse.
  const int slot = indexOfImage(nullptr, 0);
  char extension[8] = "";
  // Generated and any-flag images skip the file search and keep the request's key with no
  // extension.
  if (!(flags & (kImageGenerated | kImageAny))) {
    char found[256];
    if (flags & kImageCube) {
      const char* const* suffixes = (flags & kImageCameraBit) ? kCameraSuffixes : kCubeSuffixes;
      for (int i = 0; i < 6; ++i) {
        char faceName[160];
        std::snprintf(faceName, sizeof(faceName), "%s%s", key, suffixes[i]);
        // Every face file must exist; the first missing face turns the whole request into a
        // one-texel image named after that face.
        if (!findImageFile(found, sizeof(found), faceName)) {
          cmdPrintf("failed to find (%s).. generating default image\n", faceName);
          return generateSolidImage(faceName, kMissing, 24);
        }
      }
    } else {
      char requested[128];
      copyName(requested, sizeof(requested), name);
      fixSlashes(requested);
      const bool ok = findImageFile(found, sizeof(found), requested);
      char* dot = ok ? extensionOf(found) : nullptr;
      if (!ok || !dot || std::strlen(dot) >= sizeof(extension)) {
        cmdPrintf("failed to find (%s).. generating default image\n", requested);
        return generateSolidImage(requested, kMissing, 24);
      }
      copyName(extension, sizeof(extension), dot);
      *dot = '\0';
      // The file found may be spelled longer than a key holds: never key the image by a cut name.
      const size_t length = std::strlen(found);
      if (length >= sizeof(key)) {
        cmdPrintf("failed to find (%s).. generating default image\n", requested);
        return generateSolidImage(requested, kMissing, 24);
      }
      // From here on the image is keyed by the path of the file found, without its extension, and
      // not by the name as requested.
      std::memcpy(key, found, length + 1);
    }
  }
  ImageInterface* image = images_[slot];
  if (!image) {
    // The ".ovid" extension selects a video image; every other extension gets a plain image.
    if (String::icmp(extension, ".ovid") == 0)
      image = new VideoImage;
    else
      image = new ImageInterface;
    copyName(image->name, sizeof(image->name), key);
    copyName(image->extension, sizeof(image->extension), extension);
    image->flags = flags;
    // keyFlags keeps the flags the image was found with, so matching by key still works after
    // flags change through the reload bit or a createImage call.
    image->keyFlags = flags;
    image->open();
    setSlot(slot, image);
  }
  image->refCount++;
  return image;
}

ImageInterface* TexMgrInfo::findLoadedImage(const char* name, uint32_t flags) {
  if (!name)
    return nullptr;
  char key[128];
  makeKey(key, sizeof(key), name);
  const int index = indexOfImage(key, flags);
  return index >= 0 ? images_[index] : nullptr;
}

ImageInterface* TexMgrInfo::getImage(int index) {
  return index >= 0 && index < images_.num() ? images_[index] : nullptr;
}

// The image is unloaded when its count reaches exactly zero, and deleted when it drops below one.
// Its slot is emptied and the built-in pointers to it are cleared before the delete.
void TexMgrInfo::releaseImage(ImageInterface* image) {
  if (!image)
    return;
  image->refCount--;
  if (image->refCount == 0)
    image->unload();
  if (image->refCount < 1) {
    for (int i = 0; i < images_.num(); ++i) {
      if (images_[i] == image) {
        setSlot(i, nullptr);
        break;
      }
    }
    clearBuiltInPointer(image);
    delete image;
  }
  // Empty slots at the end are trimmed on every call, even when nothing was deleted, so the table
  // shrinks back after releases.
  while (images_.num() > 0 && !images_[images_.num() - 1])
    images_.removeIndex(images_.num() - 1);
}

void TexMgrInfo::flagAllForReload() {
  for (int i = 0; i < images_.num(); ++i) {
    ImageInterface* image = images_[i];
    // Only loaded images are flagged and unloaded; images not in memory are left untouched.
    if (image && image->loaded) {
      image->flags |= kImageReload;
      image->unload();
    }
  }
}

void TexMgrInfo::reloadFlagged() {
  // The built-ins are generated first; then each flagged image loses its flag, and only images
  // with kImageAny load again here.
  generateImages();
  for (int i = 0; i < images_.num(); ++i) {
    ImageInterface* image = images_[i];
    if (!image || !(image->flags & kImageReload))
      continue;
    image->flags &= ~uint32_t(kImageReload);
    if (image->flags & kImageAny)
      image->load();
  }
}

// --- Images from memory ---

ImageInterface* TexMgrInfo::createImageFromPixels(const char* name, const ImageInfo* info, uint32_t flags,
                                                  const void* pixels) {
  if (!name || !info)
    return nullptr;
  // byteSize is a 32-bit field, so a size of zero or above 2^31 - 1 bytes is refused.
  const int64_t size = imageByteSize(info, kImageNoMips);
  if (size <= 0 || size > 0x7FFFFFFF)
    return nullptr;
  char key[128];
  makeKey(key, sizeof(key), name);
  // Adding the reload bit lets the lookup match an image now flagged for reload, by its exact
  // flags, as well as by its key flags.
  const int index = indexOfImage(key, flags | kImageReload);
  // Without a match, findImage creates the image, or its one-texel fallback, and adds a reference
  // to it.
  ImageInterface* image = index >= 0 ? images_[index] : findImage(name, flags);
  if (!image)
    return nullptr;
  const int count = (flags & kImageCube) ? 6 : 1;
  // For a cube, pixels must hold six faces of size bytes each, one after another: face i starts at
  // byte i * size.
  ImageData faces[6] = {};
  for (int i = 0; i < count; ++i) {
    faces[i].info = *info;
    faces[i].pixels = imageAlloc(size_t(size) + 4);
    if (!faces[i].pixels) {
      for (int j = 0; j < i; ++j)
        imageFree(faces[j].pixels);
      // On allocation failure the faces already made are freed and the image comes back without an
      // upload.
      return image;
    }
    if (pixels) {
      std::memcpy(faces[i].pixels, static_cast<const uint8_t*>(pixels) + size * i, size_t(size));
    } else {
      // With no source pixels the storage is zero-filled.
      std::memset(faces[i].pixels, 0, size_t(size));
    }
    faces[i].byteSize = int32_t(size);
  }
  image->upload(faces, count);
  return image;
}

ImageInterface* TexMgrInfo::createImage(const ImageInfo* info, uint32_t flags, const char* name) {
  if (!info)
    return nullptr;
  // Every image made here is forced to any, no down-size and no mips.
  flags |= kImageAny | kImageNoDownSize | kImageNoMips;
  char generated[64];
  if (name) {
    char key[128];
    makeKey(key, sizeof(key), name);
    const int index = indexOfImage(key, flags);
    if (index >= 0) {
      // Re-specified in place: storage of the new size with undefined contents.
      ImageInterface* image = images_[index];
      ImageData face = {};
      face.info = *info;
      // The face has no pixels, and its size is clamped to what the 32-bit field holds.
      face.byteSize = int32_t(std::min<int64_t>(imageByteSize(info, kImageNoMips), 0x7FFFFFFF));
      image->flags = flags;
      image->upload(&face, 1);
      return image;
    }
  } else {
    // Unnamed images take the first free name of the form "_renderMap_0", "_renderMap_1", and so
    // on.
    for (int i = 0;; ++i) {
      std::snprintf(generated, sizeof(generated), "_renderMap_%d", i);
      if (indexOfImage(generated, kImageAny) < 0)
        break;
    }
    name = generated;
  }
  // With null pixels the new image starts zero-filled.
  return createImageFromPixels(name, info, flags, nullptr);
}

ImageInterface* TexMgrInfo::createRGBImage(int width, int height, uint32_t flags, const char* name) {
  const ImageInfo info = {width, height, 0, kPixelFormatRGB, kTextureType2D, 99};
  return createImage(&info, flags, name);
}

ImageInterface* TexMgrInfo::generateSolidImage(const char* name, const uint8_t color[4], int bits) {
  cmdPrintf("generating... %s\n", name);
  // 24 bits select RGB and any other value RGBA, so color must hold 3 or 4 bytes accordingly.
  const ImageInfo info = {1, 1, 0, bits == 24 ? kPixelFormatRGB : kPixelFormatRGBA, kTextureType2D, 99};
  return createImageFromPixels(name, &info, 0x80008046u, color);
}

// --- Built-in images ---

void TexMgrInfo::generateImages() {
  struct Solid {
    const char* name;
    ImageInterface** pointer;
    uint8_t color[4];
    int format;
  };
  // Each solid is a single texel. "_gray" is created but no global pointer receives it.
  const Solid solids[] = {
      {"_white", &g_whiteImage, {255, 255, 255, 0}, kPixelFormatRGB},
      {"_black", &g_blackImage, {0, 0, 0, 0}, kPixelFormatRGB},
      {"_gray", nullptr, {128, 128, 128, 0}, kPixelFormatRGB},
      {"_flatbump", &g_flatBumpImage, {128, 128, 255, 128}, kPixelFormatRGBA},
  };
  for (const Solid& solid : solids) {
    cmdPrintf("generating... %s\n", solid.name);
    const ImageInfo info = {1, 1, 0, solid.format, kTextureType2D, 99};
    ImageInterface* image = createImageFromPixels(solid.name, &info, 0x80008046u, solid.color);
    if (solid.pointer)
      *solid.pointer = image;
  }

  {
    cmdPrintf("generating... %s\n", "_default");
    // Four RGB texels: black, white, white, black, which makes a 2x2 checker.
    const uint8_t texels[12] = {0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0};
    const ImageInfo info = {2, 2, 0, kPixelFormatRGB, kTextureType2D, 99};
    g_defaultImage = createImageFromPixels("_default", &info, 0x80008006u, texels);
  }

  {
    cmdPrintf("generating... %s\n", "_fog");
    std::vector<uint8_t> texels(128 * 128 * 4);
    for (int i = 0; i < 128; ++i) {
      for (int j = 0; j < 128; ++j) {
        // u and v run through (-1, 1) scaled by 1.0666667, and alpha grows with the squared
        // distance from the centre. At the edge column, u is about -1.058 and u² is about 1.12, so
        // one axis alone reaches 255. Near the centre, alpha is about 0.
        const float u = ((float(j) + 0.5f) * 2.0f / 128.0f - 1.0f) * 1.0666667f;
        const float v = ((float(i) + 0.5f) * 2.0f / 128.0f - 1.0f) * 1.0666667f;
        const float alpha = std::clamp((u * u + v * v) * 255.0f, 0.0f, 255.0f);
        uint8_t* t = &texels[size_t(i * 128 + j) * 4];
        t[0] = t[1] = t[2] = 255;
        t[3] = uint8_t(std::lround(alpha));
      }
    }
    const ImageInfo info = {128, 128, 0, kPixelFormatRGBA, kTextureType2D, 99};
    g_fogImage = createImageFromPixels("_fog", &info, 0x80000046u, texels.data());
  }

  {
    cmdPrintf("generating... %s\n", "_fogEnter");
    std::vector<uint8_t> texels(64 * 64 * 4);
    for (int i = 0; i < 64; ++i) {
      for (int j = 0; j < 64; ++j) {
        const float s = (float(j) + 0.5f) / 64.0f;
        const float t = (float(i) + 0.5f) / 64.0f;
        uint8_t* texel = &texels[size_t(i * 64 + j) * 4];
        texel[0] = texel[1] = texel[2] = 255;
        // The cast truncates: a falloff of 0.0615 gives an alpha of 15.
        texel[3] = uint8_t(fogEnterFalloff(s, t) * 255.0f);
      }
    }
    const ImageInfo info = {64, 64, 0, kPixelFormatRGBA, kTextureType2D, 99};
    g_fogEnterImage = createImageFromPixels("_fogEnter", &info, 0x80000046u, texels.data());
  }

  {
    cmdPrintf("generating... %s\n", "_quadratic");
    uint8_t texels[16 * 3];
    for (int i = 0; i < 16; ++i) {
      // d falls from 1 to 1/16 along the strip. Texel 0 is 255, texel 8 is 63 (0.25 * 255
      // truncated), and texel 15 is 0.
      const float d = 1.0f - float(i) / 16.0f;
      const uint8_t value = uint8_t(std::clamp(d * d * 255.0f, 0.0f, 255.0f));
      texels[i * 3] = texels[i * 3 + 1] = texels[i * 3 + 2] = value;
    }
    const ImageInfo info = {16, 1, 0, kPixelFormatRGB, kTextureType2D, 99};
    createImageFromPixels("_quadratic", &info, 0x80000046u, texels);
  }

  {
    cmdPrintf("generating... %s\n", "_currentRender");
    // The size is the next power of two at or above the view size: 800x600 gives 1024x1024. With
    // null pixels the storage starts zero-filled.
    const ImageInfo info = {nextPowerOfTwo(std::max(conVarInt("r_viewwidth", 800), 1)),
                            nextPowerOfTwo(std::max(conVarInt("r_viewheight", 600), 1)),
                            0,
                            kPixelFormatRGB,
                            kTextureType2D,
                            99};
    g_currentRenderImage = createImageFromPixels("_currentRender", &info, 0x80008046u, nullptr);
  }

  {
    cmdPrintf("generating... %s\n", "_normalCubeMap");
    constexpr int kSize = 32;
    std::vector<uint8_t> texels(size_t(6) * kSize * kSize * 3);
    for (int f = 0; f < 6; ++f) {
      for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
          // s and t are texel centres mapped to (-1, 1), and each face builds the direction from
          // the cube centre through that texel. The faces follow the order +x, -x, +y, -y, +z, -z.
          const float s = 2.0f * (float(x) + 0.5f) / kSize - 1.0f;
          const float t = 2.0f * (float(y) + 0.5f) / kSize - 1.0f;
          float v[3];
          switch (f) {
            case 0:
              v[0] = 1;
              v[1] = -t;
              v[2] = -s;
              break;
            case 1:
              v[0] = -1;
              v[1] = -t;
              v[2] = s;
              break;
            case 2:
              v[0] = s;
              v[1] = 1;
              v[2] = t;
              break;
            case 3:
              v[0] = s;
              v[1] = -1;
              v[2] = -t;
              break;
            case 4:
              v[0] = s;
              v[1] = -t;
              v[2] = 1;
              break;
            default:
              v[0] = -s;
              v[1] = -t;
              v[2] = -1;
              break;
          }
          const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
          uint8_t* texel = &texels[((size_t(f) * kSize + y) * kSize + x) * 3];
          for (int c = 0; c < 3; ++c)
            texel[c] = uint8_t(128.0f + 127.0f * (v[c] / length));
        }
      }
    }
    const ImageInfo info = {kSize, kSize, 0, kPixelFormatRGB, kTextureTypeCube, 99};
    g_normalCubeMapImage = createImageFromPixels("_normalCubeMap", &info, 0x80000146u, texels.data());
  }

  cmdPrintf("generating... %s\n", "_mirrorRenderMap");
  // An existing mirror image is reused. Otherwise a render image is placed straight into the table
  // with one reference; it is not uploaded here.
  const int mirror = indexOfImage("_mirrorRenderMap", kImageAny);
  if (mirror >= 0) {
    g_mirrorRenderImage = images_[mirror];
  } else {
    RenderImage* image = new RenderImage;
    copyName(image->name, sizeof(image->name), "_mirrorRenderMap");
    image->flags = image->keyFlags = 0x80008046u;
    image->info = ImageInfo{1, 1, 0, kPixelFormatRGB, kTextureType2D, 99};
    image->refCount = 1;
    setSlot(indexOfImage(nullptr, 0), image);
    g_mirrorRenderImage = image;
  }
}

// --- Listing ---

void TexMgrInfo::listImages() {
  char rule[83];
  std::memset(rule, '-', 82);
  rule[82] = '\0';
  cmdPrintf("%s\n", rule);
  cmdPrintf("      %-30s           SIZE MIPS       FMT   BYTE SIZE\n", "NAME");
  cmdPrintf("%s\n", rule);
  int64_t total = 0;
  for (int i = 0; i < images_.num(); ++i) {
    const ImageInterface* image = images_[i];
    if (!image)
      continue;
    const size_t length = std::strlen(image->name);
    // Names longer than 30 characters show their last 30, where file names differ most.
    const char* shown = length > 30 ? image->name + length - 30 : image->name;
    char text[64];
    int kbytes = 0;
    if (image->loaded) {
      // Images flagged no down-size list 0 mips; only loaded images add their memory to the total.
      const int mips = (image->flags & kImageNoDownSize) ? 0 : imageMipCountFor(&image->info);
      std::snprintf(text, sizeof(text), "%dx%dx%d [%2d] [%7s]", image->info.width, image->info.height,
                    imageFormatBitsPerPixel(image->info.pixelFormat), mips,
                    imageFormatName(image->info.pixelFormat));
      kbytes = image->memory / 1024;
      total += image->memory;
    } else {
      std::snprintf(text, sizeof(text), "[not in memory]");
    }
    cmdPrintf("%4d: %-30s%30s%5d Kbytes\n", i, shown, text, kbytes);
  }
  // Bytes to megabytes: 1048576 bytes print as 1.00.
  cmdPrintf("\testimated texture memory: %.2f Mbytes\n", double(total) / 1048576.0);
}

// --- Screenshots and frame-buffer reads ---

const char* makeScreenshotName(const char* ext, const char* base) {
  // counter persists across calls, so each call starts after the last number tried. path is
  // static, so the returned text lasts only until the next call.
  static int counter = 0;
  static char path[512];
  if (!g_ioSystem || !ext || !base)
    return nullptr;
  const char* basePath = g_conVarSystem ? g_conVarSystem->getString("fs_basepath") : "";
  bool made = false;
  do {
    char name[300];
    // The first call with "screen" and "jpg" tries screenshots/screen0000.jpg.
    std::snprintf(name, sizeof(name), "screenshots/%s%04d.%s", base, counter, ext);
    const char* os = g_ioSystem->buildOSPath(basePath, nullptr, name);
    counter++;
    if (!os)
      return made ? path : nullptr;
    copyName(path, sizeof(path), os);
    made = true;
  } while (g_ioSystem->osFileExists(path) && counter < 999);
  return path;
}

bool readFrameBuffer(uint8_t* dst, int pitch, int width, int height, int pixelFormat) {
  if (!dst || !g_renderInterface || !g_renderInterface->isReady())
    return false;
  if (pixelFormat != kPixelFormatRGB && pixelFormat != kPixelFormatRGBA)
    return false;
  int renderWidth = 0;
  int renderHeight = 0;
  renderSize(&renderWidth, &renderHeight);
  // The read is clamped to the render size, so a caller asking for more gets only the rendered
  // area.
  width = std::min(width, renderWidth);
  height = std::min(height, renderHeight);
  if (width <= 0 || height <= 0)
    return false;
  const int bpp = pixelFormat == kPixelFormatRGBA ? 4 : 3;
  // Rows are read at a power-of-two width (800 becomes 1024), so readWidth is also the row stride
  // of buffer.
  const int readWidth = nextPowerOfTwo(width);
  std::vector<uint8_t> buffer(size_t(readWidth) * height * bpp);
  // The colour mask is opened and the device finished before the read, so all channels of the
  // completed frame are read.
  g_renderInterface->setColorMask(true, true, true, true);
  g_renderInterface->finish();
  // The device reads packed rows, so the read width is the row stride.
  g_renderInterface->readPixels(buffer.data(), 0, 0, readWidth, height, pixelFormat);
  for (int y = 0; y < height; ++y) {
    // Rows are copied in reverse order, so the last row read becomes row 0 of dst. The pitch is
    // counted in pixels, not bytes.
    std::memcpy(dst + size_t(y) * pitch * bpp, buffer.data() + size_t(height - 1 - y) * readWidth * bpp,
                size_t(width) * bpp);
  }
  return true;
}

bool saveScreenshot(const char* fileName, int pixelFormat) {
  if (!fileName || !g_renderInterface || !g_renderInterface->isReady())
    return false;
  int width = 0;
  int height = 0;
  renderSize(&width, &height);
  // Only sizes from 1 to 4095 on each side are taken.
  if (width <= 0 || height <= 0 || width >= 4096 || height >= 4096)
    return false;
  // Any format other than RGBA falls back to RGB.
  const int format = pixelFormat == kPixelFormatRGBA ? kPixelFormatRGBA : kPixelFormatRGB;
  const int bpp = format == kPixelFormatRGBA ? 4 : 3;
  ImageData data = {};
  data.info = ImageInfo{width, height, 0, format, kTextureType2D, 99};
  data.byteSize = width * height * bpp;
  data.pixels = imageAlloc(size_t(data.byteSize) + 4);
  if (!data.pixels)
    return false;
  // The pitch equals the width, so the rows are packed for writeImageFile.
  bool ok = readFrameBuffer(data.pixels, width, width, height, format);
  if (ok && format == kPixelFormatRGBA) {
    // The window shows the frame opaque: its alpha is only what the blends left behind (a blob
    // shadow's "zero, one minus source colour" clears it, a translucent panel lowers it), and a
    // picture with that alpha would show holes where the screen has none.
    for (int i = 3; i < data.byteSize; i += 4)
      data.pixels[i] = 255;
  }
  ok = ok && writeImageFile(fileName, &data);
  // The pixels are freed on every path after a successful allocation.
  imageFree(data.pixels);
  return ok;
}

void takePendingScreenshots() {
  if (s_pendingScreenshots.empty())
    return;
  std::vector<PendingScreenshot> pending;
  // The queue is emptied before saving, so a failed shot is reported once and not taken again.
  pending.swap(s_pendingScreenshots);
  for (const PendingScreenshot& shot : pending) {
    if (saveScreenshot(shot.path.c_str(), shot.format))
      cmdPrintf("Wrote %s\n", shot.path.c_str());
    else
      cmdPrintf("ERROR: screenshot: could not write %s\n", shot.path.c_str());
  }
  // The statements after the command run in the next frame, which the picture does not show.
  if (g_cmdSystem)
    g_cmdSystem->releaseBuffer();
}

void stencilColor(int value, uint8_t out[3]) {
  static const uint8_t kColors[7][3] = {{128, 128, 128}, {255, 0, 0},   {0, 255, 0},    {0, 0, 255},
                                        {255, 255, 0},   {0, 255, 255}, {255, 255, 255}};
  // Values up to 128 map to gray. Above that the colours cycle every seven values: 129 is red, 134
  // is white, and 135 is gray again.
  const int index = std::max(value - 128, 0) % 7;
  std::memcpy(out, kColors[index], 3);
}

void captureStencilColors() {
  if (!g_renderInterface || !g_renderInterface->isReady())
    return;
  int width = 0;
  int height = 0;
  renderSize(&width, &height);
  // Only frames up to 1024x768 are read; larger ones are skipped.
  if (width <= 0 || height <= 0 || width > 1024 || height > 768)
    return;
  std::vector<uint8_t> stencil(size_t(width) * height);
  // The stencil is read as one byte per pixel; a failed read draws nothing.
  if (!g_renderInterface->readStencil(stencil.data(), 0, 0, width, height))
    return;
  std::vector<uint8_t> colors(stencil.size() * 3);
  for (size_t i = 0; i < stencil.size(); ++i)
    stencilColor(stencil[i], &colors[i * 3]);
  // Each stencil value becomes an RGB texel, and the result is drawn over the current frame at the
  // render size.
  g_renderInterface->drawPixelsOverFrame(colors.data(), width, height);
}
