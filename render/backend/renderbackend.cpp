// The back end's state operations and view set-up. Each operation's device calls are part of its
// contract (tests record them), so none is filtered or reordered here: the device filters redundant
// GL calls itself.
#include "render/backend/renderbackend.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/fastmath.h"
#include "lib/interface/convarsystem.h"
#include "lib/interface/renderentity.h"
#include "render/material/expression.h"
#include "render/material/material.h"

// The single back end every function here refers to. Its constructor resets all state and installs
// the hook that prepares each newly created context.
RenderBackEnd g_renderBackEnd;

// Shared with the render manager's declarations (same names share one record).
static ConVar r_zNear("r_zNear", "3", 0x14, "camera near clipping plane");
// In this file the two view-size cvars are read only by setOrtho2DAspect, which derives an aspect
// ratio from them.
static ConVar r_viewwidth("r_viewwidth", "800", 0x10012, "screen width");
static ConVar r_viewheight("r_viewheight", "600", 0x10012, "screen height");
// Shadow polygon offset settings, read by beginShadowPass and drawShadowMaskIndexes. The offset is
// negated before it reaches the device, so the default "-1" becomes +1 units.
static ConVar r_shadowPolygonFactor("r_shadowPolygonFactor", "0", 0x20014);
static ConVar r_shadowPolygonOffset("r_shadowPolygonOffset", "-1", 0x20014);

// The entity record's last word is the depth-hack flag: weapons drawn in front of the world.
bool entityDepthHack(const RenderEntity* entity) {
  return entity != nullptr && entity->reserved4 != 0;
}

bool surfaceDepthHack(const DrawSurface& surf) {
  // A non-negative depthHack on the surface wins. A negative value defers to the entity. For
  // example, -1 on a surface whose entity sets the flag gives true, while 0 gives false whatever
  // the entity says.
  return surf.depthHack >= 0 ? surf.depthHack != 0 : entityDepthHack(surf.entity);
}

namespace {

// kInfiniteFar is the far distance of the projection. kFrustumFar places the far culling plane in
// applyViewMatrices, 64000 units ahead of the eye.
constexpr float kInfiniteFar = 1e30f;
constexpr float kFrustumFar = 64000.0f;

RenderInterface* device() {
  return g_renderInterface;
}

ShaderInterface* shaders() {
  // Null when no device exists, so every caller checks the result before use.
  return g_renderInterface ? g_renderInterface->getShaderInterface() : nullptr;
}

int roundHalfEven(float v) {
  // std::nearbyint uses the current rounding mode, which by default rounds halves to even: 2.5
  // gives 2 and 3.5 gives 4.
  return static_cast<int>(std::nearbyint(v));
}

// A fresh context has the driver's stencil state; the back end's passes expect their own.
void contextCreated(RenderInterface* created) {
  // The new device is passed explicitly rather than read from g_renderInterface, so its stencil
  // state is set even before it becomes the global device.
  g_renderBackEnd.setDefaultStencilState(created);
  g_renderBackEnd.invalidatePrograms();
}

}  // namespace

RenderBackEnd::RenderBackEnd() {
  reset();
  // Installed when the global is constructed, so every context created afterwards goes through
  // contextCreated.
  g_renderContextHooks.contextCreated = &contextCreated;
}

void RenderBackEnd::reset() {
  passMode_ = 0;
  drawSurface_ = DrawSurface{};
  // Zeroes the parms explicitly so expressions evaluated before any surface is set see 0 for each
  // of them.
  std::memset(drawSurface_.shaderParms, 0, sizeof(drawSurface_.shaderParms));
  clipPlaneSaved_ = false;
  clipPlane0Enabled_ = false;
  view_ = RenderView{};
  hasView_ = false;
  // A modulation of 1 in every channel leaves colors unchanged.
  for (float& c : colorModulation_) {
    c = 1.0f;
  }
  depthFuncOverride_ = 0;
  mirrored_ = false;
  // 9999 keeps applyViewport's clamp from biting until setRenderSize is called. For example, an
  // 800-pixel viewport stays 800.
  renderWidth_ = 9999;
  renderHeight_ = 9999;
  counters_ = ViewCounters{};
  programsLooked_ = false;
}

