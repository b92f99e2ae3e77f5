// An engine whose libraries were never loaded refuses what needs them with
// the loader's text, and still runs, stops and ends.
// Its own program: the libraries are process-wide, and here they must stay unloaded.
#include "engine/FFmpeg.h"
#include "TestEngine.h"
#include "TestSupport.h"

namespace {

TEST(FFmpegWithoutLibraries, OptionsThatNeedTheLibrariesRaise) {
  TTestFFmpeg engine;  // PrepareTask does nothing without them
  for (const auto& [name, value] : std::initializer_list<std::pair<const char*, const char*>>{
           {"b", "1000"}, {"r", "25"}, {"s", "vga"}, {"t", "10"}, {"vpre", "default"}, {"crf", "20"}}) {
    try {
      engine.SetOption(name, value);
      ADD_FAILURE() << name << " did not raise";
    } catch (const FFmpegException& e) {
      EXPECT_EQ(e.Message(), "LibAVCodec not loaded.") << name;
    }
  }
  EXPECT_THROW(engine.OptFrameSize("vga"), FFmpegException);
  engine.OptAspect("16:9");  // needs nothing of them
  EXPECT_FLOAT_EQ(engine.Settings().Fframe_aspect_ratio, 16.0f / 9);
}

TEST(FFmpegWithoutLibraries, RunEndsWithItsReport) {
  TTestFFmpeg engine;
  int reports = 0;
  engine.SetOnTerminate([&](TCustomFFmpeg*) { ++reports; });
  EXPECT_FALSE(engine.StartConvert(false, tpNormal));
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(engine.FatalMessage(), "At least one output file must be specified");
}

}  // namespace
