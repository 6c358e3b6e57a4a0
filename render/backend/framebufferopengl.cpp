// Render targets over EXT_framebuffer_object, their push/pop stack and the source of
// "_mirrorRenderMap". The one file outside the device that calls GL: framebuffer objects have no
// device codes, and the calls go through the device's qgl pointers so a context restart and the
// recording fakes see them.
#include "render/backend/framebufferopengl.h"

#include <cstdio>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/convarsystem.h"
#include "lib/interface/texmanager.h"
#include "render/backend/renderbackend.h"
#include "render/device/glextensions.h"

static ConVar r_skipDynamicTextures("r_skipDynamicTextures", "0", 0x20011,
                                    "skip all dynamic mirror rendering");

namespace {

// One saved state per push: the back end's viewport and render size from before the push, the
// target pushed, and its setViewport flag. popRenderTarget reuses the flag to bind that target
// again when it becomes the top.
struct RenderTargetStackEntry {
  int32_t viewport[4];
  int32_t renderWidth;
  int32_t renderHeight;
  FrameBufferObject* target;
  bool setViewport;
};

// Indexed by g_stackTop, where -1 means empty. With kStackSize 15 the valid tops are 0..14, and
// stackDepth reports g_stackTop + 1.
RenderTargetStackEntry g_stack[FrameBufferObject::kStackSize];
int g_stackTop = -1;

// Head of a doubly linked list, through nextLive_ and prevLive_, of every constructed
// FrameBufferOpenGL, newest first. Constructors link into it, the destructor unlinks, and
// remakeAll and liveCount walk it.
FrameBufferOpenGL* g_liveTargets = nullptr;

// Checks the extension flag and the three entry points that every bind and attach uses. Other
// entry points, such as the delete and renderbuffer calls, are checked for null where they are
// called.
bool haveFramebuffers() {
  return qgl::EXT_framebuffer_object != 0 && qgl::glBindFramebufferEXT != nullptr &&
         qgl::glGenFramebuffersEXT != nullptr && qgl::glFramebufferTexture2DEXT != nullptr;
}

// "_mirrorRenderMap" shows colour image 0 of the current target; "_black" when dynamic textures are
// skipped or nothing is bound.
ImageInterface* mirrorSource() {
  if (r_skipDynamicTextures.getBool()) {
    return nullptr;
  }
  FrameBufferObject* target = FrameBufferObject::currentTarget();
  return target ? target->getColorTarget(0) : nullptr;
}

// A lost context takes every framebuffer with it: the stack empties and the targets remake theirs.
void contextRestored() {
  // The stack is reset first because its entries name framebuffers that no longer exist; a later
  // pop would otherwise bind one of them again.
  FrameBufferObject::clearStack();
  FrameBufferOpenGL::recreateAll();
}

// "reloadDecls" and "reloadImages": the context lives on, so the old framebuffers and depth buffers
// are deleted, not forgotten (a forgotten framebuffer also keeps its textures' storage alive).
void rebuildLiveTargets() {
  FrameBufferOpenGL::rebuildAll();
}

// Its constructor runs during static initialisation and installs the mirror image source and the
// context hooks. The restore hook is always replaced; the rebuild hook is set only when nothing
// has set it yet.
struct Installer {
  Installer() {
    RenderImage::currentTargetImage = &mirrorSource;
    g_renderContextHooks.contextRestored = &contextRestored;
    if (g_renderContextHooks.recreateRenderTargets == nullptr) {
      g_renderContextHooks.recreateRenderTargets = &rebuildLiveTargets;
    }
  }
} g_installer;

// Takes a reference by bumping the count directly, while releaseReference gives it back through
// the texture manager. Only release ignores null, so callers check for null before adding.
void addReference(ImageInterface* image) {
  ++image->refCount;
}

void releaseReference(ImageInterface* image) {
  if (image != nullptr && g_texManager != nullptr) {
    g_texManager->releaseImage(image);
  }
}

// Only the low byte of quality is compared, so two images that differ only above bit 7 of quality
// still match.
bool sameDescription(const ImageInfo& a, const ImageInfo& b) {
  return a.width == b.width && a.height == b.height && a.depth == b.depth && a.pixelFormat == b.pixelFormat &&
         a.textureType == b.textureType && (a.quality & 0xFF) == (b.quality & 0xFF);
}

GLenum textureTargetOf(const ImageInterface* image) {
  // A cube image attaches its +x face; 3D images are not render targets here (their first layer
  // would need glFramebufferTexture3DEXT) and are refused by attachImage.
  return image->info.textureType == kTextureTypeCube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : GL_TEXTURE_2D;
}

}  // namespace