void RenderBackEnd::clear(bool color, bool depth) {
  RenderInterface* d = device();
  // GL clears honor the write masks. If a previous pass left depth writes off, a depth clear would
  // do nothing, so both masks are opened first and left open.
  d->setColorMask(true, true, true, true);
  d->setDepthMask(true);
  d->clear((color ? kClearColor : 0) | (depth ? kClearDepth : 0));
}

void RenderBackEnd::setStencilForPass(bool shadowed) {
  RenderInterface* d = device();
  // Shadowed: fragments pass only where the stencil still equals the reference, and stencil writes
  // are off. Unshadowed: every fragment passes and all stencil bits may be written.
  if (shadowed) {
    d->setStencilFunc(kCompareEqual, kStencilReference, kStencilMaskAll);
    d->setStencilMask(0);
  } else {
    d->setStencilFunc(kCompareAlways, kStencilReference, kStencilMaskAll);
    d->setStencilMask(kStencilMaskAll);
  }
}

void RenderBackEnd::setDepthFunc(int code) {
  // A non-zero override replaces every depth function asked for through this method, including the
  // ones set by setupPass and the shadow passes. Zero means no override.
  device()->setDepthFunc(depthFuncOverride_ != 0 ? depthFuncOverride_ : code);
}

void RenderBackEnd::setCullMode(int mode) {
  // When mirrored_ is set, front and back culling are swapped. kCullNone and any other mode pass
  // through unchanged.
  if (mirrored_ && mode == kCullFront) {
    mode = kCullBack;
  } else if (mirrored_ && mode == kCullBack) {
    mode = kCullFront;
  }
  device()->setCullMode(mode);
}

void RenderBackEnd::applyViewport() {
  // Clamps the stored rectangle to the render size. A 1024-wide viewport on an 800-wide render
  // target becomes 800. The scissor gets the same rectangle.
  const int w = std::min(viewport_[2], renderWidth_);
  const int h = std::min(viewport_[3], renderHeight_);
  device()->setViewport(viewport_[0], viewport_[1], w, h);
  device()->setScissor(viewport_[0], viewport_[1], w, h);
}

// Pushes both matrix stacks and leaves model-view as the current mode. Each call must be matched
// by popMatrices(true, true) or popViewMatrices.
void RenderBackEnd::setMatrices(const Mat4& modelView, const Mat4& projection) {
  RenderInterface* d = device();
  d->setMatrixMode(kMatrixProjection);
  d->pushMatrix();
  d->loadMatrix(&projection);
  d->setMatrixMode(kMatrixModelView);
  d->pushMatrix();
  d->loadMatrix(&modelView);
}

void RenderBackEnd::setOrtho2D(float width, float height) {
  // Top-left origin with y growing downward, because bottom is height and top is 0. Depth runs
  // from -1 to 1.
  setMatrices(Mat4::identity(), Mat4::ortho(0.0f, width, height, 0.0f, -1.0f, 1.0f));
}

void RenderBackEnd::setOrtho2DAspect(float width, float height) {
  const float vw = r_viewwidth.getFloat();
  // Height over width. For an 800 by 600 view this is 0.75, so setOrtho2DAspect(640, 480) builds a
  // 640 by 360 ortho. A zero width falls back to 1.
  const float aspect = vw != 0.0f ? r_viewheight.getFloat() / vw : 1.0f;
  setOrtho2D(width, height * aspect);
}

void RenderBackEnd::popMatrices(bool modelView, bool projection) {
  RenderInterface* d = device();
  // Projection is popped before model-view. When both are popped the current mode ends as
  // model-view; when only projection is popped it stays projection.
  if (projection) {
    d->setMatrixMode(kMatrixProjection);
    d->popMatrix();
  }
  if (modelView) {
    d->setMatrixMode(kMatrixModelView);
    d->popMatrix();
  }
}

