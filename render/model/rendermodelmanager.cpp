// The render-model manager: model list, default model, geometry allocator with its free lists,
// and the "reloadModels" / "listModels" commands.
#include "render/model/rendermodelmanager.h"

#include <cstring>
#include <new>

#include "lib/interface/cmdsystem.h"
#include "lib/interface/managerfactory.h"
#include "lib/interface/rendersystem.h"
#include "lib/str.h"
#include "render/model/basemodel.h"
#include "render/model/dynamicmodel.h"
#include "render/model/worldrendermodels.h"

namespace {

// The one manager, made on demand by getRenderModelSystem and cleared by destroyRenderModelSystem
// before it is deleted.
RenderModelManager* s_manager = nullptr;

// Both console commands act through the global interface pointer and do nothing while no model
// system exists.
void cmdReloadModels(const CmdArgs&) {
  if (g_renderModelSystem)
    g_renderModelSystem->reloadModels(true);
}

void cmdListModels(const CmdArgs&) {
  if (g_renderModelSystem)
    g_renderModelSystem->listModels();
}

// Creating the manager is a side effect of getRenderModelSystem, which returns the existing
// manager on later calls.
bool createForCommon() { return getRenderModelSystem() != nullptr; }

void shutdownForCommon() {
  if (g_renderModelSystem)
    g_renderModelSystem->shutdown();
}

// A static registration object, so the create, shutdown and destroy callbacks are known to the
// manager factory before any code runs.
const RegisterManagerFactory s_registerModels(kManagerRenderModel, createForCommon, shutdownForCommon,
                                              destroyRenderModelSystem);

// One allocation holds the vertices, two int arrays per index (indexes, then edgeOfIndex) and one
// Plane per whole triangle; for 4 vertices and 7 indexes that is 4 DrawVertex, 14 ints and 2
// planes, since 7 / 3 truncates to 2.
size_t blockBytes(int numVerts, int numIndexes) {
  return size_t(numVerts) * sizeof(DrawVertex) + size_t(numIndexes) * sizeof(int) * 2 +
         size_t(numIndexes / 3) * sizeof(Plane);
}

// Points the arrays into the block by its capacity.
void splitBlock(SurfaceGeometry* g) {
  // The order of the arrays must match blockBytes, and offsets use the capacity (blockVerts,
  // blockIndexes) rather than the current counts, so a reused larger record keeps a consistent
  // layout.
  uint8_t* p = static_cast<uint8_t*>(g->block);
  DrawVertex* verts = reinterpret_cast<DrawVertex*>(p);
  p += size_t(g->blockVerts) * sizeof(DrawVertex);
  int* indexes = reinterpret_cast<int*>(p);
  p += size_t(g->blockIndexes) * sizeof(int);
  g->edgeOfIndex = reinterpret_cast<int*>(p);
  p += size_t(g->blockIndexes) * sizeof(int);
  g->planes = reinterpret_cast<Plane*>(p);
  if (g->indexOnly) {
    g->reserveVerts = verts;
    g->reserveIndexes = indexes;
    g->verts = nullptr;
    g->indexes = nullptr;
  } else {
    g->verts = verts;
    g->indexes = indexes;
  }
}

// The free record that fits (numVerts, numIndexes) best: an exact fit at once, else the first that
// holds both, replaced only by one strictly smaller in both counts.
SurfaceGeometry* bestFit(LinkList<SurfaceGeometry>& list, int numVerts, int numIndexes) {
  // Requesting 10 vertices and 30 indexes from free records of (20, 60), (12, 90) and (15, 40):
  // (20, 60) is taken first, (12, 90) has more indexes so it does not replace it, and (15, 40) is
  // smaller in both and wins.
  SurfaceGeometry* best = nullptr;
  for (SurfaceGeometry* g = list.nextOwner(); g; g = g->link.nextOwner()) {
    if (g->blockVerts == numVerts && g->blockIndexes == numIndexes)
      return g;
    if (g->blockIndexes < numIndexes || g->blockVerts < numVerts)
      continue;
    if (!best || (g->blockIndexes < best->blockIndexes && g->blockVerts < best->blockVerts))
      best = g;
  }
  return best;
}

// Each buffer is created only once per record, but the second buffer's valid flag is cleared on
// every call so its contents count as stale for the new owner.
void createBuffers(SurfaceGeometry* g, bool vertexBuffer, bool secondBuffer) {
  if (!g_renderInterface)
    return;
  if (vertexBuffer && !g->vertexBuffer)
    g->vertexBuffer = g_renderInterface->createVertexBuffer();
  if (secondBuffer) {
    if (!g->secondBuffer)
      g->secondBuffer = g_renderInterface->createVertexBuffer();
    g->secondBufferValid = 0;
  }
}

// The caller must unlink the record first; GPU buffers are freed only while a render interface
// exists.
void releaseRecord(SurfaceGeometry* g) {
  delete[] g->edges;
  g->edges = nullptr;
  delete[] static_cast<uint8_t*>(g->block);
  g->block = nullptr;
  if (g_renderInterface) {
    g_renderInterface->freeVertexBuffer(&g->vertexBuffer);
    g_renderInterface->freeVertexBuffer(&g->secondBuffer);
  }
  delete g;
}

}  // namespace