// ---------------------------------------------------------------- the stack

bool FrameBufferObject::pushRenderTarget(bool setViewport) {
  // The stack is full when the top index is kStackSize - 1 (14), that is, with 15 entries.
  if (g_stackTop >= kStackSize - 1) {
    return false;
  }
  // The target is bound before the entry is written, so a failed bind leaves the stack as it was.
  if (!bind()) {
    return false;
  }
  RenderTargetStackEntry& entry = g_stack[++g_stackTop];
  g_renderBackEnd.getViewport(entry.viewport);
  entry.renderWidth = g_renderBackEnd.renderWidth();
  entry.renderHeight = g_renderBackEnd.renderHeight();
  entry.target = this;
  entry.setViewport = setViewport;
  // The pending depth clear runs with the viewport over the whole target. So the full-size
  // viewport is set even when setViewport is false, and the saved one is put back right after the
  // clear.
  if (setViewport || depthClearPending_) {
    g_renderBackEnd.setViewport(0, 0, targetWidth(), targetHeight());
    g_renderBackEnd.setRenderSize(targetWidth(), targetHeight());
    g_renderBackEnd.applyViewport();
  }
  if (depthClearPending_) {
    // The flag is dropped before clearing, so one request gives exactly one clear.
    depthClearPending_ = false;
    g_renderBackEnd.clear(false, true);
    if (!setViewport) {
      g_renderBackEnd.setViewport(entry.viewport[0], entry.viewport[1], entry.viewport[2], entry.viewport[3]);
      g_renderBackEnd.setRenderSize(entry.renderWidth, entry.renderHeight);
      g_renderBackEnd.applyViewport();
    }
  }
  return true;
}

void FrameBufferObject::popRenderTarget() {
  if (g_stackTop < 0) {
    return;
  }
  // Copied rather than referenced, because the slot it occupied is reused by the re-push below.
  const RenderTargetStackEntry popped = g_stack[g_stackTop--];
  // The last target was popped: drawing returns to the window with the viewport and render size
  // saved when the bottom entry was pushed.
  if (g_stackTop < 0) {
    popped.target->unbind();
    g_renderBackEnd.setViewport(popped.viewport[0], popped.viewport[1], popped.viewport[2],
                                popped.viewport[3]);
    g_renderBackEnd.setRenderSize(popped.renderWidth, popped.renderHeight);
    g_renderBackEnd.applyViewport();
    return;
  }
  // Bind the new top again through a push, then drop the entry that push added.
  const RenderTargetStackEntry& top = g_stack[g_stackTop];
  // The push writes into the slot just freed and increments g_stackTop, so the decrement leaves
  // the same top entry as before. If the bind fails, the push changed nothing and nothing is
  // decremented.
  if (top.target->pushRenderTarget(top.setViewport)) {
    --g_stackTop;
  }
}

FrameBufferObject* FrameBufferObject::currentTarget() {
  return g_stackTop >= 0 ? g_stack[g_stackTop].target : nullptr;
}

int FrameBufferObject::stackDepth() {
  return g_stackTop + 1;
}

void FrameBufferObject::clearStack() {
  g_stackTop = -1;
}

// ---------------------------------------------------------------- FrameBufferOpenGL