// Pushes only the model-view stack, so it pairs with popMatrices(true, false).
void RenderBackEnd::pushModelViewMatrix(const Mat4& m) {
  RenderInterface* d = device();
  d->setMatrixMode(kMatrixModelView);
  d->pushMatrix();
  d->loadMatrix(&m);
}

void RenderBackEnd::pushViewMatrices() {
  // Uses viewState_, so applyViewMatrices must have run for the current view first. It also
  // applies the viewport and scissor computed there.
  setMatrices(viewState_.modelView, viewState_.projection);
  applyViewport();
}

void RenderBackEnd::popViewMatrices() {
  // The per-view counters restart each time a view's matrices are popped.
  counters_ = ViewCounters{};
  RenderInterface* d = device();
  d->setMatrixMode(kMatrixProjection);
  d->popMatrix();
  d->setMatrixMode(kMatrixModelView);
  d->popMatrix();
}

void RenderBackEnd::loadTextureMatrix(int unit, const Mat4& m) {
  RenderInterface* d = device();
  // Selects the unit and pushes its texture stack, then returns to model-view mode.
  // restoreTextureMatrix must be called later with the same unit.
  d->selectTextureUnit(unit, 0);
  d->setMatrixMode(kMatrixTexture);
  d->pushMatrix();
  d->loadMatrix(&m);
  d->setMatrixMode(kMatrixModelView);
}

void RenderBackEnd::restoreTextureMatrix(int unit) {
  RenderInterface* d = device();
  d->selectTextureUnit(unit, 0);
  d->setMatrixMode(kMatrixTexture);
  d->popMatrix();
  d->setMatrixMode(kMatrixModelView);
}

void RenderBackEnd::setupPass() {
  RenderInterface* d = device();
  // Baseline state every pass starts from: no textures or programs bound, all writes on, replace
  // blending (one, zero), alpha test passing everything, and less-or-equal depth (subject to the
  // override).
  d->resetTextureUnits();
  if (ShaderInterface* s = shaders()) {
    s->unbindAll();
  }
  d->setColorMask(true, true, true, true);
  d->setBlendFunc(kBlendOne, kBlendZero);
  d->setAlphaFunc(kCompareAlways, 0.0f);
  setDepthFunc(kCompareLessEqual);
  d->setDepthMask(true);
  d->setMatrixMode(kMatrixModelView);
}

void RenderBackEnd::beginShadowPass(bool clearStencil) {
  RenderInterface* d = device();
  setupPass();
  // Records whether clip plane 0 was on, because shadow volumes are drawn without it.
  // endShadowPass re-enables it only if this flag is set.
  clipPlaneSaved_ = clipPlane0Enabled_;
  d->disableClipPlane(0);
  clipPlane0Enabled_ = false;
  if (ShaderInterface* s = shaders()) {
    s->bind(shadowProgram());
  }
  // The stencil is cleared to the reference value. With color and depth writes off, this pass
  // changes only the stencil.
  d->setClearStencil(kStencilReference);
  d->setStencilFunc(kCompareAlways, kStencilReference, kStencilMaskAll);
  d->setStencilMask(kStencilMaskAll);
  if (clearStencil) {
    d->clear(kClearStencil);
  }
  d->setPolygonOffset(r_shadowPolygonFactor.getFloat(), -r_shadowPolygonOffset.getFloat(), kPolygonFill);
  setDepthFunc(kCompareLess);
  d->setColorMask(false, false, false, false);
  d->setDepthMask(false);
}

