// The Lua program of an interface: the "sys" functions, errors with their traceback, the
// interrupt of an endless script, handler arguments that stay strings, window tables.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/ui/uitest.h"

extern "C" {
#include <lauxlib.h>
}

namespace {

// The smallest interface with a child window "w". Its rect gives known numbers for sys.get: x + w
// is 10 + 40 = 50.
const char* kOneWindow =
    "windowDef desktop {\n"
    "  windowDef w {\n"
    "    rect 10 20 30 40\n"
    "    text \"hi\"\n"
    "  }\n"
    "}\n";

// Reads only the text form of a variable, passing a null value pointer.
std::string textOf(UIWindow* window, const char* name) {
  std::string text;
  window->getVarText(name, nullptr, &text);
  return text;
}

// Runs Lua text in a window's environment, as its handlers run.
bool runIn(UIWindow* window, const std::string& text) {
  // Returns false both when the window has no shell and when the run fails, so ASSERT_TRUE covers
  // both cases.
  return window->getShell() && window->getShell()->run(text.c_str(), "test");
}

}  // namespace

TEST_F(UITest, TheProgramOpensOnlyTheNamedLibrariesAndRunsTheCommonScriptFirst) {
  UserInterfaceLocal* gui = load(kOneWindow);
  ASSERT_NE(gui, nullptr);
  // The common script is loaded while the interface loads, and the load is logged to cmd.output.
  EXPECT_NE(cmd.output.find("loading script/ui/ui_common.lua"), std::string::npos);
  EXPECT_EQ(eval(gui, "type(util)"), "table") << "ui_common.lua ran";
  const char* present[] = {"coroutine", "table", "string", "math", "debug", "sys"};
  for (const char* name : present)
    EXPECT_EQ(eval(gui, std::string("type(") + name + ")"), "table") << name;
  // These names must be nil as globals, so scripts have no file, process or module loading.
  const char* absent[] = {"io", "os", "package", "require", "loadlib"};
  for (const char* name : absent)
    EXPECT_EQ(eval(gui, std::string("type(") + name + ")"), "nil") << name;
  const char* sysNames[] = {"print", "println", "include", "exec", "transition", "set",
                            "get", "getcvar", "resetTime", "stopTransitions", "namedEvent"};
  for (const char* name : sysNames)
    EXPECT_EQ(eval(gui, std::string("type(sys.") + name + ")"), "function") << name;
}

// A transition to values no window can show still runs, but says where the script asks for it.
TEST_F(UITest, TransitionValuesOutOfRangeNameTheScriptAndLine) {
  UserInterfaceLocal* gui = load(kOneWindow);
  ASSERT_NE(gui, nullptr);
  UIWindow* w = gui->getDesktop()->childAt(0);
  cmd.output.clear();
  // A transition whose values are all in range prints no warning.
  ASSERT_TRUE(runIn(w, "sys.transition('backcolor', '0 0 0 1', '1 1 1 1', '250')"));
  EXPECT_EQ(cmd.output.find("out of range"), std::string::npos) << cmd.output;
  ASSERT_TRUE(
      runIn(w, "local x = 1\nsys.transition('backcolor', '0 0 0 1', '1 1 4294967296999.5 1', '250')"));
  EXPECT_NE(
      cmd.output.find("WARNING: [string \"test\"]:2: the number '4294967296999.5' in sys.transition is out "
                      "of range\n"),
      std::string::npos)
      << cmd.output;
}

