// The file system's start for the benchmarks that read through it: its start-up lines go to
// /dev/null so they do not break into the benchmark's table.
#pragma once

#include <cstdio>

#include "system/iomanager.h"

namespace benchio {

// Initialises the file manager over `base` in the working directory.
inline IOManager* startQuietly(const char* base = "media") {
  IOManager* io = IOManager::getInstance();
  std::FILE* saved = stdout;
  stdout = std::fopen("/dev/null", "w");
  io->initialize(base);
  std::fclose(stdout);
  stdout = saved;
  return io;
}

}  // namespace benchio