void RenderBackEnd::drawShadowMaskIndexes(const unsigned* indexes, int count) {
  RenderInterface* d = device();
  // Returns with no device calls when there is no device, no index array or no indexes.
  if (d == nullptr || indexes == nullptr || count <= 0) {
    return;
  }
  d->setStencilFunc(kCompareAlways, kStencilReference, kStencilMaskAll);
  d->setStencilMask(kStencilMaskAll);
  // The mask is cut to its own triangles, not the receivers': their depths differ by rounding, a
  // few units at most. No slope factor: a piece in the plane of a surface that runs on behind a
  // nearer one (the floor under a wall) would come forward by a pixel's depth on a steep surface
  // and mark the nearer surface's edge pixels as shadowed.
  d->setPolygonOffset(0.0f, -8.0f, kPolygonFill);
  setDepthFunc(kCompareLessEqual);
  d->setCullMode(kCullNone);
  // Both faces increment the stencil where the depth test passes. A covered pixel then holds
  // reference + 1 and fails the equal-to-reference test that endShadowPass and
  // setStencilForPass(true) set for the lit pass.
  d->setStencilOpFace(kStencilFaceBoth, kStencilKeep, kStencilKeep, kStencilIncr);
  d->drawTriangles(indexes, count);
  // Afterwards the shadow pass's own state is restored: no stencil change, the cvar offsets, less
  // depth, and back culling (swapped when mirrored).
  d->setStencilOpFace(kStencilFaceBoth, kStencilKeep, kStencilKeep, kStencilKeep);
  d->setPolygonOffset(r_shadowPolygonFactor.getFloat(), -r_shadowPolygonOffset.getFloat(), kPolygonFill);
  setDepthFunc(kCompareLess);
  setCullMode(kCullBack);
}

void RenderBackEnd::beginUnshadowedPass(bool clearStencil) {
  RenderInterface* d = device();
  setupPass();
  if (ShaderInterface* s = shaders()) {
    s->unbindAll();
  }
  d->setClearStencil(kStencilReference);
  // The stencil is cleared only on request. Otherwise pixels already marked by shadow masks stay
  // excluded by the equal test set below.
  if (clearStencil) {
    d->setStencilFunc(kCompareAlways, kStencilReference, kStencilMaskAll);
    d->setStencilMask(kStencilMaskAll);
    d->clear(kClearStencil);
  }
  setDepthFunc(kCompareLessEqual);
  d->setStencilFunc(kCompareEqual, kStencilReference, kStencilMaskAll);
  d->setStencilMask(0);
  d->setPolygonOffset(0.0f, 0.0f, kPolygonFill);
  d->setColorMask(true, true, true, true);
  d->setDepthMask(true);
  // Set directly on the device, but this picks the same face setCullMode(kCullBack) would when
  // mirrored.
  d->setCullMode(mirrored_ ? kCullFront : kCullBack);
}

void RenderBackEnd::endShadowPass() {
  RenderInterface* d = device();
  // Restores the clip plane that beginShadowPass turned off, and clears the flag so a later pass
  // does not restore it again.
  if (clipPlaneSaved_) {
    d->enableClipPlane(0);
    clipPlane0Enabled_ = true;
    clipPlaneSaved_ = false;
  }
  d->setPolygonOffset(0.0f, 0.0f, kPolygonFill);
  d->setDepthMask(true);
  setDepthFunc(kCompareLessEqual);
  if (ShaderInterface* s = shaders()) {
    s->unbindAll();
  }
  // From here on, drawing reaches only pixels whose stencil still equals the reference, which are
  // the ones no shadow mask incremented.
  d->setStencilFunc(kCompareEqual, kStencilReference, kStencilMaskAll);
  d->setStencilMask(0);
  d->setColorMask(true, true, true, true);
  d->setCullMode(mirrored_ ? kCullFront : kCullBack);
}

bool RenderBackEnd::beginSurfacePolygonOffset() {
  RenderInterface* d = device();
  const DrawSurface& surf = drawSurface_;
  // Without a vertex buffer it returns false before making any device call.
  if (surf.vertexBuffer == nullptr) {
    return false;
  }
  if (surfaceDepthHack(surf)) {
    // Squeezes the surface's depth into 0 to 0.3 so it draws in front of the world.
    d->setDepthRange(0.0f, 0.3f);
  }
  const float offset = surf.material ? surf.material->polygonOffset : 0.0f;
  if (offset != 0.0f) {
    d->setPolygonOffset(0.0f, -offset, kPolygonFill);
  }
  // The result is the bind's result, but the depth range and offset above are already set even if
  // the bind fails.
  return d->bindVertexBuffer(surf.vertexBuffer, kSurfaceAttribMask);
}