TEST_F(UITest, WindowTablesNestByNameAndReachTheGlobalsThroughTheirMetatable) {
  UserInterfaceLocal* gui = load(kOneWindow);
  ASSERT_NE(gui, nullptr);
  UIWindow* w = gui->getDesktop()->childAt(0);
  // Each window table refers to itself through "this", holds its window as userdata in "self", and
  // links to its parent's table.
  EXPECT_EQ(eval(gui, "desktop.w.this == desktop.w"), "true");
  EXPECT_EQ(eval(gui, "type(desktop.w.self)"), "userdata");
  EXPECT_EQ(eval(gui, "desktop.w.parent == desktop"), "true");
  // The global assignment lands in w's table. print and sys are still found through the metatable,
  // and the exec text reports their types.
  ASSERT_TRUE(runIn(w, "answer = 42\nsys.exec(type(print) .. ' ' .. type(sys))"));
  EXPECT_EQ(eval(gui, "desktop.w.answer"), "42") << "a handler's global lands in its window's table";
  EXPECT_EQ(eval(gui, "answer"), "nil");
  // exec only appends to the program's command list until a frame runs it, so the single entry can
  // be read here.
  ASSERT_EQ(gui->getProgram()->getCommands().size(), 1u);
  EXPECT_STREQ(gui->getProgram()->getCommands()[0].text, "function table");
  // A script that takes the name the shells keep their stack under changes nothing for them.
  ASSERT_TRUE(runIn(w, "shellStack = 5"));
  ASSERT_TRUE(runIn(w, "x = 1"));
  EXPECT_EQ(eval(gui, "desktop.w.x"), "1");
  EXPECT_EQ(g_uiShellDepth, 0);
}

TEST_F(UITest, SysFunctionsActOnTheCurrentWindow) {
  UserInterfaceLocal* gui = load(kOneWindow);
  ASSERT_NE(gui, nullptr);
  UIWindow* w = gui->getDesktop()->childAt(0);
  cmd.output.clear();
  // println joins its arguments with tabs, ends with a tab and a newline, and writes to the error
  // stream.
  ASSERT_TRUE(runIn(w, "sys.println('a', 1)"));
  EXPECT_EQ(cmd.errors, "a\t1\t\n");
  ASSERT_TRUE(runIn(w, "sys.set('text', 'changed')"));
  EXPECT_EQ(textOf(w, "text"), "changed");
  // sys.set also sets the window's "update" flag to 1.
  EXPECT_EQ(textOf(w, "update"), "1");
  // A "name:variable" path run from the desktop reaches the child w.
  ASSERT_TRUE(runIn(gui->getDesktop(), "sys.set('w:text', 'by path')"));
  EXPECT_EQ(textOf(w, "text"), "by path");
  EXPECT_EQ(textOf(w, "update"), "1");
  // sys.get returns a number for a numeric variable, a table with x to w for a rect, nil for an
  // unknown name, and a string for text.
  ASSERT_TRUE(runIn(w, "v = sys.get('textscale'); r = sys.get('rect'); n = sys.get('nothing'); t = sys.get('text')"));
  EXPECT_EQ(eval(gui, "type(desktop.w.v) .. desktop.w.v"), "number1");
  EXPECT_EQ(eval(gui, "desktop.w.r.x + desktop.w.r.w"), "50");
  EXPECT_EQ(eval(gui, "desktop.w.n"), "nil");
  EXPECT_EQ(eval(gui, "desktop.w.t"), "by path");
  ASSERT_TRUE(runIn(w, "c = sys.getcvar('no_such_variable')"));
  EXPECT_EQ(eval(gui, "desktop.w.c"), "nil");

  // New variables take their type from their first text.
  ASSERT_TRUE(runIn(w, "sys.set('i', '12'); sys.set('f', '-0.5'); sys.set('s', 'red'); sys.set('v4', '1 2 3 4')"));
  EXPECT_EQ(w->getVar(w->findVarIndex("i"))->value.type, kUIVarInt);
  EXPECT_EQ(w->getVar(w->findVarIndex("f"))->value.type, kUIVarFloat);
  EXPECT_EQ(w->getVar(w->findVarIndex("s"))->value.type, kUIVarText);
  EXPECT_EQ(w->getVar(w->findVarIndex("v4"))->value.w, 4.0f);

  struct Case {
    const char* call;
    const char* error;
  };
  // Each call has the wrong number of arguments and must fail with a message naming the function.
  // The expected text is checked as it stands.
  const Case errors[] = {
      {"sys.transition('a', 'b')", "'transition' has invalid arguments 'sys.print'"},
      {"sys.set('a')", "'set' has invalid arguments 'sys.print'"},
      {"sys.get()", "'get' has invalid arguments 'sys.print'"},
      {"sys.getcvar()", "'getcvar' has invalid arguments 'sys.print'"},
      {"sys.resetTime('a', 'b', 'c')", "'resetTime' has invalid arguments 'sys.print'"},
      {"sys.stopTransitions()", "'stopTransitions' has invalid arguments 'sys.print'"},
      {"sys.namedEvent('a', 'b')", "'namedEvent' has invalid arguments 'sys.print'"},
      // The first argument fills the 1,024-byte buffer: the second is dropped and "set" sees one.
      {"sys.set(string.rep('a', 1100), 'b')", "'set' has invalid arguments 'sys.print'"},
  };
  for (const Case& c : errors) {
    cmd.errors.clear();
    // runIn returns false on these errors, and each one writes its message to cmd.errors.
    EXPECT_FALSE(runIn(w, c.call)) << c.call;
    EXPECT_NE(cmd.errors.find(c.error), std::string::npos) << cmd.errors;
  }
  // Outside a window's shell there is no current window: the window functions do nothing.
  cmd.errors.clear();
  // runScript runs outside any window's shell. Even a transition with one argument therefore
  // raises no error and writes nothing.
  EXPECT_TRUE(gui->runScript("sys.set('text', 'x'); sys.transition('a')"));
  EXPECT_EQ(cmd.errors, "");
}