FrameBufferOpenGL::FrameBufferOpenGL(const char* name, int width, int height, int count, int pixelFormat,
                                     uint32_t imageFlags)
    : width_(width), height_(height), imageFlags_(imageFlags) {
  // The target is linked into the live list before the pixel format is checked, so a refused
  // target is listed too and the destructor always unlinks it.
  nextLive_ = g_liveTargets;
  if (g_liveTargets) {
    g_liveTargets->prevLive_ = this;
  }
  g_liveTargets = this;
  // A refused format leaves the target with no images and framebuffer_ at 0, so bind returns
  // false.
  if (pixelFormat < kPixelFormatNone || pixelFormat >= kPixelFormatCount) {
    cmdPrintf("WARNING: render target '%s': pixel format %d is not a pixel format (0..%d)\n",
              name ? name : "", pixelFormat, kPixelFormatCount - 1);
    pixelFormat_ = kPixelFormatNone;
    return;
  }
  pixelFormat_ = pixelFormat;
  createColorTargets(name, count);
}

// Size, format and flags are not passed in here: attachColorTargets copies them from the image's
// own info, and if that attach fails they stay 0.
FrameBufferOpenGL::FrameBufferOpenGL(ImageInterface* image) {
  nextLive_ = g_liveTargets;
  if (g_liveTargets) {
    g_liveTargets->prevLive_ = this;
  }
  g_liveTargets = this;
  ImageInterface* images[1] = {image};
  attachColorTargets(images, 1);
}

FrameBufferOpenGL::~FrameBufferOpenGL() {
  // A target destroyed while on the stack must not be bound again by a later pop.
  for (int i = 0; i <= g_stackTop; ++i) {
    if (g_stack[i].target == this) {
      g_stackTop = i - 1;
      break;
    }
  }
  // Only depth this target made is deleted; a borrowed renderbuffer is left to its lender.
  deleteOwnDepth();
  releaseColorImages();
  if (framebuffer_ != 0 && qgl::glDeleteFramebuffersEXT != nullptr) {
    qgl::glDeleteFramebuffersEXT(1, &framebuffer_);
  }
  framebuffer_ = 0;
  releaseReference(stencilImage_);
  stencilImage_ = nullptr;
  // Handles both the head (prevLive_ null) and the tail (nextLive_ null) of the list.
  if (prevLive_) {
    prevLive_->nextLive_ = nextLive_;
  } else if (g_liveTargets == this) {
    g_liveTargets = nextLive_;
  }
  if (nextLive_) {
    nextLive_->prevLive_ = prevLive_;
  }
}

void FrameBufferOpenGL::releaseColorImages() {
  for (ImageInterface*& image : colorImages_) {
    releaseReference(image);
    image = nullptr;
  }
  // A depth-format image counts as attached only while the images are held, so the flag is cleared
  // along with them.
  depthImageAttached_ = false;
}

void FrameBufferOpenGL::deleteOwnDepth() {
  // Only a renderbuffer this target made is deleted; a borrowed name stays in depthRenderbuffer_
  // untouched.
  if (ownsDepth_ && depthRenderbuffer_ >= 0 && qgl::glDeleteRenderbuffersEXT != nullptr) {
    const GLuint name = static_cast<GLuint>(depthRenderbuffer_);
    qgl::glDeleteRenderbuffersEXT(1, &name);
  }
  if (ownsDepth_) {
    depthRenderbuffer_ = -1;
  }
  ownsDepth_ = false;
}

bool FrameBufferOpenGL::makeOwnDepth() {
  deleteOwnDepth();
  if (qgl::glGenRenderbuffersEXT == nullptr) {
    return false;
  }
  GLuint name = 0;
  qgl::glGenRenderbuffersEXT(1, &name);
  // Attaches to whichever framebuffer is bound, so callers must bind framebuffer_ first, as
  // attachColorTargets does. The storage is 24-bit depth at the current width_ and height_, and
  // the new renderbuffer stays bound afterwards.
  qgl::glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, name);
  qgl::glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT24, width_, height_);
  qgl::glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, name);
  depthRenderbuffer_ = static_cast<int32_t>(name);
  ownsDepth_ = true;
  return true;
}

