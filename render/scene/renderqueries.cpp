// The render manager's world queries: area, portal and visibility questions forwarded to the loaded
// spatial system, the area bit sets of a view and of a point, the map's entity dictionaries, and
// the two traces against an entity's instance model (nearest hit, in-world interface hit).
#include <cstdio>
#include <cstring>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/commonsystem.h"
#include "lib/interface/spatialsystem.h"
#include "lib/interface/userinterfacesystem.h"
#include "lib/keydict.h"
#include "lib/str.h"
#include "render/backend/renderbackend.h"
#include "render/material/material.h"
#include "render/model/basemodel.h"
#include "render/model/dynamicmodel.h"
#include "render/model/surfacetrace.h"
#include "render/scene/rendermanager.h"

namespace {

// Sets bit a&7 of byte a>>3 for each listed area; for example, area 11 sets mask 8 in byte 1.
// Areas that are negative, at or past numBits, or beyond the byte array are skipped.
void setAreaBits(AreaBitArray* bits, const int* areas, int count) {
  for (int i = 0; i < count; i++) {
    const int a = areas[i];
    if (a >= 0 && a < bits->numBits && (a >> 3) < bits->bytes.num())
      bits->bytes[a >> 3] = uint8_t(bits->bytes[a >> 3] | (1 << (a & 7)));
  }
}

// Builds the spatial system's view from the back end's current state: the view's origin, six
// frustum planes, the 4x4 model-view and projection matrices, and zFar as the view distance.
SpatialView spatialViewOf(const RenderView& view, const BackEndViewState& state) {
  SpatialView out;
  out.origin = view.origin;
  for (int i = 0; i < 6; i++)
    out.frustum[i] = state.frustum[i];
  for (int i = 0; i < 16; i++) {
    out.modelView[i] = state.modelView[i];
    out.projection[i] = state.projection[i];
  }
  out.viewDistance = state.zFar;
  return out;
}

Vec3 vertexXyz(const DrawVertex& v) { return Vec3(v.xyz[0], v.xyz[1], v.xyz[2]); }

// The interface coordinates (0..1) of a point on a gui surface: the texture coordinates of the
// triangle holding the point, interpolated over it (the interface is drawn with those coordinates).
bool guiCoordinates(const SurfaceGeometry& g, const Vec3& point, float* u, float* v) {
  if (!g.indexes || !g.verts)
    return false;
  // Reads the indexes in groups of three, so a trailing partial group is ignored. A triangle with
  // any vertex index out of range is skipped.
  for (int t = 0; t + 2 < g.numIndexes; t += 3) {
    const int i0 = g.indexes[t], i1 = g.indexes[t + 1], i2 = g.indexes[t + 2];
    if (i0 < 0 || i1 < 0 || i2 < 0 || i0 >= g.numVerts || i1 >= g.numVerts || i2 >= g.numVerts)
      continue;
    const Vec3 p0 = vertexXyz(g.verts[i0]);
    const Vec3 e1 = vertexXyz(g.verts[i1]) - p0;
    const Vec3 e2 = vertexXyz(g.verts[i2]) - p0;
    const Vec3 d = point - p0;
    // Solves the 2x2 normal equations for weights with d = w1*e1 + w2*e2. det is the Gram
    // determinant, which is near zero for degenerate triangles; the negated test also skips NaN.
    const float a = e1.dot(e1), b = e1.dot(e2), c = e2.dot(e2);
    const float det = a * c - b * b;
    if (!(det > 1e-12f))
      continue;
    // Example: with p0 at the origin, e1=(1,0,0), e2=(0,1,0) and the point at (0.25,0.5,0), we get
    // a=c=1, b=0, det=1, so w1=0.25 and w2=0.5.
    const float w1 = (c * d.dot(e1) - b * d.dot(e2)) / det;
    const float w2 = (a * d.dot(e2) - b * d.dot(e1)) / det;
    // The point lies in this triangle (with a little slack for the trace's rounding).
    constexpr float kSlack = 1e-3f;
    // Rebuilds the point from its weights. A squared gap over 0.01 means the point is more than
    // 0.1 off this triangle's plane, so the triangle is skipped.
    const Vec3 onPlane = p0 + e1 * w1 + e2 * w2;
    if (w1 < -kSlack || w2 < -kSlack || w1 + w2 > 1.0f + kSlack || (onPlane - point).lengthSqr() > 0.01f)
      continue;
    const float* s0 = g.verts[i0].st;
    const float* s1 = g.verts[i1].st;
    const float* s2 = g.verts[i2].st;
    *u = s0[0] + w1 * (s1[0] - s0[0]) + w2 * (s2[0] - s0[0]);
    *v = s0[1] + w1 * (s1[1] - s0[1]) + w2 * (s2[1] - s0[1]);
    // The first triangle that contains the point gives the coordinates.
    return true;
  }
  return false;
}

}  // namespace