TEST_F(UITest, ExecQueuesConsoleCommandsThatRunAfterEveryInterfaceUpdated) {
  UserInterfaceLocal* a = load(
      "windowDef desktop {\n eventDef { onTime 0 go }\n"
      " scriptDef { function this:go() sys.exec('first', string.rep('x', 300)) end }\n}\n");
  UserInterfaceLocal* b = load(
      "windowDef desktop {\n eventDef { onTime 0 go }\n scriptDef { function this:go() sys.exec('second') end }\n}\n");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  a->activate(true, 0);
  b->activate(true, 0);
  manager->frame(10);
  // Three commands: a's two arguments in order, then b's. None runs before the frame has updated
  // both interfaces.
  ASSERT_EQ(cmd.executed.size(), 3u);
  EXPECT_EQ(cmd.executed[0], "first");
  EXPECT_EQ(cmd.executed[1], std::string(255, 'x')) << "at most 255 characters are kept";
  EXPECT_EQ(cmd.executed[2], "second");
  // The frame empties the program's command list once it has handed the commands on.
  EXPECT_TRUE(a->getProgram()->getCommands().empty());
}

TEST_F(UITest, ErrorsPrintTheirTracebackAndLeaveTheWindowUsable) {
  UserInterfaceLocal* gui = load(
      "windowDef desktop {\n"
      "  eventDef { onAction boom }\n"
      "  scriptDef {\n"
      "    function deeper() error('broken on purpose') end\n"
      "    function this:boom() deeper() end\n"
      "  }\n"
      "}\n");
  ASSERT_NE(gui, nullptr);
  cmd.errors.clear();
  bool handled = false;
  // A handler that fails leaves handled false.
  UIWindow::runEvents(gui->getDesktop(), "onAction", "", &handled);
  EXPECT_FALSE(handled);
  EXPECT_NE(cmd.errors.find("broken on purpose"), std::string::npos) << cmd.errors;
  EXPECT_NE(cmd.errors.find("stack traceback:"), std::string::npos) << cmd.errors;
  EXPECT_NE(cmd.errors.find("deeper"), std::string::npos) << cmd.errors;
  // Both depth counters are back at zero after the error unwinds, so later runs are not counted as
  // nested.
  EXPECT_EQ(g_uiShellDepth, 0);
  EXPECT_EQ(UIProgram::depth(), 0);
  EXPECT_TRUE(runIn(gui->getDesktop(), "ok = 1"));
  EXPECT_EQ(eval(gui, "desktop.ok"), "1");
  cmd.errors.clear();
  // An error value that is not a string is still reported, as the fixed text below. A syntax error
  // also makes runScript return false.
  EXPECT_FALSE(gui->runScript("error({})"));
  EXPECT_NE(cmd.errors.find("(error object is not a string)"), std::string::npos) << cmd.errors;
  EXPECT_FALSE(gui->runScript("this is not lua"));
}