bool FrameBufferOpenGL::attachImage(int slot, ImageInterface* image) {
  const int id = image->getTextureId();
  // A texture id below 1 means the image has no texture to attach.
  if (id < 1 || image->info.textureType == kTextureType3D) {
    return false;
  }
  // Drawn into from now on: what its upload held no longer says what it holds.
  image->blackEnds = 0;
  if (imageFormatIsDepth(image->info.pixelFormat)) {
    // A depth image (shadow maps) is the depth attachment: the target draws no colour.
    qgl::glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_TEXTURE_2D, id, 0);
    // With only a depth attachment, draw and read buffers are set to GL_NONE so the framebuffer
    // does not report a missing draw or read buffer.
    qgl::glDrawBuffer(GL_NONE);
    qgl::glReadBuffer(GL_NONE);
    depthImageAttached_ = true;
    return true;
  }
  // Slot i goes to colour attachment i; for example, slot 2 goes to GL_COLOR_ATTACHMENT0_EXT + 2.
  qgl::glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT + slot, textureTargetOf(image),
                                 id, 0);
  return true;
}

bool FrameBufferOpenGL::createColorTargets(const char* name, int count) {
  if (name == nullptr || count < 1 || g_texManager == nullptr) {
    return false;
  }
  const ImageInfo desc = {
      width_, height_, 0, pixelFormat_, (imageFlags_ & kImageCube) ? kTextureTypeCube : kTextureType2D, 99};
  releaseColorImages();
  // Counts above four are cut to four, not refused.
  if (count > kMaxColorTargets) {
    count = kMaxColorTargets;
  }
  ImageInterface* images[kMaxColorTargets] = {};
  bool created[kMaxColorTargets] = {};
  bool ok = true;
  for (int i = 0; i < count; ++i) {
    char imageName[160];
    // Naming example: name "foo" with count 3 gives "foo_t0", "foo_t1" and "foo_t2", while count 1
    // gives plain "foo". snprintf truncates names past 159 characters.
    if (count == 1) {
      std::snprintf(imageName, sizeof(imageName), "%s", name);
    } else {
      std::snprintf(imageName, sizeof(imageName), "%s_t%d", name, i);
    }
    // An image of that name is re-specified in place without a new reference.
    created[i] = g_texManager->findLoadedImage(imageName, kImageAny) == nullptr;
    images[i] = g_texManager->createImage(&desc, imageFlags_, imageName);
    if (images[i] == nullptr) {
      cmdPrintf("WARNING: render target '%s': could not create image '%s'\n", name, imageName);
      // The failed slot holds no creation reference, and the loop stops, so later slots stay null
      // and are marked as not created.
      created[i] = false;
      ok = false;
      break;
    }
  }
  if (ok) {
    ok = attachColorTargets(images, count);
  }
  // The target holds the references attachColorTargets took; the creation references go, which on
  // failure frees the images just made.
  for (int i = 0; i < count; ++i) {
    if (created[i]) {
      releaseReference(images[i]);
    }
  }
  return ok;
}

