#include "FFmpegLoader.h"

#include "FFmpegLogger.h"
#include "FFmpegStubs.h"
#include "MyUtils.h"
#include "UnicodeProtocol.h"

#include <QFile>

#include <array>

TAVUtilStubs avutil;
TSwResampleStubs swresample;
TSwScaleStubs swscale;
TAVCodecStubs avcodec;
TAVFormatStubs avformat;
TAVFilterStubs avfilter;
TAVDeviceStubs avdevice;
TLibCStubs libc;
TSDLStubs sdl;

namespace {

// ALibName names the library in the entry point texts; APath is the file as the
// load text shows it (folder and name).
using TFixupProc = void (*)(const std::string& ALibName, const std::string& APath, void* AHandle, int AMajor);
using TUnfixProc = void (*)();

// Resolves every name of a table into a local copy; the caller commits it.
struct TResolver {
  const std::string& LibName;
  void* Handle;
  template <typename P>
  void Function(const char* AName, P& APointer) { FixupFunction(LibName, Handle, AName, false, APointer); }
  template <typename P>
  void Variable(const char* AName, P& APointer) { FixupVariable(LibName, Handle, AName, false, APointer); }
};

template <typename TStubs, TStubs& Table>
void Fixup(const std::string& ALibName, const std::string& APath, void* AHandle, int AMajor) {
  TStubs bound;
  TResolver resolver{ALibName, AHandle};
  bound.Visit(resolver);
  // A library of another major version has other structure layouts: refuse it.
  if (AMajor >= 0 && bound.Major() != AMajor)
    throw EMediaError(FormatStd("Load library %s error: %s", APath.c_str(),
                                FormatStd("major version %d found, %d required", bound.Major(), AMajor).c_str()));
  Table = bound;
}

template <typename TStubs, TStubs& Table>
void Unfix() {
  Table = TStubs{};
}

struct TLibraryItem {
  TLibrary Lib;
  const char* Name;
  int Version;  // in the file name; negative for none
  int Major;    // the major version the program was built for; negative for no check
  TFixupProc Fixup;
  TUnfixProc Unfix;
};

constexpr std::array<TLibraryItem, LibraryCount> LibraryTable{{
    {avCodec, "avcodec", LIBAVCODEC_VERSION_MAJOR, LIBAVCODEC_VERSION_MAJOR,
     Fixup<TAVCodecStubs, avcodec>, Unfix<TAVCodecStubs, avcodec>},
    {avDevice, "avdevice", LIBAVDEVICE_VERSION_MAJOR, LIBAVDEVICE_VERSION_MAJOR,
     Fixup<TAVDeviceStubs, avdevice>, Unfix<TAVDeviceStubs, avdevice>},
    {avFilter, "avfilter", LIBAVFILTER_VERSION_MAJOR, LIBAVFILTER_VERSION_MAJOR,
     Fixup<TAVFilterStubs, avfilter>, Unfix<TAVFilterStubs, avfilter>},
    {avFormat, "avformat", LIBAVFORMAT_VERSION_MAJOR, LIBAVFORMAT_VERSION_MAJOR,
     Fixup<TAVFormatStubs, avformat>, Unfix<TAVFormatStubs, avformat>},
    {avUtil, "avutil", LIBAVUTIL_VERSION_MAJOR, LIBAVUTIL_VERSION_MAJOR,
     Fixup<TAVUtilStubs, avutil>, Unfix<TAVUtilStubs, avutil>},
    {swScale, "swscale", LIBSWSCALE_VERSION_MAJOR, LIBSWSCALE_VERSION_MAJOR,
     Fixup<TSwScaleStubs, swscale>, Unfix<TSwScaleStubs, swscale>},
    {swResample, "swresample", LIBSWRESAMPLE_VERSION_MAJOR, LIBSWRESAMPLE_VERSION_MAJOR,
     Fixup<TSwResampleStubs, swresample>, Unfix<TSwResampleStubs, swresample>},
    {myUtil, "c", 6, -1, Fixup<TLibCStubs, libc>, Unfix<TLibCStubs, libc>},
    {lbSDL, "SDL2-2.0", 0, SDL_MAJOR_VERSION, Fixup<TSDLStubs, sdl>, Unfix<TSDLStubs, sdl>},
}};

// Each library comes after the ones it needs, so that a folder's copy of a
// dependency is already loaded when a library that needs it is.
constexpr TLibrary DependencyOrder[] = {avUtil, swResample, swScale, avCodec, avFormat,
                                        avFilter, avDevice, lbSDL, myUtil};
static_assert(std::size(DependencyOrder) == LibraryCount);

const TLibraryItem& Item(TLibrary ALibrary) { return LibraryTable[ALibrary]; }

}  // namespace

