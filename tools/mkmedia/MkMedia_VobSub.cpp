// A VobSub pair as DVD rippers write it: the picture subtitles in an MPEG
// program stream (NAME.sub), and beside it their index (NAME.idx), a text
// of the canvas, the palette and, per stream, the time and the byte
// position of each subtitle in the stream file. The libraries have a
// reader for the pair but no writer: the stream file comes from their
// program stream muxer, the index from reading it back.
#include "MkMedia.h"

#include "MkMediaPrivate.h"
#include "runtime/FFmpegLoader.h"
#include "runtime/MyUtils.h"
#include "runtime/UnicodeProtocol.h"

#include <QFile>

#include <map>
#include <vector>

namespace mkmedia {
namespace {

constexpr char IndexSignature[] = "# VobSub index file, v7 (do not modify this line!)\n";
// The first subtitle stream's number in the program stream (private stream 1).
constexpr int FirstSubpictureId = 0x20;
constexpr int Canvas[] = {720, 576};

// The stream file beside AIndex, as the libraries' reader names it: the last
// three letters ("idx") become "sub" ("IDX": "SUB").
QString StreamFileOf(const QString& AIndex) {
  if (AIndex.size() < 5 || AIndex[AIndex.size() - 4] != '.') Fail("A VobSub index is named NAME.idx, not '" + AIndex + "'");
  return AIndex.chopped(3) + (AIndex.endsWith(QLatin1String("IDX")) ? "SUB" : "sub");
}

struct TCueEntry {
  int64_t Milliseconds;
  int64_t Position;
};

// Each subtitle stream's cues in the written stream file (by its number
// there), read back as the reader will read them.
std::map<int, std::vector<TCueEntry>> ReadCues(const QString& AStreamFile) {
  std::map<int, std::vector<TCueEntry>> cues;
  ReadPackets(AStreamFile, avformat.av_find_input_format("mpeg"), [&](const AVStream* AStream, const AVPacket* APacket) {
    if (AStream->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE && APacket->pts != AV_NOPTS_VALUE && APacket->pos >= 0)
      cues[AStream->id].push_back(
          {avutil.av_rescale_q(APacket->pts, AStream->time_base, AVRational{1, 1000}), APacket->pos});
    return true;
  });
  return cues;
}

QByteArray IndexTime(int64_t AMilliseconds) {
  const int64_t ms = std::max<int64_t>(0, AMilliseconds);
  return QByteArray(FormatStd("%02lld:%02lld:%02lld:%03lld", static_cast<long long>(ms / 3600000),
                              static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                              static_cast<long long>(ms % 1000))
                        .c_str());
}

}  // namespace

void MakeVobSubPair(const QString& AIndex, const TMediaSpec& ASpec) {
  if (ASpec.Video || !ASpec.Audio.empty() || !ASpec.MoreVideo.empty() || ASpec.Subtitles.empty())
    Fail("A VobSub pair holds picture subtitles only");
  const QString streamFile = StreamFileOf(AIndex);
  TMediaSpec streamSpec = ASpec;
  streamSpec.Format = QStringLiteral("vob");
  // The cues at their own times, without the muxer's start-up delay.
  streamSpec.MuxerOptions.emplace_back(QStringLiteral("preload"), QStringLiteral("0"));
  for (TSubtitleSpec& subtitle : streamSpec.Subtitles)
    if (subtitle.Codec.isEmpty()) subtitle.Codec = QStringLiteral("dvdsub");
  // The encoder's header ("size:" and "palette:" lines) starts the index.
  QByteArray header;
  {
    TMuxer muxer(streamFile, streamSpec);
    try {
      std::vector<std::unique_ptr<TStreamEncoder>> encoders;
      for (const TSubtitleSpec& subtitle : streamSpec.Subtitles)
        encoders.push_back(NewSubtitleEncoder(muxer, subtitle, ASpec.Duration, Canvas[0], Canvas[1]));
      muxer.Open();
      EncodeAll(encoders);
      muxer.Finish();
      const AVCodecParameters* first = muxer.Context()->streams[0]->codecpar;
      if (first->codec_id != AV_CODEC_ID_DVD_SUBTITLE) Fail("A VobSub pair holds DVD subtitles (\"dvdsub\")");
      header = QByteArray(reinterpret_cast<const char*>(first->extradata), first->extradata_size);
    } catch (...) {
      muxer.Abort();
      throw;
    }
  }
  QByteArray index = IndexSignature + header;
  if (!index.endsWith('\n')) index += '\n';
  const std::map<int, std::vector<TCueEntry>> cues = ReadCues(streamFile);
  for (size_t i = 0; i < streamSpec.Subtitles.size(); ++i) {
    const QString language = streamSpec.Subtitles[i].Language.isEmpty() ? "en" : streamSpec.Subtitles[i].Language;
    index += "\nid: " + language.toUtf8() + ", index: " + QByteArray::number(static_cast<int>(i)) + "\n";
    const auto stream = cues.find(FirstSubpictureId + static_cast<int>(i));
    if (stream == cues.end()) continue;
    for (const TCueEntry& cue : stream->second)
      index += "timestamp: " + IndexTime(cue.Milliseconds) + ", filepos: " +
               QByteArray(FormatStd("%09llx", static_cast<unsigned long long>(cue.Position)).c_str()) + "\n";
  }
  try {
    WriteAll(AIndex, index);
  } catch (...) {
    QFile::remove(streamFile);
    throw;
  }
}

}  // namespace mkmedia

bool IsVobSubPair(const QString& AFileName, const QString& AFormat) {
  return AFormat == QLatin1String(VobSubFormat) ||
         (AFormat.isEmpty() && AFileName.endsWith(QLatin1String(".idx"), Qt::CaseInsensitive));
}