void RenderBackEnd::endSurfacePolygonOffset() {
  // Rederives the material and depth hack from drawSurface_, so drawSurface_ must not change
  // between beginSurfacePolygonOffset and this call, or the wrong state would be undone.
  endSurfaceOffsets(drawSurface_.material, surfaceDepthHack(drawSurface_));
}

void RenderBackEnd::endSurfaceOffsets(const Material* material, bool depthHack) {
  RenderInterface* d = device();
  // Undoes only what the begin call set: the offset when the material had one, the depth range
  // when the hack was on. The vertex buffer is always unbound.
  if (material != nullptr && material->polygonOffset != 0.0f) {
    d->setPolygonOffset(0.0f, 0.0f, kPolygonFill);
  }
  if (depthHack) {
    d->setDepthRange(0.0f, 1.0f);
  }
  d->unbindVertexBuffer();
}

void RenderBackEnd::beginSurfaceRuns() {
  // Any open run is finished before the flag changes, in both beginSurfaceRuns and endSurfaceRuns.
  closeRun();
  runsAllowed_ = true;
}

void RenderBackEnd::endSurfaceRuns() {
  closeRun();
  runsAllowed_ = false;
}

void RenderBackEnd::openRun(SurfaceRunKind kind, int program, int first, int last, bool resetUnits,
                            int attribMask) {
  // The run's key: kind, program, stage range, unit reset, plus the material and depth hack of the
  // current surface. continueRun compares all of these.
  run_ = SurfaceRun{};
  run_.kind = kind;
  run_.material = drawSurface_.material;
  run_.depthHack = surfaceDepthHack(drawSurface_);
  run_.program = program;
  run_.first = first;
  run_.last = last;
  run_.resetUnits = resetUnits;
  run_.attribMask = attribMask;
  device()->beginSurfaceRun(kSurfaceAttribMask, attribMask);
}

bool RenderBackEnd::continueRun(SurfaceRunKind kind, int program, int first, int last, bool resetUnits) {
  if (run_.kind == kRunNone) {
    return false;
  }
  // Any difference in the key, even only the depth hack, closes the run and returns false so the
  // caller can draw the surface the normal way.
  if (run_.kind != kind || run_.material != drawSurface_.material || run_.program != program ||
      run_.first != first || run_.last != last || run_.resetUnits != resetUnits ||
      run_.depthHack != surfaceDepthHack(drawSurface_)) {
    closeRun();
    return false;
  }
  // What beginSurfacePolygonOffset and the stage binding set of the surface itself: its arrays. The
  // scissor reset between two surfaces also resets the depth range, so a depth hack is set again.
  RenderInterface* d = device();
  if (run_.depthHack) {
    d->setDepthRange(0.0f, 0.3f);
  }
  d->drawRunSurface(drawSurfaceBuffer(&drawSurface_), kSurfaceAttribMask, run_.attribMask,
                    drawSurface_.indexes, drawSurface_.numIndexes);
  return true;
}

void RenderBackEnd::closeRun() {
  if (run_.kind == kRunNone) {
    return;
  }
  // The run is copied and cleared before the end calls, so a closeRun reached from inside them
  // returns at once.
  const SurfaceRun run = run_;
  run_ = SurfaceRun{};
  device()->endSurfaceRun();
  // The ending matches the run's kind. Any kind other than depth or interaction unbinds the stage
  // and then ends the stage range.
  if (run.kind == kRunDepth) {
    endDepthFill(run.material, run.depthHack);
  } else if (run.kind == kRunInteraction) {
    endInteractionStages(run.material, run.depthHack);
  } else {
    unbindStage(run.resetUnits);
    endStageRange(run.material, run.depthHack);
  }
}

