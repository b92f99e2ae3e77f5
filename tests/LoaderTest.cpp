// The loader against stand-in libraries (tests/stubs): its texts, its holds
// and its post-load hooks. This program must never map the real media
// libraries: the loader and its tables are process-wide.
#include "runtime/FFmpegLoader.h"
#include "runtime/FFmpegStubs.h"
#include "TestSupport.h"

#include <QRegularExpression>

#include <dlfcn.h>

#include <filesystem>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace {

const std::string Complete = BRIVANO_STUBS_COMPLETE;
const std::string NoFunction = BRIVANO_STUBS_NO_FUNCTION;
const std::string NoVariable = BRIVANO_STUBS_NO_VARIABLE;
const std::string WrongMajor = BRIVANO_STUBS_WRONG_MAJOR;
const std::string Counting = BRIVANO_STUBS_COUNTING;
const std::string MissingDependency = BRIVANO_STUBS_MISSING_DEPENDENCY;

std::string FileIn(const std::string& AFolder, TLibrary ALibrary) {
  return AFolder + "/" + TFFmpegLoader::LibraryFileName(ALibrary);
}

// The folder of the file that holds an entry point's code or data.
template <typename P>
std::string FolderOf(P APointer) {
  Dl_info info{};
  if (!APointer || !::dladdr(reinterpret_cast<const void*>(APointer), &info) || !info.dli_fname) return {};
  return std::filesystem::path(info.dli_fname).parent_path().string();
}

