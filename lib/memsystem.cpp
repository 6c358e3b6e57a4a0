// Memory manager and the process-wide operator new/delete: every block comes
// from the runtime heap, rounded up to a multiple of 16 bytes. The heap is
// thread-safe, so no lock of ours is taken around it (one process-wide lock
// serialised every allocation of every thread for nothing). Each thread keeps
// the small blocks it released last in a short list per size, ready for its
// next requests of that size: a pop and a push cost far less than the heap's
// own checks on every request. The blocks stay heap blocks throughout, so a
// block the manager gives out may go to the heap's free and the reverse.
#include "lib/interface/memsystem.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "lib/criticalsection.h"
#include "platform/memory.h"

namespace {

// Constant-initialised and never destroyed: code may take the lock from the
// first static initialiser on and from the last static destructor or atexit
// handler, after this translation unit's destructors have run.
union MemLockStorage {
  constexpr MemLockStorage() : lock(true) {}
  ~MemLockStorage() {}
  CriticalSection lock;
};
constinit MemLockStorage s_memLockStorage;

}  // namespace

// For code that serialises its own work with the memory manager explicitly;
// the allocation paths do not take it.
constinit CriticalSection& g_memLock = s_memLockStorage.lock;

namespace {

constexpr size_t kRoundTo = 16;

// Rounds to a multiple of 16; false when that does not fit in size_t.
bool roundSize(size_t size, size_t* rounded) {
  if (size > SIZE_MAX - (kRoundTo - 1)) {
    return false;
  }
  *rounded = (size + kRoundTo - 1) & ~(kRoundTo - 1);
  return true;
}

// AddressSanitizer must see every release to find uses after it and double
// releases, so its builds hand every block straight back to the heap. The
// thread sanitizer's builds keep the lists: its suites run them under many
// threads.
#if defined(__has_feature)
#define QUILL_MEM_HAS_FEATURE(x) __has_feature(x)
#else
#define QUILL_MEM_HAS_FEATURE(x) 0
#endif
#if defined(__SANITIZE_ADDRESS__) || QUILL_MEM_HAS_FEATURE(address_sanitizer) || \
    QUILL_MEM_HAS_FEATURE(memory_sanitizer)
constexpr bool kThreadCache = false;
#else
constexpr bool kThreadCache = true;
#endif

// Lists for the rounded sizes 16..512 (index size / 16; index 0 stays empty),
// each at most kCacheDepth blocks deep: at most about 135 KiB held per thread.
constexpr size_t kCacheLists = 33;
constexpr uint8_t kCacheDepth = 16;

enum CacheState : uint8_t {
  kCacheUnused,   // nothing released on this thread yet
  kCacheLive,     // the thread's exit will hand the lists back to the heap
  kCacheFlushed,  // the thread is exiting: everything goes to the heap directly
};

// Zero-initialised with no constructor, so reaching it needs no guard. A held
// block's first word links to the next block of its list.
struct ThreadCache {
  void* head[kCacheLists];
  uint8_t count[kCacheLists];
  CacheState state;
};
constinit thread_local ThreadCache t_cache{};

// Hands the thread's held blocks back to the heap; true when there were any.
bool releaseHeldBlocks() {
  ThreadCache& cache = t_cache;
  bool released = false;
  for (size_t i = 0; i < kCacheLists; ++i) {
    while (void* block = cache.head[i]) {
      cache.head[i] = *static_cast<void**>(block);
      std::free(block);
      released = true;
    }
    cache.count[i] = 0;
  }
  return released;
}

// Constructed on a thread's first release into its lists; its destructor runs
// when the thread ends (for the main thread, on exit before static destructors).
struct ThreadCacheOwner {
  ThreadCacheOwner() { t_cache.state = kCacheLive; }
  ~ThreadCacheOwner() {
    t_cache.state = kCacheFlushed;
    releaseHeldBlocks();
  }
};
thread_local ThreadCacheOwner t_cacheOwner;

__attribute__((noinline)) void heapFreeSlow(void* pointer, size_t list) {
  ThreadCache& cache = t_cache;
  if (cache.state == kCacheUnused) {
    // Touching the owner constructs it and registers its destructor.
    static_cast<void>(&t_cacheOwner);
    if (cache.state == kCacheLive && list - 1 < kCacheLists - 1 && cache.count[list] < kCacheDepth) {
      *static_cast<void**>(pointer) = cache.head[list];
      cache.head[list] = pointer;
      ++cache.count[list];
      return;
    }
  }
  std::free(pointer);
}

__attribute__((noinline)) void* heapAllocRounded(size_t size) {
  size_t rounded;
  if (!roundSize(size, &rounded)) {
    return nullptr;
  }
  void* block = std::malloc(rounded);
  // The blocks this thread holds are the last reserve before reporting exhaustion.
  if (!block && kThreadCache && releaseHeldBlocks()) {
    block = std::malloc(rounded);
  }
  return block;
}

// A held block for a request of `size` bytes (1..512), or null.
__attribute__((always_inline)) inline void* takeHeld(size_t size) {
  ThreadCache& cache = t_cache;
  const size_t list = (size + kRoundTo - 1) / kRoundTo;
  void* block = cache.head[list];
  if (block) {
    cache.head[list] = *static_cast<void**>(block);
    --cache.count[list];
  }
  return block;
}

__attribute__((always_inline)) inline void* heapAlloc(size_t size) {
  if (kThreadCache && size <= (kCacheLists - 1) * kRoundTo) {
    if (void* block = takeHeld(size)) {
      return block;
    }
  }
  return heapAllocRounded(size);
}

__attribute__((always_inline)) inline void heapFree(void* pointer) {
  if (!kThreadCache) {
    std::free(pointer);
    return;
  }
  if (!pointer) {
    return;
  }
  // A block serves every rounded size up to its usable size, whichever size
  // (or other allocation function) it was taken with.
  const size_t list = platformHeapBlockSize(pointer) >> 4;
  ThreadCache& cache = t_cache;
  // List 0 stays empty: a block must hold the link word (some heaps give a
  // request of 0 bytes fewer than 16).
  if (list - 1 < kCacheLists - 1 && cache.count[list] < kCacheDepth && cache.state == kCacheLive) {
    *static_cast<void**>(pointer) = cache.head[list];
    cache.head[list] = pointer;
    ++cache.count[list];
    return;
  }
  heapFreeSlow(pointer, list);
}

// std::aligned_alloc wants a size that is a multiple of the alignment.
bool roundAligned(size_t size, size_t alignment, size_t* rounded) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0 || size > SIZE_MAX - (alignment - 1)) {
    return false;
  }
  *rounded = (size + alignment - 1) & ~(alignment - 1);
  if (*rounded == 0) {
    *rounded = alignment;
  }
  return true;
}