// The global pointer is set before init and the world hooks, so anything they reach through
// g_renderModelSystem already sees this manager.
RenderModelSystem* getRenderModelSystem() {
  if (!s_manager) {
    s_manager = new RenderModelManager();
    g_renderModelSystem = s_manager;
    s_manager->init();
    installWorldRenderHooks();
  }
  return s_manager;
}

// s_manager is cleared first, so a later getRenderModelSystem builds a fresh manager; the global
// pointer is cleared only if it still names this manager.
void destroyRenderModelSystem() {
  RenderModelManager* manager = s_manager;
  s_manager = nullptr;
  if (manager)
    removeWorldRenderHooks();
  if (g_renderModelSystem == manager)
    g_renderModelSystem = nullptr;
  delete manager;
}

RenderModelManager::RenderModelManager() : models_(16) {}

RenderModelManager::~RenderModelManager() {
  // Models reach the allocator through the interface pointer while they are freed.
  RenderModelSystem* previous = g_renderModelSystem;
  g_renderModelSystem = this;
  shutdown();
  // Restores an unrelated global pointer, but never leaves it pointing at this object once it is
  // gone.
  g_renderModelSystem = previous == this ? nullptr : previous;
  models_.clear();
  freeGeometry_.remove();
  freeIndexOnly_.remove();
}

void RenderModelManager::init() {
  if (g_cmdSystem) {
    g_cmdSystem->addCommand("reloadModels", cmdReloadModels, kCmdFlagEngine | kCmdFlagVideo, "reloads models");
    g_cmdSystem->addCommand("listModels", cmdListModels, kCmdFlagEngine | kCmdFlagVideo, "lists models");
  }
}

// Model 0 is removed by freeModel on each pass, so the loop ends; the free lists are purged last,
// so any records put back while models were deleted are released too.
void RenderModelManager::shutdown() {
  freeModelBuffers();
  while (models_.num() > 0)
    freeModel(models_[0]);
  models_.clear();
  purgeFreeGeometry();
}

void RenderModelManager::freeAllModels() { shutdown(); }

// The default model is created only into an empty list, which keeps it at index 0, where
// reloadModels expects it.
void RenderModelManager::ensureDefaultModel() {
  if (models_.num() > 0)
    return;
  BaseModel* model = new BaseModel();
  models_.append(model);
  model->makeDefault();
}

// The default model is ensured first, so the empty model is never index 0.
BaseModel* RenderModelManager::allocEmptyModel() {
  ensureDefaultModel();
  BaseModel* model = new BaseModel();
  model->init("empty");
  models_.append(model);
  return model;
}

void RenderModelManager::freeModel(RenderModel* model) {
  if (!model)
    return;
  removeModel(model);
  delete model;
}

// The comparison ignores case; a null or empty name never matches.
RenderModel* RenderModelManager::findModel(const char* name) {
  if (!name || !*name)
    return nullptr;
  for (RenderModel* model : models_) {
    if (String::icmp(model->name(), name) == 0)
      return model;
  }
  return nullptr;
}