bool FrameBufferOpenGL::attachColorTargets(ImageInterface** images, int count) {
  if (images == nullptr || count <= 0 || !haveFramebuffers()) {
    return false;
  }
  if (count > kMaxColorTargets) {
    count = kMaxColorTargets;
  }
  // Reattaching the single image already held does nothing, which also leaves its reference count
  // unchanged.
  if (count == 1 && images[0] != nullptr && images[0] == colorImages_[0] && colorImages_[1] == nullptr) {
    return true;
  }
  // Every image is checked before any reference is taken, so a null entry returns with nothing
  // changed.
  for (int i = 0; i < count; ++i) {
    if (images[i] == nullptr) {
      cmdPrintf("WARNING: render target: colour image %d is missing\n", i);
      return false;
    }
  }
  ImageInterface* first = images[0];
  // Loaded first because its info and flags become both the description every other image must
  // match and the target's own size and format.
  first->load();
  const ImageInfo reference = first->info;
  const uint32_t flags = first->flags;
  // References are taken before releaseColorImages drops the old ones. That way an image passed in
  // again, already held, never drops to zero in between.
  for (int i = 0; i < count; ++i) {
    addReference(images[i]);
  }
  releaseColorImages();
  pixelFormat_ = reference.pixelFormat;
  width_ = reference.width;
  height_ = reference.height;
  imageFlags_ = flags;

  // The framebuffer name is made once and kept across reattaches. forgetGLObjects and
  // deleteGLObjects reset it to 0, so the next attach makes a new one.
  if (framebuffer_ == 0) {
    GLuint name = 0;
    qgl::glGenFramebuffersEXT(1, &name);
    framebuffer_ = name;
  }
  qgl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer_);
  for (int i = 0; i < count; ++i) {
    ImageInterface* image = images[i];
    image->load();
    // Short-circuit: attachImage runs only for an image whose description and flags match, so a
    // mismatching image is never attached.
    const bool matches =
        sameDescription(image->info, reference) && image->flags == flags && attachImage(i, image);
    if (!matches) {
      cmdPrintf("WARNING: render target: colour image %d ('%s') does not match the first\n", i, image->name);
      // Every reference taken here goes again; the target keeps no colour images.
      for (int j = 0; j < kMaxColorTargets; ++j) {
        colorImages_[j] = nullptr;
      }
      for (int j = 0; j < count; ++j) {
        releaseReference(images[j]);
      }
      depthImageAttached_ = false;
      qgl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
      return false;
    }
    colorImages_[i] = image;
  }
  // A target without a depth-format image gets a depth renderbuffer of its own here, replacing any
  // it borrowed. attachDepthRenderbuffer can lend one to it again afterwards.
  if (!depthImageAttached_) {
    makeOwnDepth();
  }
  // The framebuffer is still bound, so checkStatus queries it without rebinding.
  checkStatus(true);
  qgl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  return true;
}

bool FrameBufferOpenGL::attachDepthRenderbuffer(int renderbuffer) {
  // Own depth is deleted in every case, even when the call then fails, which leaves the target
  // with no depth until one is attached.
  deleteOwnDepth();
  if (renderbuffer == -1) {
    return false;
  }
  // Only a borrowed name can still match here, since deleteOwnDepth already reset an owned one to
  // -1.
  if (renderbuffer == depthRenderbuffer_) {
    return true;
  }
  if (!haveFramebuffers() || qgl::glGetRenderbufferParameterivEXT == nullptr || framebuffer_ == 0) {
    return false;
  }
  GLint width = 0;
  GLint height = 0;
  qgl::glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, static_cast<GLuint>(renderbuffer));
  qgl::glGetRenderbufferParameterivEXT(GL_RENDERBUFFER_EXT, GL_RENDERBUFFER_WIDTH_EXT, &width);
  qgl::glGetRenderbufferParameterivEXT(GL_RENDERBUFFER_EXT, GL_RENDERBUFFER_HEIGHT_EXT, &height);
  // Smaller renderbuffers are accepted; for example, a 512x512 target takes a 256x256 renderbuffer
  // but not a 1024x512 one.
  if (width > width_ || height > height_) {
    return false;
  }
  // The caller's framebuffer binding is saved and put back, so this can run while another target
  // is bound. The renderbuffer binding is not restored.
  GLint previous = 0;
  qgl::glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &previous);
  qgl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer_);
  qgl::glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT,
                                    static_cast<GLuint>(renderbuffer));
  qgl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, static_cast<GLuint>(previous));
  depthRenderbuffer_ = renderbuffer;
  // Not owned, so the destructor and deleteOwnDepth leave it to the lender.
  ownsDepth_ = false;
  return true;
}

const char* FrameBufferOpenGL::getColorTargetName(int index) const {
  if (index < 0 || index >= kMaxColorTargets || colorImages_[index] == nullptr) {
    return "";
  }
  return colorImages_[index]->name;
}

ImageInterface* FrameBufferOpenGL::getColorTarget(int index) const {
  // Indexes outside 0..3 give null instead of reading past the four slots.
  return index >= 0 && index < kMaxColorTargets ? colorImages_[index] : nullptr;
}