void* heapAllocAligned(size_t size, size_t alignment) {
  if (alignment <= kRoundTo) {
    return heapAlloc(size);
  }
  size_t rounded;
  if (!roundAligned(size, alignment, &rounded)) {
    return nullptr;
  }
  return std::aligned_alloc(alignment, rounded);
}

void* managedAlloc(size_t size, size_t alignment) {
  MemManager* manager = g_memManager;
  if (manager) {
    return alignment > kRoundTo ? manager->allocAligned(size, alignment) : manager->alloc(size);
  }
  if (alignment > kRoundTo) {
    size_t rounded;
    return roundAligned(size, alignment, &rounded) ? std::aligned_alloc(alignment, rounded) : nullptr;
  }
  return std::malloc(size);
}

void managedFree(void* pointer) {
  // MemManager is final: its free is heapFree, taken here in line.
  if (g_memManager) {
    heapFree(pointer);
  } else {
    std::free(pointer);
  }
}

// operator new never returns null: the new-handler gets its chance (as the
// library requires), then the process reports and stops. Printing here must
// not allocate.
void* newOrDie(size_t size, size_t alignment) {
  if (size == 0) {
    size = 1;
  }
  for (;;) {
    void* p = managedAlloc(size, alignment);
    if (p) {
      return p;
    }
    std::new_handler handler = std::get_new_handler();
    if (!handler) {
      std::fprintf(stderr, "ERROR: out of memory allocating %zu bytes (alignment %zu)\n", size, alignment);
      std::fflush(stderr);
      std::abort();
    }
    handler();
  }
}

// The common request in line: a manager, no over-alignment, and a block of
// the size held by this thread.
__attribute__((always_inline)) inline void* newFast(size_t size) {
  if (kThreadCache && g_memManager && size - 1 < (kCacheLists - 1) * kRoundTo) {
    if (void* block = takeHeld(size)) {
      return block;
    }
  }
  return newOrDie(size, 0);
}

void* newNothrow(size_t size, size_t alignment) noexcept {
  if (size == 0) {
    size = 1;
  }
  for (;;) {
    void* p = managedAlloc(size, alignment);
    if (p) {
      return p;
    }
    std::new_handler handler = std::get_new_handler();
    if (!handler) {
      return nullptr;
    }
    try {
      handler();
    } catch (...) {
      return nullptr;
    }
  }
}

}  // namespace

MemManager::~MemManager() = default;

void MemManager::operator delete(void* pointer) { std::free(pointer); }

void* MemManager::allocTagged(size_t size, int, const char*, int) {
  return alloc(size);
}

void* MemManager::alloc(size_t size) {
  return heapAlloc(size);
}

void MemManager::free(void* pointer) {
  heapFree(pointer);
}

void MemManager::setFlag(int value) {
  flag = value;
}

void* MemManager::allocAligned(size_t size, size_t alignment) {
  return heapAllocAligned(size, alignment);
}

void createMemManager() {
  if (g_memManager) {
    return;
  }
  // Built in runtime-heap memory so it never allocates through itself.
  void* storage = std::malloc(sizeof(MemManager));
  if (!storage) {
    std::fprintf(stderr, "ERROR: could not create the memory manager\n");
    std::abort();
  }
  g_memManager = new (storage) MemManager();
}

void destroyMemManager() {
  MemManager* manager = g_memManager;
  if (!manager) {
    return;
  }
  g_memManager = nullptr;
  delete manager;
}

// Every form of the global allocation functions, so sized, aligned, array and
// nothrow allocations of any code in the process meet the same heap.
void* operator new(size_t size) {
  return newFast(size);
}
void* operator new[](size_t size) {
  return newFast(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return newNothrow(size, 0);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return newNothrow(size, 0);
}
void* operator new(size_t size, std::align_val_t align) {
  return newOrDie(size, size_t(align));
}
void* operator new[](size_t size, std::align_val_t align) {
  return newOrDie(size, size_t(align));
}
void* operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return newNothrow(size, size_t(align));
}
void* operator new[](size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return newNothrow(size, size_t(align));
}

void operator delete(void* p) noexcept {
  managedFree(p);
}
void operator delete[](void* p) noexcept {
  managedFree(p);
}
void operator delete(void* p, size_t) noexcept {
  managedFree(p);
}
void operator delete[](void* p, size_t) noexcept {
  managedFree(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  managedFree(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  managedFree(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  managedFree(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  managedFree(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
  managedFree(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
  managedFree(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  managedFree(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  managedFree(p);
}