RenderModel* RenderModelManager::findOrLoadModel(const char* name) {
  if (RenderModel* found = findModel(name))
    return found;
  ensureDefaultModel();
  if (!name)
    name = "";
  // ".dmesh" anywhere in the name selects a dynamic model, built by the installed factory when
  // there is one.
  if (std::strstr(name, ".dmesh")) {
    BaseModel* model = g_dynamicModelFactory ? g_dynamicModelFactory() : new DynamicModel();
    models_.append(model);
    model->init(name);
    model->reload();
    return model;
  }
  BaseModel* model = new BaseModel();
  models_.append(model);
  model->init(name);
  model->reload();
  return model;
}

void RenderModelManager::addModel(RenderModel* model) {
  if (!model)
    return;
  ensureDefaultModel();
  // Adding the same model twice leaves one entry.
  if (models_.findIndex(model) < 0)
    models_.append(model);
}

void RenderModelManager::removeModel(RenderModel* model) { models_.remove(model); }

// Each model is purged and the free lists are released right after, so its reload allocates new
// blocks rather than reusing ones from before.
void RenderModelManager::reloadModels(bool force) {
  if (models_.num() == 0)
    return;
  RenderModel* first = models_[0];
  first->purge();
  purgeFreeGeometry();
  // Model 0 is the manager's own BaseModel unless a caller removed it; either way it becomes the
  // default box again.
  static_cast<BaseModel*>(first)->makeDefault();
  // Starts at 1 because model 0 was rebuilt as the default box above.
  for (int i = 1; i < models_.num(); i++) {
    RenderModel* model = models_[i];
    if (!force && !model->isLoaded())
      continue;
    // No file to read it from: its maker builds it again (the lights after precacheInteractions
    // below) or keeps it, made from what did not change.
    if (model->getFlags() & kModelFlagGenerated)
      continue;
    model->purge();
    purgeFreeGeometry();
    model->reload();
  }
  // Runs once, after every model has been reloaded.
  if (g_renderSystem)
    g_renderSystem->precacheInteractions();
}

void RenderModelManager::listModels() {
  if (!g_cmdSystem)
    return;
  double totalBytes = 0.0;
  int listed = 0;
  for (RenderModel* model : models_) {
    if (model->isDefaultModel() || !model->isLoaded())
      continue;
    // Triangles are counted as numIndexes / 3 for each surface; a surface without geometry adds
    // none.
    int tris = 0;
    for (int s = 0; s < model->numSurfaces(); s++) {
      const SurfaceGeometry* g = model->getSurface(s)->geometry;
      tris += g ? g->numIndexes / 3 : 0;
    }
    const int bytes = model->memoryUsed();
    g_cmdSystem->printf("%8.2f Kbytes :%2d surfs :%4d tris :%2d joints : %s\n", double(bytes) / 1024.0,
                        model->numSurfaces(), tris, model->numJointPoses(), model->name());
    totalBytes += double(bytes);
    listed++;
  }
  g_cmdSystem->printf("\n%.2f Kbytes used in %d models\n\n", totalBytes / 1024.0, listed);
}

void RenderModelManager::freeModelBuffers() {
  for (RenderModel* model : models_)
    static_cast<BaseModel*>(model)->freeGpuBuffers();
}

SurfaceGeometry* RenderModelManager::newRecord(int numVerts, int numIndexes) {
  SurfaceGeometry* g = new SurfaceGeometry();
  g->blockVerts = numVerts;
  g->blockIndexes = numIndexes;
  // Zeroed so that a record never hands out stale bytes of an earlier owner of the memory.
  g->block = new uint8_t[blockBytes(numVerts, numIndexes) + 1]();
  return g;
}