void FrameBufferOpenGL::setStencilImage(ImageInterface* image) {
  // The new reference is taken before the old one goes, so passing the image already held does not
  // free it.
  if (image != nullptr) {
    addReference(image);
  }
  releaseReference(stencilImage_);
  stencilImage_ = image;
}

bool FrameBufferOpenGL::bind() {
  if (!haveFramebuffers() || framebuffer_ == 0) {
    return false;
  }
  g_renderBackEnd.setupPass();
  qgl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer_);
  // Images are attached again on every bind, since a texture may have been re-specified since the
  // last one. The loop stops at the first empty slot, so images after a gap are not attached.
  for (int i = 0; i < kMaxColorTargets && colorImages_[i] != nullptr; ++i) {
    attachImage(i, colorImages_[i]);
  }
  if (stencilImage_ != nullptr) {
    qgl::glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_STENCIL_ATTACHMENT_EXT, GL_TEXTURE_2D,
                                   stencilImage_->getTextureId(), 0);
  }
  checkStatus(true);
  return true;
}

void FrameBufferOpenGL::unbind() {
  g_renderBackEnd.setupPass();
  if (haveFramebuffers()) {
    qgl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  }
}

bool FrameBufferOpenGL::resize(const char* name, int width, int height, int count) {
  // Only the stored size changes before new images are made. attachColorTargets then copies the
  // first image's size back into width_ and height_.
  width_ = width;
  height_ = height;
  return createColorTargets(name, count);
}

int FrameBufferOpenGL::checkStatus(bool print) {
  if (!haveFramebuffers() || qgl::glCheckFramebufferStatusEXT == nullptr) {
    // Without framebuffer objects it returns 0, which is neither GL_FRAMEBUFFER_COMPLETE_EXT nor
    // any named status.
    return 0;
  }
  GLint previous = 0;
  qgl::glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &previous);
  // Rebinds only when another framebuffer is bound, so a check made during bind or attach costs no
  // switch.
  const bool rebind = static_cast<unsigned>(previous) != framebuffer_;
  if (rebind) {
    qgl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer_);
  }
  const int status = static_cast<int>(qgl::glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT));
  if (print && status != GL_FRAMEBUFFER_COMPLETE_EXT) {
    cmdPrintf("glCheckFramebufferStatusEXT returned %s.\n", statusName(status));
  }
  if (rebind) {
    qgl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, static_cast<GLuint>(previous));
  }
  return status;
}

const char* FrameBufferOpenGL::statusName(int status) {
  switch (status) {
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT:
      return "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT";
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT_EXT:
      return "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT_EXT";
    case 0x8CD8:  // GL_FRAMEBUFFER_INCOMPLETE_DUPLICATE_ATTACHMENT_EXT, gone from newer headers
      return "GL_FRAMEBUFFER_INCOMPLETE_DUPLICATE_ATTACHMENT_EXT";
    case GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS_EXT:
      return "GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS_EXT";
    case GL_FRAMEBUFFER_INCOMPLETE_FORMATS_EXT:
      return "GL_FRAMEBUFFER_INCOMPLETE_FORMATS_EXT";
    case GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER_EXT:
      return "GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER_EXT";
    case GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER_EXT:
      return "GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER_EXT";
    case GL_FRAMEBUFFER_UNSUPPORTED_EXT:
      return "GL_FRAMEBUFFER_UNSUPPORTED_EXT";
    default:
      return "Unknown error";
  }
}

// ---------------------------------------------------------------- context restart

void FrameBufferOpenGL::forgetGLObjects() {
  // Drops the names without any GL call, because after a lost context they are no longer valid to
  // delete. A borrowed depth name is kept here and cleared by remakeAll.
  framebuffer_ = 0;
  if (ownsDepth_) {
    depthRenderbuffer_ = -1;
  }
}