// Whether the file is mapped into the process right now.
bool Mapped(const std::string& APath) {
  void* handle = ::dlopen(APath.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

// How often the counting avutil's av_log_set_callback ran; -1 when it is not mapped.
int LogCallbackInstalls() {
  void* handle = ::dlopen(FileIn(Counting, avUtil).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return -1;
  const int* calls = static_cast<const int*>(::dlsym(handle, "av_log_set_callback_calls"));
  const int result = calls ? *calls : -1;
  ::dlclose(handle);
  return result;
}

QString Text(const std::string& AText) { return QString::fromStdString(AText); }

class LoaderTest : public testing::Test {
protected:
  void TearDown() override {
    // Give back every hold, whoever took it, so that the next test starts from nothing.
    for (int lib = 0; lib < LibraryCount; ++lib)
      while (Loader.Loaded(static_cast<TLibrary>(lib))) Loader.Unload(static_cast<TLibrary>(lib));
    Loader.SetLibraryPath(QString());
    Loader.SetInstallLogger(true);
  }

  TFFmpegLoader& Loader = LoaderInstance();
};

TEST(LoaderFileNames, NameAndMajorVersion) {
  const struct {
    TLibrary Lib;
    const char* File;
  } cases[] = {
      {avCodec, "libavcodec.so.59"},   {avFormat, "libavformat.so.59"}, {avUtil, "libavutil.so.57"},
      {avFilter, "libavfilter.so.8"},  {swScale, "libswscale.so.6"},    {swResample, "libswresample.so.4"},
      {avDevice, "libavdevice.so.59"}, {myUtil, "libc.so.6"},           {lbSDL, "libSDL2-2.0.so.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(TFFmpegLoader::LibraryFileName(c.Lib), c.File);
}

// The folder's copies win over the system's; a library the folder lacks (the
// C runtime here) comes from the system's search. Unloading unbinds; the code
// of a library that was bound stays mapped, and a new Load binds it again.
TEST_F(LoaderTest, LoadsTheFolderCopiesAndUnbindsThem) {
  Loader.SetLibraryPath(Text(Complete));
  ASSERT_TRUE(Loader.Load(PlayerLibraries)) << Loader.LastErrMsg().toStdString();
  EXPECT_TRUE(Loader.Loaded(PlayerLibraries));

  EXPECT_EQ(FolderOf(avutil.av_log), Complete);
  EXPECT_EQ(FolderOf(avutil.av_util_ffversion), Complete);
  EXPECT_EQ(FolderOf(swresample.swresample_version), Complete);
  EXPECT_EQ(FolderOf(swscale.sws_scale), Complete);
  EXPECT_EQ(FolderOf(avcodec.avcodec_open2), Complete);
  EXPECT_EQ(FolderOf(avformat.avformat_open_input), Complete);
  EXPECT_EQ(FolderOf(avfilter.avfilter_version), Complete);
  EXPECT_EQ(FolderOf(sdl.SDL_GetVersion), Complete);
  ASSERT_NE(libc.fopen, nullptr);
  EXPECT_NE(FolderOf(libc.fopen), Complete);
  EXPECT_FALSE(Loader.Loaded(avDevice));  // in no set

  Loader.Unload(PlayerLibraries);
  EXPECT_FALSE(Loader.Loaded(avUtil));
  EXPECT_FALSE(Loader.Loaded(lbSDL));
  EXPECT_EQ(avutil.av_log, nullptr);
  EXPECT_EQ(avformat.avformat_open_input, nullptr);
  EXPECT_EQ(libc.fopen, nullptr);
  EXPECT_TRUE(Mapped(FileIn(Complete, avUtil)));
  EXPECT_TRUE(Mapped(FileIn(Complete, avCodec)));

  ASSERT_TRUE(Loader.Load(ProbeLibraries));
  EXPECT_EQ(FolderOf(avcodec.avcodec_open2), Complete);
}

// Every failure leaves the library unloaded, its table empty, its file
// unmapped, and says why in LastErrMsg.
TEST_F(LoaderTest, FailuresSayWhyAndLeaveNothingLoaded) {
  TTempDir broken;
  const std::string brokenFolder = broken.Path().string();
  WriteFile(broken.File("libavutil.so.57"), QByteArray());  // not a library at all

  const auto avutilEmpty = [] { return !avutil.av_log_set_callback && !avutil.avutil_version; };
  const struct {
    const char* Name;
    std::string Folder;
    TLibrary Lib;
    QString Expected;  // a regular expression
    std::function<bool()> TableEmpty;
  } cases[] = {
      {"unreadable file", brokenFolder, avUtil,
       QRegularExpression::escape(Text("Load library " + FileIn(brokenFolder, avUtil) + " error: " +
                                       FileIn(brokenFolder, avUtil) + ": file too short")),
       avutilEmpty},
      {"a needed file is missing", MissingDependency, avUtil,
       QRegularExpression::escape(Text("Load library " + FileIn(MissingDependency, avUtil) +
                                       " error: libbrivano-absent.so.1: cannot open shared object file: "
                                       "No such file or directory")),
       avutilEmpty},
      {"missing function", NoFunction, avUtil,
       QRegularExpression::escape(Text("Load function av_log_set_level@libavutil.so.57 error: " +
                                       FileIn(NoFunction, avUtil) + ": undefined symbol: av_log_set_level")),
       avutilEmpty},
      {"missing variable", NoVariable, avUtil,
       QRegularExpression::escape(Text("Load variable av_util_ffversion@libavutil.so.57 error: " +
                                       FileIn(NoVariable, avUtil) + ": undefined symbol: av_util_ffversion")),
       avutilEmpty},
      {"wrong major version", WrongMajor, avFilter,
       QRegularExpression::escape(Text("Load library " + FileIn(WrongMajor, avFilter) + " error: ")) +
           QStringLiteral(".*\\b%1\\b.*\\b%2\\b.*").arg(LIBAVFILTER_VERSION_MAJOR + 1).arg(LIBAVFILTER_VERSION_MAJOR),
       [] { return !avfilter.avfilter_version; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Loader.SetLibraryPath(Text(c.Folder));
    EXPECT_FALSE(Loader.Load(c.Lib));
    EXPECT_TRUE(QRegularExpression('^' + c.Expected + '$').match(Loader.LastErrMsg()).hasMatch())
        << Loader.LastErrMsg().toStdString();
    EXPECT_FALSE(Loader.Loaded(c.Lib));
    EXPECT_TRUE(c.TableEmpty());
    EXPECT_FALSE(Mapped(FileIn(c.Folder, c.Lib)));
    while (Loader.Loaded(c.Lib)) Loader.Unload(c.Lib);  // keep the cases apart when one fails
  }
}

// A component's failed load must not take away what another component holds.
TEST_F(LoaderTest, FailedSetKeepsAnotherClientsLibraries) {
  TLibraryClient probe(ProbeLibraries);
  TLibraryClient converter(ConverterLibraries);
  QString error;
  ASSERT_TRUE(probe.Load(Text(Complete), error)) << error.toStdString();

  EXPECT_FALSE(converter.Load(Text(WrongMajor), error));
  EXPECT_TRUE(error.startsWith(Text("Load library " + FileIn(WrongMajor, avFilter) + " error: ")))
      << error.toStdString();
  EXPECT_EQ(error, Loader.LastErrMsg());
  EXPECT_TRUE(probe.Loaded());
  EXPECT_FALSE(converter.Loaded());
  EXPECT_EQ(FolderOf(avcodec.avcodec_open2), Complete);
  EXPECT_EQ(FolderOf(avutil.av_log), Complete);
  EXPECT_FALSE(Mapped(FileIn(WrongMajor, avFilter)));

  probe.Unload();
  EXPECT_FALSE(Loader.Loaded(avCodec));
  EXPECT_FALSE(Loader.Loaded(avUtil));
}

// The members that a failed set loaded itself go again, unmapped too; one
// that was held before stays.
TEST_F(LoaderTest, FailedSetUnloadsOnlyWhatItLoaded) {
  Loader.SetLibraryPath(Text(Complete));
  ASSERT_TRUE(Loader.Load(avUtil));
  Loader.SetLibraryPath(Text(WrongMajor));
  EXPECT_FALSE(Loader.Load(ConverterLibraries));

  EXPECT_TRUE(Loader.Loaded(avUtil));
  EXPECT_EQ(FolderOf(avutil.av_log), Complete);
  for (TLibrary lib : {swResample, swScale, avCodec, avFormat, avFilter}) {
    SCOPED_TRACE(TFFmpegLoader::LibraryFileName(lib));
    EXPECT_FALSE(Loader.Loaded(lib));
    EXPECT_FALSE(Mapped(FileIn(WrongMajor, lib)));
  }
  EXPECT_EQ(avcodec.avcodec_open2, nullptr);

  Loader.Unload(avUtil);
  EXPECT_FALSE(Loader.Loaded(avUtil));
}

// Every successful Load takes a hold and reruns the post-load hook, also of a
// library already loaded.
TEST_F(LoaderTest, EveryLoadRunsThePostLoadHookAndTakesAHold) {
  Loader.SetLibraryPath(Text(Counting));
  ASSERT_TRUE(Loader.Load(avUtil)) << Loader.LastErrMsg().toStdString();
  EXPECT_EQ(LogCallbackInstalls(), 1);
  ASSERT_TRUE(Loader.Load(avUtil));
  EXPECT_EQ(LogCallbackInstalls(), 2);

  Loader.SetInstallLogger(false);
  ASSERT_TRUE(Loader.Load(avUtil));
  EXPECT_EQ(LogCallbackInstalls(), 2);

  Loader.Unload(avUtil);
  Loader.Unload(avUtil);
  EXPECT_TRUE(Loader.Loaded(avUtil));
  Loader.Unload(avUtil);
  EXPECT_FALSE(Loader.Loaded(avUtil));

  // The library stayed mapped (its count too) and is bound and hooked again.
  Loader.SetInstallLogger(true);
  ASSERT_TRUE(Loader.Load(avUtil));
  EXPECT_EQ(LogCallbackInstalls(), 3);
}

TEST_F(LoaderTest, ClientHoldsItsSetOnce) {
  TLibraryClient client(ProbeLibraries);
  QString error;
  ASSERT_TRUE(client.Load(Text(Complete), error)) << error.toStdString();
  ASSERT_TRUE(client.Load(Text(Complete), error)) << error.toStdString();
  client.Unload();
  EXPECT_FALSE(client.Loaded());
  EXPECT_FALSE(Loader.Loaded(avUtil));
}

// A component destroyed without UnloadAVLib gives its hold back.
TEST_F(LoaderTest, ClientGivesItsHoldBackWhenDestroyed) {
  TLibraryClient other(ProbeLibraries);
  QString error;
  {
    TLibraryClient client(ConverterLibraries);
    ASSERT_TRUE(client.Load(Text(Complete), error)) << error.toStdString();
    ASSERT_TRUE(other.Load(Text(Complete), error)) << error.toStdString();
  }
  EXPECT_FALSE(Loader.Loaded(avFilter)) << "only the destroyed client held it";
  EXPECT_TRUE(other.Loaded());
  other.Unload();
  EXPECT_FALSE(Loader.Loaded(avUtil));
}

// Two components load at once from different folders; each load uses its own
// folder. The one of NoFunction cannot bind avutil, so a load meant for
// Complete fails whenever it runs with that folder.
TEST_F(LoaderTest, ConcurrentLoadsEachUseTheirOwnFolder) {
#if defined(__SANITIZE_THREAD__)
  constexpr int Rounds = 40;  // mapping and unmapping a library is slow under ThreadSanitizer
#else
  constexpr int Rounds = 1000;
#endif
  std::atomic<int> completeFailures{0};
  std::thread broken([&] {
    TLibraryClient client(ProbeLibraries);
    QString error;
    for (int i = 0; i < Rounds; ++i)
      if (client.Load(Text(NoFunction), error)) client.Unload();  // only while the other holds avutil
  });
  TLibraryClient client(ProbeLibraries);
  QString error, firstError;
  for (int i = 0; i < Rounds; ++i) {
    if (client.Load(Text(Complete), error)) {
      client.Unload();
    } else if (completeFailures++ == 0) {
      firstError = error;
    }
  }
  broken.join();
  EXPECT_EQ(completeFailures, 0) << firstError.toStdString();
}

TEST_F(LoaderTest, LastErrMsgSurvivesALaterSuccess) {
  Loader.SetLibraryPath(Text(NoFunction));
  ASSERT_FALSE(Loader.Load(avUtil));
  const QString failure = Loader.LastErrMsg();
  ASSERT_FALSE(failure.isEmpty());

  Loader.SetLibraryPath(Text(Complete));
  ASSERT_TRUE(Loader.Load(ProbeLibraries));
  EXPECT_EQ(Loader.LastErrMsg(), failure);
}

}  // namespace