// Capacity, the indexOnly flag, GPU buffers and block contents survive reuse; counts and derived
// data are cleared, and splitBlock points the arrays back into the record's own block.
void RenderModelManager::resetForReuse(SurfaceGeometry* g) {
  g->link.remove();
  g->bounds.clear();
  g->closed = 0;
  g->secondBufferValid = 0;
  g->facetsValid = 0;
  g->tag = -1;
  g->numVerts = 0;
  g->numIndexes = 0;
  g->numEdges = 0;
  delete[] g->edges;
  g->edges = nullptr;
  g->reserveVertCount = 0;
  g->reserveIndexCount = g->reserveIndexCount2 = g->reserveIndexCount3 = 0;
  g->lightmap = -1;
  g->shadowVerts = nullptr;
  g->numShadowVerts = 0;
  g->shadowIndexes = nullptr;
  g->numShadowIndexes = 0;
  g->shadowSideEnd = g->shadowCapStart = g->capBits = 0;
  g->noCaps = g->noFrontCaps = g->shadowUploaded = 0;
  g->planeBits = g->clipBits = 0;
  splitBlock(g);
}

SurfaceGeometry* RenderModelManager::allocSurfaceGeometry(int numVerts, int numIndexes, int flags) {
  if (numVerts < 0 || numIndexes < 0 || numVerts > kGeometryMaxVerts || numIndexes > kGeometryMaxIndexes) {
    cmdPrintf("WARNING: geometry of %d vertices and %d indexes refused\n", numVerts, numIndexes);
    return nullptr;
  }
  // Indexes without vertices goes to the separate index-only pool, whose records keep their arrays
  // in the reserve pointers.
  if ((flags & kGeometryIndexes) && !(flags & kGeometryVertices))
    return allocIndexOnly(numVerts, numIndexes);

  SurfaceGeometry* g = bestFit(freeGeometry_, numVerts, numIndexes);
  if (g) {
    resetForReuse(g);
  } else {
    g = newRecord(numVerts, numIndexes);
    splitBlock(g);
  }
  if (flags & kGeometryGpuBuffers)
    createBuffers(g, (flags & kGeometryVertices) != 0, (flags & kGeometryIndexes) != 0);
  // The counts are the requested ones, not the capacity: 10 vertices asked of a (15, 40) record
  // give numVerts 10 while the arrays stay laid out for 15 and 40.
  g->numVerts = numVerts;
  g->numIndexes = numIndexes;
  return g;
}

SurfaceGeometry* RenderModelManager::allocIndexOnly(int numVerts, int numIndexes) {
  SurfaceGeometry* g = bestFit(freeIndexOnly_, numVerts, numIndexes);
  if (g) {
    resetForReuse(g);
  } else {
    g = newRecord(numVerts, numIndexes);
    g->indexOnly = 1;
    splitBlock(g);
  }
  // An index-only record gets a second buffer whether or not the caller asked for GPU buffers.
  createBuffers(g, false, true);
  g->reserveVertCount = numVerts;
  g->reserveIndexCount = g->reserveIndexCount2 = g->reserveIndexCount3 = numIndexes;
  return g;
}

void RenderModelManager::purgeFreeGeometry() {
  for (LinkList<SurfaceGeometry>* list : {&freeGeometry_, &freeIndexOnly_}) {
    // Each record is unlinked before release, so nextOwner moves on to the next record until the
    // list is empty.
    while (SurfaceGeometry* g = list->nextOwner()) {
      g->link.remove();
      releaseRecord(g);
    }
  }
}

void RenderModelManager::freeSurfaceGeometry(SurfaceGeometry* geometry) {
  if (!geometry)
    return;
  delete[] geometry->edges;
  geometry->edges = nullptr;
  geometry->numEdges = 0;
  // Unlinking first keeps a record in at most one list; freeing it twice only moves it to the end.
  geometry->link.remove();
  // Records the manager did not make (the surface builder's own) are never listed or released.
  if (!geometry->block)
    return;
  // The record goes back to the pool that matches its kind, keeping its block and any GPU buffers
  // for the next allocation.
  geometry->link.addToEnd(geometry->indexOnly ? freeIndexOnly_ : freeGeometry_);
}

// Counts only records waiting for reuse, not geometry in use.
int RenderModelManager::numFreeGeometry() const { return freeGeometry_.num() + freeIndexOnly_.num(); }