// --- Map entities ---

int RenderManager::getNumMapEntities() {
  // Returns 0 when no spatial system is loaded or it has no entity list.
  const List<KeyDict*>* list = g_spatialSystem ? g_spatialSystem->getEntities() : nullptr;
  return list ? list->num() : 0;
}

KeyDict* RenderManager::getMapEntityDict(int index) {
  // A single shared empty dictionary, never freed, is returned for bad indexes and null entries.
  // Every such call gets the same object.
  static KeyDict* s_empty = new KeyDict();
  const List<KeyDict*>* list = g_spatialSystem ? g_spatialSystem->getEntities() : nullptr;
  if (!list || index < 0 || index >= list->num() || !(*list)[index])
    return s_empty;
  // The loading screen shows the entity pass's progress.
  if (g_activeGui && g_commonSystem) {
    // Maps progress through the entity list onto 0.25..1.0. For example, index 50 of 100 gives
    // 0.5*0.75+0.25 = 0.625.
    g_activeGui->setStateFloat("map_loading", float(index) / float(list->num()) * 0.75f + 0.25f);
    char status[64];
    std::snprintf(status, sizeof(status), "loading entitiy '%d'", index);
    g_activeGui->setStateString("map_loadstatus", status);
    // Lets the loading screen show the new state during the entity pass.
    g_commonSystem->updateLoading();
  }
  return (*list)[index];
}

// --- Forwarders: answers without a loaded map are "nothing there" ---

int RenderManager::getNumPortals() { return g_spatialSystem ? g_spatialSystem->getNumPortals() : 0; }

// Returns 0 without a map, the same value as the other integer forwarders.
int RenderManager::findPortal(const Bounds& bounds) {
  return g_spatialSystem ? g_spatialSystem->findPortal(bounds) : 0;
}

void RenderManager::setPortalState(int portal, int state) {
  if (g_spatialSystem)
    g_spatialSystem->setPortalState(portal, state);
}

int RenderManager::getPortalState(int portal) {
  return g_spatialSystem ? g_spatialSystem->getPortalState(portal) : 0;
}

// Without a map, bits is left as the caller passed it.
void RenderManager::getConnectedAreas(AreaBitArray& bits, int mask, const Vec3& point) {
  if (g_spatialSystem)
    g_spatialSystem->getConnectedAreas(bits, mask, point);
}

bool RenderManager::areasConnected(int a, int b, int mask) {
  return g_spatialSystem && g_spatialSystem->areasConnected(a, b, mask);
}

int RenderManager::getNumAreas() { return g_spatialSystem ? g_spatialSystem->getNumAreas() : 0; }

// Returns -1 without a map. The spatial system takes the point as a plain float array.
int RenderManager::pointToArea(const Vec3& point) {
  if (!g_spatialSystem)
    return -1;
  const float p[3] = {point.x, point.y, point.z};
  return g_spatialSystem->pointToArea(p);
}

// Returns 0 before asking the spatial system when there is no output buffer or no room in it.
int RenderManager::areasInBounds(const Bounds& bounds, int* out, int max) {
  if (!g_spatialSystem || !out || max <= 0)
    return 0;
  return g_spatialSystem->areasInBounds(bounds, out, max);
}

// --- Area bit sets ---