TEST_F(UITest, HandlerArgumentsStayStrings) {
  UserInterfaceLocal* gui = load(
      "windowDef desktop {\n"
      "  scriptDef { function this:got(a) received = a end }\n"
      "}\n");
  ASSERT_NE(gui, nullptr);
  // Each value holds quotes, backslashes or line breaks that would end a Lua string if spliced
  // into code text. As handler arguments they must arrive unchanged.
  const std::string values[] = {
      "\" ) os.exit() --",
      "back\\slash \\\" ) error('x') --",
      "line\nbreak\r\n\" .. note('injected') .. \"",
  };
  for (const std::string& value : values) {
    // A new handler for each value: method "got" with one parameter, called with the value as its
    // argument text.
    UIEvent handler("onNamedEvent");
    handler.setParam("x");
    handler.setMethod("got");
    cmd.errors.clear();
    EXPECT_TRUE(gui->getDesktop()->callEventText(handler, value.c_str())) << cmd.errors;
    // Reads desktop.received straight from the Lua state, then pops both pushed values so the
    // stack stays balanced.
    lua_State* L = gui->getProgram()->getState();
    lua_getglobal(L, "desktop");
    lua_getfield(L, -1, "received");
    ASSERT_TRUE(lua_isstring(L, -1));
    EXPECT_EQ(std::string(lua_tostring(L, -1)), value);
    lua_pop(L, 2);
  }
  // An empty trace shows that the note() inside the third value never ran.
  EXPECT_EQ(trace(gui), "") << "nothing inside an argument ran";
}

TEST_F(UITest, AnEndlessScriptIsInterruptedAndThePreviousHandlerComesBack) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer holds an asynchronous signal until the thread next calls into the C library,
  // which a Lua loop never does: the interrupt would never arrive. The address-sanitizer run covers it.
  GTEST_SKIP() << "signals are deferred under ThreadSanitizer";
#endif
  UserInterfaceLocal* gui = load(kOneWindow);
  ASSERT_NE(gui, nullptr);
  // The counter is static because the handler lambda captures nothing. Only a captureless lambda
  // converts to the plain function pointer sa_handler needs.
  static std::atomic<int> s_ours{0};
  struct sigaction mine = {};
  mine.sa_handler = [](int) { s_ours++; };
  sigemptyset(&mine.sa_mask);
  struct sigaction saved = {};
  // saved holds the runner's own SIGINT handler, which is put back at the end.
  ASSERT_EQ(sigaction(SIGINT, &mine, &saved), 0);

  std::atomic<bool> done{false};
  const pthread_t target = pthread_self();
  std::thread interrupter([&] {
    // Until the loop has been stopped: a signal that comes before it runs reaches our handler.
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!done)
        pthread_kill(target, SIGINT);
    }
  });
  cmd.errors.clear();
  // The run installs its own SIGINT handler for as long as it lasts. The signal stops the endless
  // loop with "interrupted!".
  const bool ok = runIn(gui->getDesktop()->childAt(0), "while true do end");
  done = true;
  interrupter.join();
  EXPECT_FALSE(ok);
  EXPECT_NE(cmd.errors.find("interrupted!"), std::string::npos) << cmd.errors;

  struct sigaction now = {};
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, mine.sa_handler) << "the handler from before the run is back";
  const int before = s_ours;
  // raise calls the handler in this thread before it returns, so the count rises by exactly one.
  raise(SIGINT);
  EXPECT_EQ(s_ours, before + 1);
  sigaction(SIGINT, &saved, nullptr);
  // The state still runs scripts.
  EXPECT_TRUE(runIn(gui->getDesktop(), "after = 2"));
  EXPECT_EQ(eval(gui, "desktop.after"), "2");
}

TEST_F(UITest, RunsNestedDeeperThanTheStackAreRefused) {
  // The file includes itself, so each include nests one run deeper until the limit refuses the
  // next.
  io.addFile("script/ui/self.lua", "depth = (depth or 0) + 1\nsys.include('script/ui/self.lua')\n");
  UserInterfaceLocal* gui = load(kOneWindow);
  ASSERT_NE(gui, nullptr);
  cmd.errors.clear();
  gui->runScript("sys.include('script/ui/self.lua')");
  EXPECT_NE(cmd.errors.find("nest more than 64"), std::string::npos) << cmd.errors.substr(0, 400);
  // The raw script takes one of the 64 places, which leaves 63 for the file, so depth stops at 63.
  EXPECT_EQ(eval(gui, "depth"), "63") << "the raw script and 63 files fill the 64 places";
  EXPECT_EQ(UIProgram::depth(), 0);
}

