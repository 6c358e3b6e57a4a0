// Screen capture: the frame copied into a named image, screenshots written through the texture
// manager, pixels read back for the game, and a view rendered straight into an image.
#include <algorithm>
#include <cstring>

#include "lib/interface/renderinterface.h"
#include "lib/interface/texmanager.h"
#include "lib/str.h"
#include "render/backend/renderbackend.h"
#include "render/scene/rendermanager.h"

namespace {

RenderManager* s_sizeSource = nullptr;

void renderSizeOf(int* width, int* height) {
  *width = s_sizeSource ? s_sizeSource->renderWidth() : 0;
  *height = s_sizeSource ? s_sizeSource->renderHeight() : 0;
}

int powerOfTwoAtLeast(int value) {
  int p = 1;
  while (p < value && p < (1 << 30))
    p <<= 1;
  return p;
}

constexpr uint32_t kCaptureFlags = kImageNoMips | kImageNoDownSize | kImageClamp | kImageAny;  // 0x846

}  // namespace

void RenderManager::installCaptureHooks() {
  // Screen reads are limited to what this manager renders, not the window's size.
  s_sizeSource = this;
  g_renderSizeQuery = renderSizeOf;
}

void RenderManager::removeCaptureHooks() {
  if (s_sizeSource != this)
    return;
  s_sizeSource = nullptr;
  g_renderSizeQuery = nullptr;
}

void RenderManager::copyViewportToImage(ImageInterface* image, bool noDrawBack) {
  if (!image || !g_renderInterface || !image->bind())
    return;
  int vp[4];
  g_renderBackEnd.getViewport(vp);
  const int width = std::min(image->info.width - vp[0], vp[2]);
  const int height = std::min(image->info.height - vp[1], vp[3]);
  // A viewport beyond the image leaves nothing to copy.
  if (width <= 0 || height <= 0)
    return;
  image->blackEnds = 0;  // the frame, not the upload, from now on
  g_renderInterface->copyTexSubImage(vp[0], vp[1], 0, 0, width, height);
  if (noDrawBack || vp[2] <= 0 || vp[3] <= 0)
    return;
  // The copy holds the bottom row of the picture first. Drawn back with its first row at the top
  // (texture 0..1 down the rectangle) the picture stands upside down; copied again, the image holds
  // its top row first, as an image read from a file does, so a surface shows it upright; drawn
  // again, the screen shows the picture the right way up.
  const float w = float(image->info.width) / float(vp[2]) * 640.0f;
  const float h = float(image->info.height) / float(vp[3]) * 480.0f;
  const float y = float(vp[3] - image->info.height) * 480.0f / float(vp[3]);
  float saved[4];
  getColor(saved);
  setColor(1, 1, 1, 1);
  drawStretchImage(image, 0, y, w, h, 0, 0, 1, 1);
  if (image->bind())
    g_renderInterface->copyTexSubImage(vp[0], vp[1], 0, 0, width, height);
  drawStretchImage(image, 0, y, w, h, 0, 0, 1, 1);
  setColorV(saved);
  g_renderBackEnd.setupPass();
}

void RenderManager::captureRenderToImage(const char* name) {
  if (!name || !name[0] || !g_texManager || !g_renderInterface)
    return;
  ImageInterface* image = g_texManager->findLoadedImage(name, kCaptureFlags);
  const bool scratch = image && image != g_currentRenderImage && String::icmpn(name, "_scratch", 8) == 0;
  const bool largeEnough =
      image && image->info.width >= renderWidth_ && image->info.height >= renderHeight_;
  if (!scratch && !largeEnough)
    image = g_texManager->createRGBImage(powerOfTwoAtLeast(renderWidth_), powerOfTwoAtLeast(renderHeight_),
                                         kCaptureFlags, name);
  copyViewportToImage(image, true);
}

bool RenderManager::takeScreenshot(const char* fileName) {
  if (!fileName || !fileName[0])
    return false;
  return saveScreenshot(fileName, kPixelFormatRGB);
}

bool RenderManager::readPixels(uint8_t* buffer, int pitch, int, int, int width, int height) {
  if (!buffer || width <= 0 || height <= 0)
    return false;
  // The caller's rows are `pitch` pixels long: a wider read would run into the next row.
  if (pitch <= 0)
    pitch = width;
  width = std::min(width, pitch);
  return readFrameBuffer(buffer, pitch, width, height, kPixelFormatRGB);
}

void RenderManager::renderViewToImage(ImageInterface* image, bool noDrawBack) {
  if (!image || !g_renderInterface)
    return;
  int stored[4];
  g_renderBackEnd.getViewport(stored);
  // The view set up by the caller (its matrices pushed, its flags set, its draw lists built),
  // drawn into the image's corner of what is bound instead of its own rectangle.
  g_renderBackEnd.setViewport(0, 0, std::min(image->info.width, renderWidth_),
                              std::min(image->info.height, renderHeight_));
  g_renderBackEnd.applyViewport();
  g_renderBackEnd.setDepthFunc(kCompareLessEqual);
  drawScene(view_);
  copyViewportToImage(image, noDrawBack);
  g_renderBackEnd.setViewport(stored[0], stored[1], stored[2], stored[3]);
  g_renderBackEnd.applyViewport();
}