void RenderBackEnd::setDefaultStencilState(RenderInterface* target) {
  // Uses the given device, or the global one, and returns silently when neither exists.
  RenderInterface* d = target != nullptr ? target : device();
  if (d == nullptr) {
    return;
  }
  d->setClearStencil(kStencilReference);
  d->setStencilFunc(kCompareAlways, kStencilReference, kStencilMaskAll);
  d->setStencilOp(kStencilKeep, kStencilKeep, kStencilKeep);
  d->setStencilMask(kStencilMaskAll);
}

void RenderBackEnd::setClipPlane0(const Plane* plane) {
  RenderInterface* d = device();
  // A null plane, or a plane with a zero normal, disables clip plane 0.
  if (plane == nullptr || (plane->a == 0.0f && plane->b == 0.0f && plane->c == 0.0f)) {
    d->disableClipPlane(0);
    clipPlane0Enabled_ = false;
    return;
  }
  // A world plane: the device places it through the current view's axis and origin (the
  // identity frame would put it relative to the eye instead).
  d->setClipPlane(0, plane, &view_.axis, &view_.origin);
  clipPlane0Enabled_ = true;
}

void RenderBackEnd::setDepthAndCull(int depth, int cull) {
  // Non-zero depth gives less-or-equal, and zero gives always; the override still applies.
  // Non-zero cull gives back culling (swapped when mirrored), and zero gives none.
  setDepthFunc(depth != 0 ? kCompareLessEqual : kCompareAlways);
  setCullMode(cull != 0 ? kCullBack : kCullNone);
}

void RenderBackEnd::drawWithMatrix(const Mat4& m) {
  // Only pushes the matrix. The caller draws and then pops it with popMatrices(true, false).
  pushModelViewMatrix(m);
}

// ---------------------------------------------------------------- view set-up

void RenderBackEnd::setView(const RenderView* view) {
  // Null clears the view and the expression view. Otherwise the view is copied, and expressions
  // receive a pointer into the member copy, so the caller's struct need not outlive the call.
  if (view == nullptr) {
    view_ = RenderView{};
    hasView_ = false;
    setExpressionView(nullptr, 0);
    return;
  }
  view_ = *view;
  hasView_ = true;
  setExpressionView(&view_.origin.x, view_.time);
}

Mat4 worldToDeviceMatrix() {
  const Mat3 axis(Vec3(0.0f, 0.0f, -1.0f), Vec3(-1.0f, 0.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f));
  // A fixed axis change applied after the world-to-view transform in viewModelViewMatrix.
  return Mat4::fromMat3(axis);
}

Mat4 viewModelViewMatrix(const Mat3& axis, const Vec3& origin) {
  // World to view: v = R (p - origin) with R's rows the view axes.
  Mat4 world;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      // Column-major storage: element (r, c) sits at m[c*4 + r], and the translation in m[12..14].
      // With origin (10, 0, 0) and row 0 equal to (1, 0, 0), the translation x is -10, so the eye
      // maps to 0.
      world.m[c * 4 + r] = axis[r][c];
    }
    world.m[12 + r] = -axis[r].dot(origin);
  }
  return Mat4::multiply(world, worldToDeviceMatrix());
}

float fovFromExtents(float a, float b) {
  // Full angle in degrees. For a equal to b, this is 2 × 45 = 90.
  return 2.0f * std::atan(a / b) * 57.2957795132f;
}