TEST_F(UITest, ResetTimeRestartsTheClock) {
  UserInterfaceLocal* gui = load(
      "windowDef desktop {\n"
      "  eventDef { onTime 0 t }\n eventDef { onTime 100 t }\n"
      "  scriptDef { function this:t(n) note(n) end }\n"
      "}\n");
  ASSERT_NE(gui, nullptr);
  gui->activate(true, 0);
  manager->frame(1000);
  manager->frame(1200);
  EXPECT_EQ(trace(gui), "0,100");
  // With no arguments, resetTime restarts the clock at 0, so the onTime 0 handler fires again at
  // the next frame.
  ASSERT_TRUE(runIn(gui->getDesktop(), "sys.resetTime()"));
  manager->frame(1201);
  EXPECT_EQ(trace(gui), "0,100,0");
  ASSERT_TRUE(runIn(gui->getDesktop(), "sys.resetTime('desktop', '50')"));
  manager->frame(1202);
  // Frame 1202 starts the clock at 50. Frame 1260 is 58 ms later, so the clock reaches 108, past
  // 100.
  manager->frame(1260);
  EXPECT_EQ(trace(gui), "0,100,0,100") << "below 50 counts as fired, 100 is 50 ms later";
}

// A damaged interface's times must not wrap the clock arithmetic (UBSan would report it): numbers
// beyond the range are refused with a message and leave the clock as it was.
TEST_F(UITest, ResetTimeRefusesTimesOutOfRange) {
  UserInterfaceLocal* gui = load(
      "windowDef desktop {\n"
      "  eventDef { onTime 0 t }\n eventDef { onTime 100 t }\n"
      "  scriptDef { function this:t(n) note(n) end }\n"
      "}\n");
  ASSERT_NE(gui, nullptr);
  gui->activate(true, 0);
  manager->frame(1000);
  manager->frame(1200);
  ASSERT_EQ(trace(gui), "0,100");
  const char* refused[] = {"-2147483649", "2147483648", "-2147483648", "2147483647",
                           "99999999999999999999", "1073741825", "-1073741825"};
  for (const char* time : refused) {
    cmd.errors.clear();
    ASSERT_TRUE(runIn(gui->getDesktop(), (std::string("sys.resetTime('desktop', '") + time + "')").c_str()));
    EXPECT_NE(cmd.errors.find("WARNING: resetTime: time '"), std::string::npos) << time;
    EXPECT_NE(cmd.errors.find("out of range"), std::string::npos) << time;
    // A frame after each refusal must fire nothing, because the clock kept its old time.
    manager->frame(1300);
    EXPECT_EQ(trace(gui), "0,100") << "the refused " << time << " changed the clock";
  }
  // Large numbers inside the range still work, and a later plain restart too.
  cmd.errors.clear();
  // The largest accepted time: both handlers are below it, so nothing fires.
  ASSERT_TRUE(runIn(gui->getDesktop(), "sys.resetTime('desktop', '1073741824')"));
  EXPECT_EQ(cmd.errors, "");
  manager->frame(1400);
  EXPECT_EQ(trace(gui), "0,100") << "every handler below the time counts as fired";
  // " +50x" is read as 50. Frame 1401 starts the clock, and 1460 is 59 ms later, past 100, so the
  // onTime 100 handler fires once.
  ASSERT_TRUE(runIn(gui->getDesktop(), "sys.resetTime('desktop', ' +50x')"));
  manager->frame(1401);
  manager->frame(1460);
  EXPECT_EQ(trace(gui), "0,100,100") << "read as atoi reads it: 50";
}

TEST_F(UITest, AShellGivesBackItsTableWhenItsWindowGoes) {
  UserInterfaceLocal* gui = load(kOneWindow);
  ASSERT_NE(gui, nullptr);
  EXPECT_EQ(eval(gui, "type(desktop.w)"), "table");
  // Destroying the window drops its table from desktop, and the desktop then has no children.
  UIWindow::destroyTree(gui->getDesktop()->childAt(0));
  EXPECT_EQ(eval(gui, "type(desktop.w)"), "nil");
  EXPECT_EQ(gui->getDesktop()->numChildren(), 0);
}