void RenderManager::getViewPVS(const RenderView* view, AreaBitArray* pvs) {
  if (!view || !pvs)
    return;
  // Copies the current view so it can be restored. The requested view's matrices must be applied
  // before computeViewPVS, because that method reads the back end's current view and state.
  const RenderView saved = view_;
  setRenderView(view, view->time);
  g_renderBackEnd.applyViewMatrices();
  computeViewPVS(pvs);
  // The kept view current again with its own matrices and planes (the draw lists of a frame ask
  // for remote views' sets between the main view's set-up and its passes).
  setRenderView(&saved, saved.time);
  g_renderBackEnd.applyViewMatrices();
}

void RenderManager::computeViewPVS(AreaBitArray* pvs) {
  const int numAreas = getNumAreas();
  // The caller must size pvs beforehand. If it is too small, the set is left unchanged and only a
  // warning is printed.
  if (pvs->numBits < numAreas) {
    if (g_cmdSystem)
      g_cmdSystem->printf("WARNING: pvsArray.size() < getNumAreas(), be sure to resize before calling getViewPVS()\n");
    return;
  }
  // Clears every byte, including any beyond numBits, so areas from an earlier call do not carry
  // over.
  for (uint8_t& b : pvs->bytes)
    b = 0;
  if (numAreas <= 0)
    return;
  List<int> areas(16);
  areas.setNum(numAreas);
  const SpatialView sv = spatialViewOf(*g_renderBackEnd.getView(), g_renderBackEnd.viewState());
  // g_spatialSystem is not null here, because getNumAreas returns 0 without it. The count is
  // clamped to the buffer size before bits are set.
  int count = g_spatialSystem->areasVisibleFromView(&sv, areas.ptr(), numAreas);
  setAreaBits(pvs, areas.ptr(), count < numAreas ? count : numAreas);
}

void RenderManager::collectAreas(const Vec3& point, AreaBitArray* bits) {
  if (!bits)
    return;
  const int numAreas = getNumAreas();
  // Rounds the byte count up to a multiple of 4; for example, 37 areas give 5 bytes, rounded to 8.
  // The array only ever grows.
  const int bytes = ((numAreas + 7) / 8 + 3) & ~3;
  bits->numBits = numAreas;
  if (bits->bytes.num() < bytes)
    bits->bytes.setNum(bytes);
  for (uint8_t& b : bits->bytes)
    b = 0;
  if (numAreas <= 0)
    return;
  List<int> areas(16);
  areas.setNum(numAreas);
  // Limits the point query to a box reaching 65536 units each way from the point.
  const Vec3 reach(65536.0f, 65536.0f, 65536.0f);
  const int count =
      g_spatialSystem->areasVisibleFromPoint(point, Bounds(point - reach, point + reach), areas.ptr(), numAreas);
  setAreaBits(bits, areas.ptr(), count < numAreas ? count : numAreas);
}

// --- Traces against an entity's instance model ---

// The joint that weighs most on a vertex of a skinned source model; -1 for a static model.
static int hitJoint(const RenderModel* model, int surface, int vertex) {
  // Only a source model that is a DynamicModel has joint influences. Any other model reports -1.
  const DynamicModel* skinned = dynamic_cast<const DynamicModel*>(model);
  if (skinned == nullptr) {
    return -1;
  }
  // position indexes the vertex's joints array. A negative position or missing influences gives
  // -1.
  const int position = skinned->dominantInfluence(surface, vertex);
  const VertexInfluence* influences = skinned->influences(surface);
  if (position < 0 || influences == nullptr) {
    return -1;
  }
  return influences[vertex].joints[position];
}