void RenderBackEnd::applyViewMatrices() {
  float zNear = r_zNear.getFloat();
  // The negated test also catches NaN. The clamped value is written back to the cvar so it
  // persists.
  if (!(zNear >= 0.001f)) {
    r_zNear.setString("0.001");
    zNear = 0.001f;
  }
  viewState_.zNear = zNear;
  viewState_.zFar = kInfiniteFar;

  // The view rectangle in 640 x 480 units, then in pixels of the render size.
  float x = std::clamp(static_cast<float>(view_.x), 0.0f, 640.0f);
  float y = std::clamp(static_cast<float>(view_.y), 0.0f, 480.0f);
  // Offsets below one unit snap to 0.
  if (x < 1.0f) {
    x = 0.0f;
  }
  if (y < 1.0f) {
    y = 0.0f;
  }
  const float w = std::max(static_cast<float>(view_.width), 1.0f);
  const float h = std::max(static_cast<float>(view_.height), 1.0f);
  const float rw = static_cast<float>(renderWidth_);
  const float rh = static_cast<float>(renderHeight_);
  const int px = roundHalfEven(rw * x / 640.0f);
  const int py = roundHalfEven(rh * y / 480.0f);
  // Example: render 1280 by 960, view at 0, 0 sized 640 by 480. px and py are 0. pw is
  // nearbyint(1280.5), which is 1280 (half to even), and ph is nearbyint(960.5), which is 960.
  const int pw = roundHalfEven(w / 640.0f * rw + 0.5f);
  const int ph = roundHalfEven(rh * h / 480.0f + 0.5f);
  viewport_[0] = px < 1 ? 0 : px;
  // GL's origin is bottom-left, so y is flipped. With render height 960, py 96 and ph 480, vy is
  // 384. Anything below 1, negatives included, becomes 0.
  const int vy = renderHeight_ - ph - py;
  viewport_[1] = vy < 1 ? 0 : vy;
  viewport_[2] = pw;
  viewport_[3] = ph;

  const float tanX = std::tan(view_.fovX * 0.5f * kDegToRad);
  const float tanY = std::tan(view_.fovY * 0.5f * kDegToRad);
  const RenderViewTile* tile = view_.tile;
  // A tile takes its slice of the full near-plane rectangle. With tileWidth 640, totalWidth 1280
  // and column 1, left is -s + s, which is 0, and right is s: the right half.
  if (tile != nullptr && tile->totalWidth > 0 && tile->totalHeight > 0) {
    const float s = tanX * zNear;
    const float t = tanY * zNear;
    const float left = -s + tile->column * tile->tileWidth * 2.0f * s / tile->totalWidth;
    const float right = left + tile->tileWidth * 2.0f * s / tile->totalWidth;
    const float bottom = -t + tile->row * tile->tileHeight * 2.0f * t / tile->totalHeight;
    const float top = bottom + tile->tileHeight * 2.0f * t / tile->totalHeight;
    viewState_.projection = Mat4::frustum(left, right, bottom, top, zNear, kInfiniteFar);
  } else {
    viewState_.projection = Mat4::perspective(view_.fovX, view_.fovY, zNear, kInfiniteFar);
  }
  viewState_.modelView = viewModelViewMatrix(view_.axis, view_.origin);

  // Frustum planes with outward normals.
  const Vec3& forward = view_.axis[0];
  const Vec3& left = view_.axis[1];
  const Vec3& up = view_.axis[2];
  const Vec3& origin = view_.origin;
  const float nearDist = std::max(std::fabs(zNear), 0.01f);
  const float farDist = kFrustumFar;
  // Side normals 1 to 4 lean back by the half-angle tangents and are normalized. Near (-forward)
  // and far (forward) use forward as it is.
  Vec3 normals[6] = {
      -forward, up - forward * tanY, -up - forward * tanY, left - forward * tanX, -left - forward * tanX,
      forward};
  for (int i = 1; i < 5; ++i) {
    normals[i].normalize();
  }
  for (int i = 0; i < 6; ++i) {
    // Side planes pass through the eye. The near plane passes through the point nearDist ahead (at
    // least 0.01), and the far plane through the point 64000 ahead.
    float d = normals[i].dot(origin);
    if (i == 0) {
      d = normals[i].dot(origin + forward * nearDist);
    } else if (i == 5) {
      d = normals[i].dot(origin + forward * farDist);
    }
    viewState_.frustum[i] = Plane(normals[i], d);
    if (mirrored_) {
      // When mirrored, every plane is negated after its distance is set.
      viewState_.frustum[i].negate();
    }
  }
}

