// Engine processes started from the staged tree for the network suites: each with its console
// (con_devconsole echoes it, flushed) in a file the test reads while it runs. Every wait is bounded.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace enginetest {

// One engine process with its console (con_devconsole echoes it, flushed) in a file.
class EngineProcess {
 public:
  // The staged executable with `args` as its command line.
  EngineProcess(const std::string& log, const std::vector<std::string>& args) : log_(log) {
    // Everything the child needs is made before the fork: a test process may run threads (an
    // engine of its own), and the child calls nothing but the system until it execs.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(QUILL_ENGINE_EXE));
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const char* path = log_.c_str();
    // An engine server started here takes any free port (and says which): the default ones may
    // be held by other programs on the machine, another checkout's tests among them.
    setenv("QUILLMERE_NET_SERVER_PORT", "0", 1);
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || chdir(QUILL_STAGE_DIR) != 0)
        _exit(127);
      dup2(fd, 1);
      dup2(fd, 2);
      // A peer over a real socket keeps the wall clock: its command line's "wait"s only bound how
      // long it runs by itself, should the test be stopped; the test waits for what it prints.
      unsetenv("QUILLMERE_FRAME_MS");
      execv(QUILL_ENGINE_EXE, argv.data());
      _exit(127);
    }
  }
  ~EngineProcess() { stop(); }

  std::string output() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool running() {
    if (pid_ <= 0)
      return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }
  // Waits (bounded) until the console matches, or the process ends; the first group, or "".
  bool waitFor(const std::regex& pattern, std::chrono::seconds limit, std::string* group = nullptr) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::smatch match;
      const std::string text = output();
      if (std::regex_search(text, match, pattern)) {
        if (group)
          *group = match.size() > 1 ? match[1].str() : "";
        return true;
      }
      if (!running() || std::chrono::steady_clock::now() > end)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // Sends a signal (SIGSTOP makes the engine silent without closing its port).
  void signal(int number) {
    if (pid_ > 0)
      kill(pid_, number);
  }
  void stop() {
    if (pid_ <= 0)
      return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 protected:
  // For a process that a subclass starts.
  explicit EngineProcess(const std::string& log) : log_(log) {}

  std::string log_;
  pid_t pid_ = -1;
};

// Waits (bounded) until the engine's server on 127.0.0.1:`port` answers a "getchallenge": its
// socket opens before it loads its map, and it reads nothing while it loads, so a client that
// connects then may give up first on a loaded machine.
inline bool waitUntilServing(EngineProcess& server, uint16_t port, std::chrono::seconds limit) {
  // From an address of its own: the server's lines about it name no client of the test.
  const uint8_t probeIp[4] = {127, 0, 0, 99};
  const uint8_t loopbackIp[4] = {127, 0, 0, 1};
  const PlatformSocket probe = platformUdpOpen(probeIp, -1);
  bool serving = false;
  const std::string ask = "\xff\xff\xff\xffgetchallenge";
  for (const auto end = std::chrono::steady_clock::now() + limit;
       probe && !serving && std::chrono::steady_clock::now() < end && server.running();) {
    platformUdpSend(probe, ask.data(), int(ask.size()), loopbackIp, port);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    char buffer[256];
    uint8_t from[4];
    uint16_t fromPort = 0;
    for (int got; (got = platformUdpReceive(probe, buffer, sizeof(buffer), from, &fromPort)) >= 0;)
      serving = serving || std::string(buffer, size_t(got)).find("challengeResponse") != std::string::npos;
  }
  platformUdpClose(probe);
  return serving;
}

inline std::string tempPath(const char* name) {
  const char* dir = std::getenv("QUILL_TEST_TMP");
  std::string base = dir && *dir ? dir : "/tmp";
  std::system(("mkdir -p '" + base + "'").c_str());
  return base + "/" + name + "." + std::to_string(getpid()) + ".log";
}

}  // namespace enginetest