void FrameBufferOpenGL::deleteGLObjects() {
  // In a living context the names are deleted before they are forgotten, so their storage is
  // freed.
  if (framebuffer_ != 0 && qgl::glDeleteFramebuffersEXT != nullptr) {
    qgl::glDeleteFramebuffersEXT(1, &framebuffer_);
  }
  if (ownsDepth_ && depthRenderbuffer_ >= 0 && qgl::glDeleteRenderbuffersEXT != nullptr) {
    const GLuint name = static_cast<GLuint>(depthRenderbuffer_);
    qgl::glDeleteRenderbuffersEXT(1, &name);
  }
  forgetGLObjects();
}

void FrameBufferOpenGL::recreateAll() {
  remakeAll(false);
}

void FrameBufferOpenGL::rebuildAll() {
  remakeAll(true);
}

void FrameBufferOpenGL::remakeAll(bool contextAlive) {
  // After a restart the old names died with the context; the images survive in the texture manager
  // (same objects, new texture ids). Targets with their own depth come first so lenders have new
  // renderbuffers.
  struct Lent {
    FrameBufferOpenGL* target;
    FrameBufferOpenGL* lender;
  };
  // At most 64 borrowing targets are recorded. Any further ones are rebuilt with depth of their
  // own and are not lent depth again.
  Lent lent[64];
  int lentCount = 0;
  for (FrameBufferOpenGL* t = g_liveTargets; t != nullptr; t = t->nextLive_) {
    // Borrower and lender pairs are found while the old names are still set, by matching the
    // borrower's renderbuffer name against those of owners. If several owners share the name, the
    // last one in the list wins.
    if (!t->ownsDepth_ && t->depthRenderbuffer_ >= 0) {
      FrameBufferOpenGL* lender = nullptr;
      for (FrameBufferOpenGL* o = g_liveTargets; o != nullptr; o = o->nextLive_) {
        if (o != t && o->ownsDepth_ && o->depthRenderbuffer_ == t->depthRenderbuffer_) {
          lender = o;
        }
      }
      if (lender != nullptr && lentCount < 64) {
        lent[lentCount++] = {t, lender};
      }
    }
  }
  for (FrameBufferOpenGL* t = g_liveTargets; t != nullptr; t = t->nextLive_) {
    if (contextAlive) {
      t->deleteGLObjects();
    } else {
      t->forgetGLObjects();
    }
    if (!t->ownsDepth_) {
      t->depthRenderbuffer_ = -1;
    }
    ImageInterface* images[kMaxColorTargets] = {};
    int count = 0;
    // Colour images are collected up to the first empty slot.
    while (count < kMaxColorTargets && t->colorImages_[count] != nullptr) {
      images[count] = t->colorImages_[count];
      ++count;
    }
    // A target with no images gets no new framebuffer: framebuffer_ stays 0, so it cannot bind.
    if (count == 0) {
      continue;
    }
    // The target's references move to this loop; attach takes fresh ones, then ours go.
    for (ImageInterface*& slot : t->colorImages_) {
      // Emptying the slots also stops the single-image shortcut in attachColorTargets from
      // skipping the reattach.
      slot = nullptr;
    }
    // Makes a new framebuffer, since its name was reset, and a new depth renderbuffer of its own
    // for every target without a depth image, borrowers included. If the attach fails, the release
    // below drops the target's last references to its images.
    t->attachColorTargets(images, count);
    for (int i = 0; i < count; ++i) {
      releaseReference(images[i]);
    }
  }
  // Borrowers attach their lender's new renderbuffer last, once every owner has made one, and
  // attachDepthRenderbuffer first deletes the one made above. Example: A owns 7 and B borrows 7; A
  // remakes as 12, B makes its own, then deletes it and attaches 12.
  for (int i = 0; i < lentCount; ++i) {
    lent[i].target->attachDepthRenderbuffer(lent[i].lender->depthRenderbuffer_);
  }
}

int FrameBufferOpenGL::liveCount() {
  int n = 0;
  for (FrameBufferOpenGL* t = g_liveTargets; t != nullptr; t = t->nextLive_) {
    ++n;
  }
  return n;
}
