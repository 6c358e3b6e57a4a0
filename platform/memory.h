// Process-wide heap settings (how the C runtime's allocator returns freed memory to the system) and
// what the heap can tell about one of its blocks.
#pragma once

#include <cstddef>

// Keeps large freed blocks in the heap instead of unmapping them at once. The GL driver allocates and
// frees the same large blocks every frame (vertex and bin storage); handed back to the system each
// time, every frame pays for faulting in fresh zeroed pages. Call once at start-up, before threads
// start allocating. True when the allocator took the settings.
bool platformKeepFreedMemory();

// Usable bytes of a block the runtime heap returned (at least what was asked for, often more); 0 for
// null.
size_t platformHeapBlockSize(void* block);