int RenderBackEnd::lightClipBits(const Vec3& light) const {
  // Reads r_zNear at call time rather than viewState_.zNear, so a cvar change after
  // applyViewMatrices shows here first.
  return Bounds::clipBits(light, view_.origin, r_zNear.getFloat() + 1.0f);
}

// ---------------------------------------------------------------- plain state

void RenderBackEnd::publishParms() {
  // Hands the current surface's parms to the expression evaluator. Every change to drawSurface_
  // parms calls this so that expressions never see stale values.
  setExpressionParms(drawSurface_.shaderParms);
}

void RenderBackEnd::setDrawSurface(const DrawSurface* surface) {
  // A null surface resets to a blank surface with all parms at 0. Otherwise the surface is copied.
  if (surface == nullptr) {
    drawSurface_ = DrawSurface{};
    std::memset(drawSurface_.shaderParms, 0, sizeof(drawSurface_.shaderParms));
  } else {
    drawSurface_ = *surface;
  }
  publishParms();
}

void RenderBackEnd::setShaderParm(int index, float value) {
  // Only indexes 0 to 11 are stored. Others are ignored without publishing anything.
  if (index < 0 || index >= 12) {
    return;
  }
  drawSurface_.shaderParms[index] = value;
  publishParms();
}

void RenderBackEnd::setColorModulation(float r, float g, float b, float a) {
  // Stored only. No device call is made here.
  colorModulation_[0] = r;
  colorModulation_[1] = g;
  colorModulation_[2] = b;
  colorModulation_[3] = a;
}

void RenderBackEnd::setViewport(int x, int y, int width, int height) {
  // Stored only. It takes effect at the next applyViewport, and applyViewMatrices overwrites it.
  viewport_[0] = x;
  viewport_[1] = y;
  viewport_[2] = width;
  viewport_[3] = height;
}

void RenderBackEnd::getViewport(int out[4]) const {
  for (int i = 0; i < 4; ++i) {
    out[i] = viewport_[i];
  }
}

void RenderBackEnd::setRenderSize(int width, int height) {
  // No device call. The size is used by the next applyViewMatrices and applyViewport.
  renderWidth_ = width;
  renderHeight_ = height;
}

int RenderBackEnd::unlitProgram() {
  // Programs are looked up on first use, and one lookup fills every program field.
  if (!programsLooked_) {
    lookUpPrograms();
  }
  return unlitProgram_;
}

int RenderBackEnd::shadowProgram() {
  if (!programsLooked_) {
    lookUpPrograms();
  }
  return shadowProgram_;
}

void RenderBackEnd::lookUpPrograms() {
  ShaderInterface* s = shaders();
  if (s == nullptr) {
    // With no shader interface, both programs read -1 and programsLooked_ stays false, so the next
    // call retries. The interaction and ambient fields are left untouched.
    unlitProgram_ = shadowProgram_ = -1;
    return;
  }
  // Loaded by the shader interface's init: these find the existing records.
  unlitProgram_ = s->loadVertexProgram("unlit.vp");
  shadowProgram_ = s->loadVertexProgram("shadow.vp");
  interactionVP_[0] = s->loadVertexProgram("interaction.vfp");
  interactionVP_[1] = s->loadVertexProgram("interaction_nos.vp");
  interactionFP_[0] = s->loadFragmentProgram("interaction.vfp");
  interactionFP_[1] = s->loadFragmentProgram("interaction_nob.fp");
  interactionFP_[2] = s->loadFragmentProgram("interaction_nos.fp");
  interactionFP_[3] = s->loadFragmentProgram("interaction_nobs.fp");
  ambientVP_ = s->loadVertexProgram("ambientInteraction.vfp");
  ambientFP_ = s->loadFragmentProgram("ambientInteraction.vfp");
  programsLooked_ = true;
}
