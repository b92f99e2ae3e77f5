#include "FrameHook.h"

#include "runtime/FFmpegStubs.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace {

// The libraries loaded so far, by the name given; they stay loaded until the
// process ends, because their instances may live in any engine.
struct THookLibraries {
  std::mutex Lock;
  std::map<std::string, void*> Handles;
  int Loaded = 0;
};

THookLibraries& HookLibraries() {
  static THookLibraries* libraries = new THookLibraries;  // never destroyed: hooks may run at exit
  return *libraries;
}

// The cached handle of AName, loading the library on first use; null with
// the loader's message logged when it cannot be loaded.
void* HookLibrary(const char* AName) {
  std::string error;
  {
    THookLibraries& libraries = HookLibraries();
    std::lock_guard lock(libraries.Lock);
    if (auto it = libraries.Handles.find(AName); it != libraries.Handles.end()) return it->second;
    // Libraries the hook needs are found through its own run path or the
    // system's search, as for any shared library.
    if (void* handle = ::dlopen(AName, RTLD_NOW | RTLD_LOCAL)) {
      libraries.Handles.emplace(AName, handle);
      ++libraries.Loaded;
      return handle;
    }
    const char* text = ::dlerror();
    error = text ? text : "unknown error";
  }
  // Logged after the cache's lock is let go: no log event runs under it.
  avutil.av_log(nullptr, AV_LOG_ERROR, "%s\n", error.c_str());
  return nullptr;
}

template <typename F>
F Bind(void* AHandle, const char* AName) {
  return reinterpret_cast<F>(::dlsym(AHandle, AName));
}

}  // namespace

int AddFrameHook(TFrameHookEntry*& AFirst, int AArgc, char* AArgv[]) {
  if (AArgc < 1) return -2;
  void* handle = HookLibrary(AArgv[0]);
  if (!handle) return -1;

  auto* entry = static_cast<TFrameHookEntry*>(avutil.av_mallocz(sizeof(TFrameHookEntry)));
  if (!entry) return -12;
  entry->Configure = Bind<TFrameHookConfigureFn>(handle, "Configure");
  entry->Process = Bind<TFrameHookProcessFn>(handle, "Process");
  entry->Release = Bind<TFrameHookReleaseFn>(handle, "Release");

  int result = 0;
  if (!entry->Process) {
    avutil.av_log(nullptr, AV_LOG_ERROR, "Failed to find Process entrypoint in %s\n", AArgv[0]);
    result = -2;
  } else if (!entry->Configure && AArgc > 1) {
    avutil.av_log(nullptr, AV_LOG_ERROR, "Failed to find Configure entrypoint in %s\n", AArgv[0]);
    result = -2;
  } else if (entry->Configure && entry->Configure(&entry->ctx, AArgc, AArgv) != 0) {
    avutil.av_log(nullptr, AV_LOG_ERROR, "Failed to Configure %s\n", AArgv[0]);
    result = -22;
  }
  if (result != 0) {
    avutil.av_free(entry);
    return result;
  }
  TFrameHookEntry** last = &AFirst;
  while (*last) last = &(*last)->next;
  *last = entry;
  return 0;
}

void ProcessFrameHooks(TFrameHookEntry* AFirst, TFrameHookPicture* APicture, int APixFmt, int AWidth, int AHeight,
                       int64_t APTS) {
  for (TFrameHookEntry* entry = AFirst; entry; entry = entry->next)
    entry->Process(entry->ctx, APicture, APixFmt, AWidth, AHeight, APTS);
}

void ReleaseFrameHooks(TFrameHookEntry*& AFirst) {
  for (TFrameHookEntry* entry = AFirst; entry;) {
    TFrameHookEntry* next = entry->next;
    if (entry->Release) entry->Release(entry->ctx);
    avutil.av_free(entry);
    entry = next;
  }
  AFirst = nullptr;
}

int FrameHookLibrariesLoaded() {
  THookLibraries& libraries = HookLibraries();
  std::lock_guard lock(libraries.Lock);
  return libraries.Loaded;
}
