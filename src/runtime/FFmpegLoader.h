// Loads the run-time libraries (FFmpeg, SDL, the C runtime) and binds their
// entry points into the tables of FFmpegStubs.h.
//
// Nothing is linked at build time. A component asks for its set of libraries
// (TLibraryClient below); the loader loads each from the library folder when
// the folder holds the file, else through the system's search, binds every
// name of the library's list, checks the library's major version against the
// headers the program was built with, and runs the library's post-load hook.
//
// Libraries are held, not just loaded: each successful Load of a library takes
// one hold, each Unload releases one, and a library is unbound (its table
// cleared, Loaded false) only when its last hold goes. So one component can
// never take a library away under another one's open contexts.
//
// A library that was bound once stays mapped until the process ends, even
// after its last hold: the media libraries' dependencies allocate state and
// register callbacks when they are mapped, which unmapping would leak (on
// every load and unload) or leave dangling. A library whose binding fails, or
// that a failed Load of a set brought in, is unmapped again at once.
//
// Threads: Load, Loaded and Unload may be called from any thread; they are
// serialised by the loader's own lock. The post-load hooks (the logger's
// callback after avutil, the "unicode" protocol after avformat) run after the
// lock is released, on every successful Load, also of a library already loaded.
//
// Locks (all of the media library's: docs/ThreadsAndLocks.md). The loader's
// lock is a leaf: held around loading, binding and unbinding only, with
// nothing logged under it, so Loaded may be asked under any lock.
// CodecOpenLock (below) is the process's lock around opening and closing
// codecs.
#pragma once

#include "FFBaseComponent.h"
#include "FFmpegLogger.h"

#include <QString>

#include <mutex>
#include <string>

enum TLibrary { avCodec, avDevice, avFilter, avFormat, avUtil, swScale, swResample, myUtil, lbSDL };
using TLibraries = TEnumSet<TLibrary>;
constexpr int LibraryCount = lbSDL + 1;

using TPathFileName = QString;

// The sets the components load.
inline constexpr TLibraries ProbeLibraries{avCodec, avFormat, avUtil, swScale, swResample, myUtil};
inline constexpr TLibraries ConverterLibraries = ProbeLibraries + TLibraries{avFilter};
inline constexpr TLibraries PlayerLibraries = ConverterLibraries + TLibraries{lbSDL};

class TFFmpegLoader {
public:
  TFFmpegLoader();
  TFFmpegLoader(const TFFmpegLoader&) = delete;
  TFFmpegLoader& operator=(const TFFmpegLoader&) = delete;

  // Load and bind one library, taking a hold on it. On failure LastErrMsg says
  // why ("Load library %s error: %s", "Load function %s@%s error: %s", ...), the
  // library keeps its former state and no hold is taken.
  bool Load(TLibrary ALibrary);
  // Load a set in dependency order. On failure the holds this call took are
  // released again (so only what this call loaded is unloaded).
  bool Load(TLibraries ALibraries);
  // Sets the library folder and loads a set in one step: no other thread's
  // folder (or failure text) can come between them. On failure AErrMsg
  // receives this call's text, which is also LastErrMsg.
  bool Load(TLibraries ALibraries, const TPathFileName& APath, QString& AErrMsg);
  bool Loaded(TLibrary ALibrary) const;
  bool Loaded(TLibraries ALibraries) const;
  // Release one hold; the last hold unbinds the library.
  void Unload(TLibrary ALibrary);
  void Unload(TLibraries ALibraries);

  // The file name the loader looks for: "lib" + name + ".so" (+ "." + version).
  static std::string LibraryFileName(TLibrary ALibrary);

  // The last failure; a later success does not clear it.
  QString LastErrMsg() const;
  QString LibraryPath() const;
  void SetLibraryPath(const QString& AValue);
  bool InstallLogger() const { return FInstallLogger; }
  void SetInstallLogger(bool AValue) { FInstallLogger = AValue; }

private:
  struct TLibraryStatus {
    void* Handle = nullptr;
    bool Fixuped = false;
    int Holds = 0;
  };

  bool LoadLocked(TLibrary ALibrary);
  bool LoadSetLocked(TLibraries ALibraries);
  void UnloadLocked(TLibrary ALibrary);
  void RunPostLoadHook(TLibrary ALibrary);

  mutable std::mutex FLock;  // guards every field below
  TLibraryStatus FStatus[LibraryCount];
  QString FLastErrMsg;
  QString FLibraryPath;
  bool FInstallLogger = true;
};

// The process-wide loader.
TFFmpegLoader& LoaderInstance();

// Serialises the opening and closing of codecs across the whole process (the
// engine, the probe and the player all take it). Nothing under it waits for
// another thread or takes a lock of ours but the logger's, and no log event
// fires under it (its lines wait until it is let go).
TLogDeferringMutex& CodecOpenLock();

// A component's use of its library set: AVLibLoaded, LoadAVLib and UnloadAVLib.
// The client holds its set at most once, however often it loads it, and
// gives its hold back when it is destroyed (or on Unload).
// Threads: one client is used by one thread at a time.
class TLibraryClient {
public:
  // Makes sure the loader exists first, so that it outlives a client that is
  // itself process-wide.
  explicit TLibraryClient(TLibraries ALibraries) : FLibraries(ALibraries) { LoaderInstance(); }
  ~TLibraryClient() { Unload(); }
  TLibraryClient(const TLibraryClient&) = delete;
  TLibraryClient& operator=(const TLibraryClient&) = delete;
  TLibraries Libraries() const { return FLibraries; }
  bool Loaded() const { return LoaderInstance().Loaded(FLibraries); }
  // Sets the loader's library folder and loads the set, as one step; on
  // failure AErrMsg receives the loader's text.
  bool Load(const TPathFileName& APath, QString& AErrMsg);
  void Unload();

private:
  TLibraries FLibraries;
  bool FHeld = false;
};
