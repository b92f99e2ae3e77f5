// Frame hook libraries: external shared libraries that process every decoded
// video picture in place before it is encoded ("vhook" option). A library
// exports "Process" (required), and optionally "Configure" and "Release",
// all with the C calling convention:
//
//   int  Configure(void** ctxp, int argc, char* argv[]);   // 0: success
//   void Process(void* ctx, TFrameHookPicture* picture, int pix_fmt,
//                int width, int height, int64_t pts);
//   void Release(void* ctx);
//
// argv[0] is the library's file name, argv[1..argc-1] its arguments, and
// argv[argc] is null; the texts stay valid for as long as the hook lives.
//
// Libraries are loaded once per process and never unloaded: the cache is
// keyed by the file name exactly as given. Each AddFrameHook makes one hook
// instance (its own context) and appends it to a chain; a chain belongs to one
// engine.
//
// Threads: the cache has its own lock (a leaf: held while a library loads,
// with nothing logged under it), so any thread may add hooks. A chain is
// used by one thread at a time: built by the thread that sets the engine's
// options, run by its conversion thread, released by the thread that ends the
// run. AddFrameHook never throws; its result and the library log carry the
// failure.
#pragma once

#include <cstdint>
#include <string>

// The picture handed to Process: four plane pointers and four line sizes.
struct TFrameHookPicture {
  uint8_t* data[4];
  int linesize[4];
};

using TFrameHookConfigureFn = int (*)(void** ctxp, int argc, char* argv[]);
using TFrameHookProcessFn = void (*)(void* ctx, TFrameHookPicture* picture, int pix_fmt, int width, int height,
                                     int64_t pts);
using TFrameHookReleaseFn = void (*)(void* ctx);

// One hook instance; allocated zero-filled with the media library's allocator.
struct TFrameHookEntry {
  TFrameHookEntry* next;
  TFrameHookConfigureFn Configure;
  TFrameHookProcessFn Process;
  TFrameHookReleaseFn Release;
  void* ctx;
};

// Loads (or reuses) the library AArgv[0], binds its entry points, configures a
// new instance with AArgc and AArgv and appends it to the chain at AFirst.
// Results: 0 success; -1 the library could not be loaded; -2 no arguments, no
// "Process", or no "Configure" although arguments were given; -12 no memory;
// -22 "Configure" refused. Failures are logged through the media library's
// log at error level (the loader's message for -1). avutil must be loaded.
int AddFrameHook(TFrameHookEntry*& AFirst, int AArgc, char* AArgv[]);

// Runs Process of every instance of the chain, first to last, on APicture.
void ProcessFrameHooks(TFrameHookEntry* AFirst, TFrameHookPicture* APicture, int APixFmt, int AWidth, int AHeight,
                       int64_t APTS);

// Calls Release of every instance (first to last), frees the chain and sets
// AFirst to null.
void ReleaseFrameHooks(TFrameHookEntry*& AFirst);

// How many libraries the cache has loaded since the process started (each
// file name counts once, however often it is used).
int FrameHookLibrariesLoaded();