TFFmpegLoader::TFFmpegLoader() {
  // The 2010 libraries needed the x87 control word set to mask every
  // floating-point exception; on x86-64 Linux every exception is masked by
  // default already, so there is nothing to set or restore.
  for (const TLibraryItem& item : LibraryTable) Q_ASSERT(LibraryTable[item.Lib].Lib == item.Lib);
}

std::string TFFmpegLoader::LibraryFileName(TLibrary ALibrary) {
  const TLibraryItem& item = Item(ALibrary);
  // Appended piece by piece: GCC 12 at -O3 takes "lib" + name + ".so" for
  // copies that may overlap (-Wrestrict), which they never do.
  std::string name = "lib";
  name += item.Name;
  name += ".so";
  if (item.Version >= 0) {
    name += '.';
    name += std::to_string(item.Version);
  }
  return name;
}

bool TFFmpegLoader::LoadLocked(TLibrary ALibrary) {
  TLibraryStatus& status = FStatus[ALibrary];
  const std::string fileName = LibraryFileName(ALibrary);
  std::string folder = FLibraryPath.isEmpty() ? std::string() : QFile::encodeName(FLibraryPath).toStdString();
  if (!folder.empty() && folder.back() != '/') folder += '/';

  bool opened = false;
  if (!status.Handle) {
    std::string error;
    status.Handle = LoadLibraryInPath(folder, fileName, error);
    if (!status.Handle) {
      FLastErrMsg = Format("Load library %s error: %s", (folder + fileName).c_str(), error.c_str());
      return false;
    }
    opened = true;
  }
  if (!status.Fixuped) {
    try {
      Item(ALibrary).Fixup(fileName, folder + fileName, status.Handle, Item(ALibrary).Major);
      status.Fixuped = true;
    } catch (const EMediaError& e) {
      FLastErrMsg = e.Message();
    }
  }
  if (!status.Fixuped) {
    if (opened) {
      FreeLibraryHandle(status.Handle);
      status.Handle = nullptr;
    }
    return false;
  }
  ++status.Holds;
  return true;
}

void TFFmpegLoader::RunPostLoadHook(TLibrary ALibrary) {
  switch (ALibrary) {
    case avUtil:
      if (FInstallLogger) TFFLogger::InstallAVLogCallback();
      LoggerInstance().Log(nullptr, llVerbose, Format("%s: %s", LibraryFileName(ALibrary).c_str(),
                                                      avutil.av_util_ffversion));
      break;
    case avFormat:
      RegisterUnicodeProtocol();
      break;
    case avDevice:
      avdevice.avdevice_register_all();
      break;
    default:
      break;
  }
}

void TFFmpegLoader::UnloadLocked(TLibrary ALibrary) {
  TLibraryStatus& status = FStatus[ALibrary];
  if (status.Holds > 1) {
    --status.Holds;
    return;
  }
  status.Holds = 0;
  if (status.Fixuped) {
    Item(ALibrary).Unfix();
    status.Fixuped = false;
  }
  if (ALibrary == avFormat) UnregisterUnicodeProtocol();
  FreeLibraryHandle(status.Handle);
  status.Handle = nullptr;
}

bool TFFmpegLoader::Load(TLibrary ALibrary) {
  {
    std::lock_guard lock(FLock);
    if (!LoadLocked(ALibrary)) return false;
    KeepLibraryMapped(FStatus[ALibrary].Handle);
  }
  RunPostLoadHook(ALibrary);
  return true;
}

