// The engine's millisecond clock (getMilliseconds, lib/interface/systeminterface.h) and its fixed
// frame time. In the foundation library so every subsystem reads the one clock.
#pragma once

// Test seam, not a game setting: a fixed frame time. With a length above 0 the engine's
// millisecond clock (getMilliseconds) no longer follows the wall clock: it stands still during a
// frame, moves on by the length when a frame ends (endFixedFrame) and by each sleep the engine
// takes (sleepMilliseconds, which then returns at once). Game steps, "wait", loading screens,
// videos and interface times then come out the same however fast the machine runs; at 16 ms
// every frame runs one game step. 0, the default, is the wall clock, which carries on from the
// frame clock's time so the clock never goes back. The executable reads the length from the
// environment variable QUILLMERE_FRAME_MS; in-process engine tests set it themselves.
void setFixedFrameTime(int milliseconds);
int fixedFrameTime();
// The end of one frame of the main loop: the frame clock moves on by the fixed frame time.
void endFixedFrame();
// Sleeps, or under a fixed frame time moves the frame clock on by `milliseconds` at once.
void sleepMilliseconds(int milliseconds);
