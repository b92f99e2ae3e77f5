// Frame hook libraries: loading once, configuring each instance with its
// arguments, running in order, releasing, and the failures, through the
// engine's "vhook" option.
#include "engine/FFmpeg.h"
#include "engine/FrameHook.h"
#include "TestEngine.h"
#include "TestSupport.h"

#include <QFile>

#include <dlfcn.h>

#include <filesystem>

namespace {

// The test library's own view of an instance.
struct THookView {
  THookView() {
    void* handle = ::dlopen(TEST_HOOK, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(handle, nullptr);
    Arguments = reinterpret_cast<const char* (*)(void*)>(::dlsym(handle, "TestHookArguments"));
    Number = reinterpret_cast<int (*)(void*)>(::dlsym(handle, "TestHookNumber"));
    Processed = reinterpret_cast<int (*)(void*)>(::dlsym(handle, "TestHookProcessed"));
    Released = reinterpret_cast<int (*)()>(::dlsym(handle, "TestHookReleased"));
    ::dlclose(handle);
  }
  const char* (*Arguments)(void*);
  int (*Number)(void*);
  int (*Processed)(void*);
  int (*Released)();
};

class FrameHookTest : public testing::Test {
protected:
  void SetUp() override { LoadMediaLibraries(); }
  static QString Apply(TTestFFmpeg& AEngine, const QString& AValue) {
    try {
      AEngine.SetOption("vhook", AValue);
    } catch (const std::exception& e) {
      return QString::fromUtf8(e.what());
    }
    return {};
  }
  static std::vector<const TFrameHookEntry*> Chain(const TTestFFmpeg& AEngine) {
    std::vector<const TFrameHookEntry*> entries;
    for (const TFrameHookEntry* e = AEngine.FirstHook(); e; e = e->next) entries.push_back(e);
    return entries;
  }
};

TEST_F(FrameHookTest, OneLibraryServesTwoHooksWithTheirOwnArguments) {
  TTestFFmpeg engine;
  const int loadedBefore = FrameHookLibrariesLoaded();
  ASSERT_EQ(Apply(engine, TEST_HOOK " -w 2"), "");
  ASSERT_EQ(Apply(engine, TEST_HOOK "   second"), "");
  const int loaded = FrameHookLibrariesLoaded() - loadedBefore;
  EXPECT_LE(loaded, 1);  // once, unless an earlier test of this program loaded it already
  ASSERT_EQ(Apply(engine, TEST_HOOK), "");
  EXPECT_EQ(FrameHookLibrariesLoaded() - loadedBefore, loaded);

  THookView view;
  const auto chain = Chain(engine);
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_STREQ(view.Arguments(chain[0]->ctx), TEST_HOOK "|-w|2|");
  EXPECT_STREQ(view.Arguments(chain[1]->ctx), TEST_HOOK "|second|");
  EXPECT_STREQ(view.Arguments(chain[2]->ctx), TEST_HOOK "|");
  EXPECT_NE(view.Number(chain[0]->ctx), view.Number(chain[1]->ctx));  // Configure ran for each
  EXPECT_TRUE(engine.Settings().Fusing_vhook);

  // They run in the order of the options, on the picture in place.
  uint8_t pixels[16] = {};
  TFrameHookPicture picture{{pixels, nullptr, nullptr, nullptr}, {16, 0, 0, 0}};
  ProcessFrameHooks(const_cast<TFrameHookEntry*>(engine.FirstHook()), &picture, AV_PIX_FMT_GRAY8, 4, 4, 0);
  EXPECT_EQ(pixels[0], view.Number(chain[0]->ctx));
  EXPECT_EQ(pixels[1], view.Number(chain[1]->ctx));
  EXPECT_EQ(pixels[2], view.Number(chain[2]->ctx));
  EXPECT_EQ(view.Processed(chain[1]->ctx), 1);

  // The engine's clean-up releases every instance.
  const int released = view.Released();
  engine.CleanupConversion();
  EXPECT_EQ(view.Released() - released, 3);
  EXPECT_EQ(engine.FirstHook(), nullptr);
}

// "|" separates the words when a path holds blanks.
TEST_F(FrameHookTest, BarSeparatesPathsWithBlanks) {
  TTempDir dir;
  const std::filesystem::path folder = dir.Path() / "my hooks";
  std::filesystem::create_directory(folder);
  const std::filesystem::path library = folder / "Test Hook.so";
  std::filesystem::copy_file(TEST_HOOK, library);
  TTestFFmpeg engine;
  const QString path = QFile::decodeName(library.c_str());
  ASSERT_EQ(Apply(engine, path + "|-w|2 3"), "");
  // The copy is a library of its own: ask it through its own handle.
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  auto arguments = reinterpret_cast<const char* (*)(void*)>(::dlsym(handle, "TestHookArguments"));
  EXPECT_EQ(QString::fromUtf8(arguments(engine.FirstHook()->ctx)), path + "|-w|2 3|");
  ::dlclose(handle);
}

TEST_F(FrameHookTest, Failures) {
  const QString prefix = QStringLiteral("Failed to add video hook function: ");
  const struct {
    QString Value;
    const char* Logged;  // part of the library log line
  } cases[] = {
      {"/nonexistent/hook.so -w", "/nonexistent/hook.so: cannot open shared object file"},
      {TEST_HOOK_NO_PROCESS, "Failed to find Process entrypoint in " TEST_HOOK_NO_PROCESS},
      {TEST_HOOK_NO_CONFIGURE " -w", "Failed to find Configure entrypoint in " TEST_HOOK_NO_CONFIGURE},
      {TEST_HOOK " refuse", "Failed to Configure " TEST_HOOK},
      {"   ", ""},
  };
  for (const auto& c : cases) {
    TTestFFmpeg engine;
    TLogCapture log;
    EXPECT_EQ(Apply(engine, c.Value), prefix + c.Value);
    if (*c.Logged) {
      EXPECT_TRUE(log.Contains(c.Logged)) << c.Logged;
    }
    EXPECT_EQ(engine.FirstHook(), nullptr) << c.Value;
    EXPECT_FALSE(engine.Settings().Fusing_vhook);
  }
}

// A library with Process only is fine as long as it gets no arguments.
TEST_F(FrameHookTest, ProcessOnly) {
  TTestFFmpeg engine;
  ASSERT_EQ(Apply(engine, TEST_HOOK_NO_CONFIGURE), "");
  ASSERT_NE(engine.FirstHook(), nullptr);
  EXPECT_EQ(engine.FirstHook()->ctx, nullptr);
  EXPECT_EQ(engine.FirstHook()->Configure, nullptr);
  uint8_t pixels[4] = {};
  TFrameHookPicture picture{{pixels, nullptr, nullptr, nullptr}, {4, 0, 0, 0}};
  ProcessFrameHooks(const_cast<TFrameHookEntry*>(engine.FirstHook()), &picture, AV_PIX_FMT_GRAY8, 2, 2, 0);
  EXPECT_EQ(pixels[0], 0xFF);
}

}  // namespace
