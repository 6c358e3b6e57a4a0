// The staged executable showing a real message box under a virtual X display (Xvfb): started
// outside its staged tree it cannot load the game module and shows "FAILED TO LOAD" in a box, which
// SDL draws from a process of its own. SIGTERM then ends the engine, and the box's process must end
// with it instead of staying on screen with nobody to answer it.
// This test process takes the engine's orphans (a child subreaper), so it sees and reaps them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string findProgram(const char* name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::string candidate = folder + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return "";
}

// The processes whose parent is `parent`, from /proc.
std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> found;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line))
      continue;
    // "pid (comm) state ppid ...": the command may hold blanks and parentheses.
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
      continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      found.push_back(pid_t(std::atoi(name.c_str())));
  }
  return found;
}

// True when `pid`, a child of this process, has ended (and is reaped now).
bool ended(pid_t pid) {
  int status = 0;
  const pid_t r = waitpid(pid, &status, WNOHANG);
  return r == pid || (r < 0 && errno == ECHILD);
}

class MessageBoxProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string xvfb = findProgram("Xvfb");
    if (xvfb.empty()) {
      if (std::getenv("CI"))
        FAIL() << "Xvfb is missing under CI (scripts/install-deps.sh installs it)";
      GTEST_SKIP() << "no Xvfb here";
    }
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // The server picks a free display and writes its number to the pipe once it accepts clients.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    xvfb_ = fork();
    ASSERT_GE(xvfb_, 0);
    if (xvfb_ == 0) {
      close(fds[0]);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      const std::string fd = std::to_string(fds[1]);
      execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline && number.find('\n') == std::string::npos) {
      pollfd p = {fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0)
        continue;
      char c;
      if (read(fds[0], &c, 1) != 1)
        break;
      number += c;
    }
    close(fds[0]);
    ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb did not start";
    display_ = ":" + number.substr(0, number.find('\n'));

    char folder[] = "/tmp/quill_box_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
  }

  void TearDown() override {
    for (pid_t pid : {engine_, box_})
      if (pid > 0 && !ended(pid)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    if (!folder_.empty())
      fs::remove_all(folder_);
  }

  std::string log() const {
    std::ifstream in(folder_ + "/engine.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  pid_t xvfb_ = -1, engine_ = -1, box_ = -1;
  std::string display_, folder_;
};

TEST_F(MessageBoxProcessTest, NoProcessOfTheEngineOutlivesItsMessageBox) {
  engine_ = fork();
  ASSERT_GE(engine_, 0);
  if (engine_ == 0) {
    // Outside the staged tree, on the X display, with boxes shown.
    if (chdir(folder_.c_str()) != 0)
      _exit(126);
    const int out = open("engine.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    setenv("DISPLAY", display_.c_str(), 1);
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("QUILLMERE_NO_DIALOGS");
    unsetenv("WAYLAND_DISPLAY");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    execl(QUILLMERE_EXE, "quillmere", static_cast<char*>(nullptr));
    _exit(127);
  }

  // The box stands once the engine has a process of its own to draw it.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(180);
  while (box_ <= 0 && Clock::now() < deadline) {
    const std::vector<pid_t> children = childrenOf(engine_);
    if (!children.empty())
      box_ = children.front();
    else if (ended(engine_)) {
      engine_ = -1;
      FAIL() << "the engine ended without showing a box:\n" << log();
    } else
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(box_, 0) << "no box within 180 s:\n" << log();

  ASSERT_EQ(kill(engine_, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(engine_, &status, 0), engine_);
  engine_ = -1;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "SIGTERM ends the engine during a box";

  // Orphans come to this process: the box's process ends with the engine (it is killed when its
  // parent dies). The bound is for a loaded machine, where a process that is told to end may wait
  // a while for the processor; a box left to wait for an answer never ends.
  const Clock::time_point gone = Clock::now() + std::chrono::seconds(60);
  bool boxEnded = ended(box_);
  while (!boxEnded && Clock::now() < gone) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    boxEnded = ended(box_);
  }
  EXPECT_TRUE(boxEnded) << "the box's process outlived the engine by 60 s";
  if (boxEnded)
    box_ = -1;
  for (pid_t pid : childrenOf(getpid()))
    EXPECT_EQ(pid, xvfb_) << "a process of the engine is left: " << pid;
}

}  // namespace