bool TFFmpegLoader::LoadSetLocked(TLibraries ALibraries) {
  TLibraries taken;
  for (TLibrary lib : DependencyOrder) {
    if (!ALibraries.Contains(lib)) continue;
    if (!LoadLocked(lib)) {
      // Give back only what this call took; other holders keep theirs.
      for (auto it = std::rbegin(DependencyOrder); it != std::rend(DependencyOrder); ++it)
        if (taken.Contains(*it)) UnloadLocked(*it);
      return false;
    }
    taken.Include(lib);
  }
  // The whole set is bound: from now on its code stays.
  for (TLibrary lib : DependencyOrder)
    if (ALibraries.Contains(lib)) KeepLibraryMapped(FStatus[lib].Handle);
  return true;
}

bool TFFmpegLoader::Load(TLibraries ALibraries) {
  Q_ASSERT(!ALibraries.Empty());
  {
    std::lock_guard lock(FLock);
    if (!LoadSetLocked(ALibraries)) return false;
  }
  // The hooks may log, and a log event must not run under the loader's lock.
  for (TLibrary lib : DependencyOrder)
    if (ALibraries.Contains(lib)) RunPostLoadHook(lib);
  return true;
}

bool TFFmpegLoader::Load(TLibraries ALibraries, const TPathFileName& APath, QString& AErrMsg) {
  Q_ASSERT(!ALibraries.Empty());
  {
    std::lock_guard lock(FLock);
    FLibraryPath = APath;
    if (!LoadSetLocked(ALibraries)) {
      AErrMsg = FLastErrMsg;
      return false;
    }
  }
  for (TLibrary lib : DependencyOrder)
    if (ALibraries.Contains(lib)) RunPostLoadHook(lib);
  return true;
}

bool TFFmpegLoader::Loaded(TLibrary ALibrary) const {
  std::lock_guard lock(FLock);
  return FStatus[ALibrary].Handle && FStatus[ALibrary].Fixuped;
}

bool TFFmpegLoader::Loaded(TLibraries ALibraries) const {
  Q_ASSERT(!ALibraries.Empty());
  for (const TLibraryItem& item : LibraryTable)
    if (ALibraries.Contains(item.Lib) && !Loaded(item.Lib)) return false;
  return true;
}

void TFFmpegLoader::Unload(TLibrary ALibrary) {
  std::lock_guard lock(FLock);
  if (FStatus[ALibrary].Handle) UnloadLocked(ALibrary);
}

void TFFmpegLoader::Unload(TLibraries ALibraries) {
  Q_ASSERT(!ALibraries.Empty());
  std::lock_guard lock(FLock);
  // Dependants first, so a library is never unbound before one that uses it.
  for (auto it = std::rbegin(DependencyOrder); it != std::rend(DependencyOrder); ++it)
    if (ALibraries.Contains(*it) && FStatus[*it].Handle) UnloadLocked(*it);
}

QString TFFmpegLoader::LastErrMsg() const {
  std::lock_guard lock(FLock);
  return FLastErrMsg;
}

QString TFFmpegLoader::LibraryPath() const {
  std::lock_guard lock(FLock);
  return FLibraryPath;
}

void TFFmpegLoader::SetLibraryPath(const QString& AValue) {
  std::lock_guard lock(FLock);
  FLibraryPath = AValue;
}

TFFmpegLoader& LoaderInstance() {
  static TFFmpegLoader instance;
  return instance;
}

TLogDeferringMutex& CodecOpenLock() {
  static TLogDeferringMutex lock;
  return lock;
}

bool TLibraryClient::Load(const TPathFileName& APath, QString& AErrMsg) {
  TFFmpegLoader& loader = LoaderInstance();
  if (!loader.Load(FLibraries, APath, AErrMsg)) return false;
  if (FHeld) loader.Unload(FLibraries);  // this client already held the set
  FHeld = true;
  return true;
}

void TLibraryClient::Unload() {
  if (!FHeld) return;
  LoaderInstance().Unload(FLibraries);
  FHeld = false;
}