bool RenderManager::traceEntityModel(ModelTraceResult* out, int index, const Vec3& start, const Vec3& end,
                                     float radius) {
  // Returns false without writing anything when out is null. Otherwise the result is reset to a
  // miss over the full segment: fraction 1, endPosition at end, and no joint.
  if (!out)
    return false;
  *out = ModelTraceResult();
  out->fraction = 1.0f;
  out->endPosition = end;
  out->jointIndex = -1;
  EntityRecord* record = entityRecord(index);
  if (!record)
    return false;
  // The instance model is refreshed before it is read. out->entity is set even when there is no
  // instance to trace.
  refreshInstance(record);
  out->entity = &record->parms;
  BaseModel* instance = record->instanceModel;
  if (!instance)
    return false;
  // Non-solid surfaces are skipped. Each surface's trace receives the running out->fraction, and
  // the result counts as a hit only if it ends below 1; a surface that reports a hit overwrites
  // the fields set by an earlier one.
  for (int s = 0; s < instance->numSurfaces(); s++) {
    const ModelSurface* surface = instance->getSurface(s);
    if (!surface || !surface->geometry)
      continue;
    Material* material = surface->material;
    if (material && (material->materialFlags & kMaterialNonSolid))
      continue;
    SurfaceTraceHit hit;
    if (traceSurfaceTriangles(*surface->geometry, start, end, radius, hit, out->fraction, false)) {
      out->plane = hit.plane;
      out->endPosition = hit.point;
      out->material = material;
      // The joint is looked up on the entity's source model, using the surface number and the
      // hit's firstIndex as the vertex.
      out->jointIndex = hitJoint(record->parms.model, s, hit.firstIndex);
    }
  }
  return out->fraction < 1.0f;
}

// When there is no record, no instance or no hit, the default-constructed result is returned.
GuiTraceResult RenderManager::guiTrace(int index, const Vec3& start, const Vec3& end) {
  GuiTraceResult result;
  EntityRecord* record = entityRecord(index);
  if (!record)
    return result;
  refreshInstance(record);
  BaseModel* instance = record->instanceModel;
  if (!instance)
    return result;
  // Among all interface surfaces that are hit, the one nearest the start wins.
  float best = 1e30f;
  for (int s = 0; s < instance->numSurfaces(); s++) {
    const ModelSurface* surface = instance->getSurface(s);
    Material* material = surface ? surface->material : nullptr;
    if (!material || !surface->geometry || surface->geometry->numIndexes < 3)
      continue;
    const int guiIndex = material->guiEntity;
    // An entity slot by the material's index, else the material's own interface.
    const void* gui = guiIndex >= 0 && guiIndex < 3 ? record->parms.guis[guiIndex] : material->gui;
    if (!gui)
      continue;
    const SurfaceGeometry& g = *surface->geometry;
    ConvexPolygon triangle;
    // The surface's plane comes from its first triangle only. An out-of-range index leaves fewer
    // than 3 points, and the surface is skipped.
    for (int k = 0; k < 3; k++) {
      const int i = g.indexes[k];
      if (i < 0 || i >= g.numVerts)
        break;
      triangle.addPoint(vertexXyz(g.verts[i]));
    }
    if (triangle.numPoints != 3)
      continue;
    Plane plane;
    triangle.computePlane(plane);
    // The start must lie strictly in front of that plane, so a trace from behind the surface or on
    // it is ignored. The negated test also rejects NaN.
    if (!(plane.distance(start) > 0.0f))
      continue;
    // An interface that failed to load takes no clicks.
    if (!static_cast<UserInterface*>(const_cast<void*>(gui))->isValid())
      continue;
    SurfaceTraceHit hit;
    float fraction = 1.0f;
    // Each surface is traced on its own, with radius 0 and a fresh fraction of 1. The nearest
    // surface is then chosen by distance, not by fraction.
    if (!traceSurfaceTriangles(g, start, end, 0.0f, hit, fraction, false))
      continue;
    float u = 0.0f, v = 0.0f;
    if (!guiCoordinates(g, hit.point, &u, &v))
      continue;
    if (u < 0.0f || u > 1.0f || v < 0.0f || v > 1.0f)
      continue;
    const float distance = (hit.point - start).length();
    if (distance >= best)
      continue;
    best = distance;
    result.guiIndex = guiIndex;
    // Scales to a 640x480 interface space; for example, u=0.5 and v=0.25 give x=320 and y=120.
    result.x = u * 640.0f;
    result.y = v * 480.0f;
  }
  return result;
}
