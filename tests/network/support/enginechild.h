// An engine in a child process of the test, started as the executable starts it over the staged
// tree, its console in a log file as EngineProcess has it; between frames it runs the console
// commands the test sends (`command`). A test of engines talking over real sockets acts when a
// console shows the state it waits for, instead of writing every step into a command line ahead of
// time and hoping a "wait" was long enough. The engine keeps the wall clock, as a server or a
// player's engine does; a closed pipe (the test gone) makes it quit. Header only: the test links
// every engine library and has QUILL_STAGE_DIR.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "lib/engineclock.h"
#include "lib/interface/cmdsystem.h"
#include "lib/interface/commonsystem.h"
#include "network/networkmanager.h"
#include "network/support/engineprocess.h"
#include "system/appwindowhandler.h"

namespace enginetest {

class EngineChild : public EngineProcess {
 public:
  // Fork before this process starts an engine of its own: the child would inherit it.
  EngineChild(const std::string& log, const std::string& commandLine) : EngineProcess(log) {
    if (g_commonSystem != nullptr) {
      ADD_FAILURE() << "an engine child forked from a process that runs an engine";
      return;
    }
    int fds[2];
    if (pipe(fds) != 0) {
      ADD_FAILURE() << "no pipe for the engine child";
      return;
    }
    // A command sent to a child that has ended fails here instead of killing the test.
    std::signal(SIGPIPE, SIG_IGN);
    const char* path = log_.c_str();
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || chdir(QUILL_STAGE_DIR) != 0)
        _exit(127);
      dup2(out, 1);
      dup2(out, 2);
      // Only its own end of its own pipe: another child's pipe held open here would never close.
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != fds[0])
          close(fd);
      fcntl(fds[0], F_SETFL, O_NONBLOCK);
      unsetenv("QUILLMERE_FRAME_MS");
      setFixedFrameTime(0);
      // A server in the child takes any free port (and says which): the default ones may be held
      // by other programs on the machine, another checkout's tests among them.
      setenv("QUILLMERE_NET_SERVER_PORT", "0", 1);
      _exit(run(commandLine.c_str(), fds[0]));
    }
    close(fds[0]);
    commands_ = fds[1];
  }
  ~EngineChild() {
    if (commands_ >= 0)
      close(commands_);
  }

  // Console text, run by the engine between two frames (a held "wait" keeps it buffered).
  void command(const std::string& text) {
    const std::string line = text + "\n";
    if (commands_ < 0 || write(commands_, line.data(), line.size()) != ssize_t(line.size()))
      ADD_FAILURE() << "the engine child took no command: " << text;
  }

 private:
  // The child's whole life: the executable's main loop, less its intro video, reading the pipe.
  static int run(const char* commandLine, int commands) {
    bool initialized = false;
    AppWindowHandler* app = startApplication(commandLine, nullptr, &initialized);
    if (!app)
      return 2;
    if (!initialized && app->startFailed()) {
      stopApplication(app);
      return 1;
    }
    app->prepareFirstFrame();
    std::string pending;
    bool open = true;
    do {
      char buffer[4096];
      ssize_t n = 0;
      while (open && (n = read(commands, buffer, sizeof(buffer))) != 0) {
        if (n < 0)
          break;
        pending.append(buffer, size_t(n));
      }
      if (n == 0 && open) {
        open = false;
        pending += "quit\n";
      }
      for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
        g_cmdSystem->executeText(pending.substr(0, end + 1).c_str());
    } while (runMainLoopPass(app));
    stopApplication(app);
    return 0;
  }

  int commands_ = -1;
};

}  // namespace enginetest
