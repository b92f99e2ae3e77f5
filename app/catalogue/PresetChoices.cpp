/*
 * Fills the six preset boxes of a format from its preset choice entry and turns the boxes' texts
 * back into Video_ fields. PresetBoxFills resolves each box's list by name and, from the
 * resolution list, decides whether the video boxes are enabled. ApplyPresetText maps one text
 * through fixed captions and the rate parsers below, ApplyPresetTexts runs it over all six, and
 * PresetFieldText and PresetBoxColumn show a field as its job row column.
 */
#include "PresetChoices.h"

#include "FormatCatalogue.h"

#include <climits>
#include <cmath>

namespace {

QString Text(std::string_view AText) { return QString::fromUtf8(AText.data(), static_cast<qsizetype>(AText.size())); }

QString NotAnInteger(const QString& AText) { return QStringLiteral("'%1' is not a valid integer value").arg(AText); }
QString NotAFloat(const QString& AText) { return QStringLiteral("'%1' is not a valid floating point value").arg(AText); }

// The characters before "kbps", trimmed (all of them are dropped when there is none).
QString BeforeKbps(const QString& AText) {
  const qsizetype pos = AText.indexOf(u"kbps");
  return (pos < 0 ? QString() : AText.left(pos)).trimmed();
}

// The product is taken in 64 bits, where any int times 1000 fits, and is then checked against the
// int range: 2147483 gives 2147483000, while 2147484 gives 2147484000, which is above INT_MAX and
// is refused without writing AResult.
bool Times1000(qint64 AValue, int& AResult) {
  const qint64 value = AValue * 1000;
  if (value < INT_MIN || value > INT_MAX) return false;
  AResult = static_cast<int>(value);
  return true;
}

// "6000 kbps" gives the number "6000" and the rate 6000000. A text without "kbps" leaves an empty
// number, which toInt refuses. ARate is written only on success.
bool VideoRate(const QString& AText, int& ARate, QString& AError) {
  const QString number = BeforeKbps(AText);
  bool ok = false;
  const int value = number.toInt(&ok);
  if (!ok || !Times1000(value, ARate)) {
    AError = NotAnInteger(number);
    return false;
  }
  return true;
}

// With a full stop, the decimal number x 1000 as text of 15 significant digits
// read back as an integer ("4.75" -> "4750"; "4.7505" -> "4750.5", refused).
bool AudioRate(const QString& AText, int& ARate, QString& AError) {
  const QString number = BeforeKbps(AText);
  // Without a full stop the whole text goes to the integer rule, and VideoRate finds the number
  // before "kbps" again by itself.
  if (!number.contains(u'.')) return VideoRate(AText, ARate, AError);
  bool ok = false;
  const double value = number.toDouble(&ok);
  if (!ok || !std::isfinite(value)) {
    AError = NotAFloat(number);
    return false;
  }
  // Printing with 15 significant digits drops a product's tiny binary rounding error, so a product
  // that lies that close to a whole number reads back as that number.
  const QString product = QString::number(value * 1000, 'g', 15);
  // toInt refuses a fraction, a text in exponent form and a value beyond the int range; the error
  // then quotes the product, not the typed text.
  const int rate = product.toInt(&ok);
  if (!ok) {
    AError = NotAnInteger(product);
    return false;
  }
  ARate = rate;
  return true;
}

}  // namespace

QString PresetBoxLabel(TPresetBox ABox) {
  switch (ABox) {
    case pbResolution: return QStringLiteral("视频分辨率：");
    case pbVideoBitrate: return QStringLiteral("视频比特率：");
    case pbFrameRate: return QStringLiteral("视频帧率：");
    case pbAudioBitrate: return QStringLiteral("音频比特率：");
    case pbSampleRate: return QStringLiteral("音频采样率：");
    case pbAspectMode: return QStringLiteral("视频缩放：");
  }
  return {};
}

std::vector<TPresetBoxFill> PresetBoxFills(const TPresetChoice& AEntry, std::span<const TChoiceList> ALists,
                                           std::string_view ANoVideoList) {
  std::vector<TPresetBoxFill> boxes;
  // A format without video is recognised only by the name of its resolution list: "RS3" in the
  // main catalogue, "R3" in the editor's.
  const bool noVideo = AEntry.Boxes[pbResolution].List == ANoVideoList;
  for (int i = 0; i < PresetBoxCount; ++i) {
    const TPresetBox box = static_cast<TPresetBox>(i);
    const TChoiceList* list = FindChoiceList(ALists, AEntry.Boxes[i].List);
    // One missing list empties the whole result, not just that box.
    if (!list) return {};
    QStringList items;
    for (std::string_view item : list->Items) items.append(Text(item));
    const bool audioBox = box == pbAudioBitrate || box == pbSampleRate;
    // Only the two audio boxes stay enabled when the format has no video.
    boxes.push_back({box, PresetBoxLabel(box), items, AEntry.Boxes[i].Default, audioBox || !noVideo});
  }
  return boxes;
}

std::vector<TPresetBoxFill> PresetBoxFills(int AKey) {
  const TPresetChoice* entry = FindPresetChoice(AKey);
  return entry ? PresetBoxFills(*entry, ChoiceLists(), "RS3") : std::vector<TPresetBoxFill>{};
}

std::vector<TPresetBoxFill> FillPresetBoxes(TVideoGroup& AGroup, int ACategory, int AFormatIndex) {
  // -1 stands for a position without a format; it is still written to All_Trant_Number, and it
  // gets no boxes.
  const int key = FormatKey(ACategory, AFormatIndex).value_or(-1);
  AGroup.All_Trant_Number = key;
  AGroup.Video_DisableVideo = false;
  return PresetBoxFills(key);
}

bool ApplyPresetText(TVideoGroup& AGroup, TPresetBox ABox, const QString& AText, TBoxTextUse AUse, QString& AError) {
  switch (ABox) {
    case pbResolution:
      AGroup.Video_FrameSize = AText == u"保持原分辨率" || AText == u"该格式无视频" ? QString() : AText;
      return true;
    case pbVideoBitrate:
      if (AText == u"无视频") {
        AGroup.Video_VideoBitrate = -1000;
        return true;
      }
      return VideoRate(AText, AGroup.Video_VideoBitrate, AError);
    case pbFrameRate:
      AGroup.Video_FrameRate = AText == u"保持原帧速率" || AText == u"无视频" ? QString() : AText;
      return true;
    case pbAudioBitrate:
      if (AText == u"自动音频比特率") {
        AGroup.Video_AudioBitrate = -1000;
        return true;
      }
      return AudioRate(AText, AGroup.Video_AudioBitrate, AError);
    case pbSampleRate:
      if (AText == u"自动音频采样率")
        AGroup.Video_AudioSampleRate = AUse == buConfirm ? QStringLiteral("AUTO") : QString();
      else
        AGroup.Video_AudioSampleRate = AText;
      return true;
    case pbAspectMode:
      if (AText == u"保持原视频模式" || AText == u"无视频")
        AGroup.Video_FrameAspectRatio.clear();
      else if (AText == u"普通视频4:3模式")
        AGroup.Video_FrameAspectRatio = QStringLiteral("4:3");
      else if (AText == u"宽屏视频16:9模式")
        AGroup.Video_FrameAspectRatio = QStringLiteral("16:9");
      else if (AText == u"宽屏视频37:20模式")
        AGroup.Video_FrameAspectRatio = QStringLiteral("37:20");
      else if (AText == u"宽屏视频47:20模式")
        AGroup.Video_FrameAspectRatio = QStringLiteral("47:20");
      return true;
  }
  // Reached only for a value outside the six boxes, which changes nothing and counts as success.
  return true;
}

bool ApplyPresetTexts(TVideoGroup& AGroup, const TPresetTexts& ATexts, QString& AError) {
  // This always uses the confirmation rule, so here the automatic sample rate becomes "AUTO".
  for (TPresetBox box : {pbResolution, pbFrameRate, pbVideoBitrate, pbSampleRate, pbAudioBitrate, pbAspectMode})
    if (!ApplyPresetText(AGroup, box, ATexts[box], buConfirm, AError)) return false;
  return true;
}

TPresetTexts DefaultPresetTexts(const std::vector<TPresetBoxFill>& ABoxes) {
  TPresetTexts texts;
  for (const TPresetBoxFill& box : ABoxes)
    if (box.Default >= 0 && box.Default < box.Items.size()) texts[box.Box] = box.Items[box.Default];
  return texts;
}

QString PresetFieldText(const TVideoGroup& AGroup, TPresetBox ABox) {
  switch (ABox) {
    case pbResolution: return AGroup.Video_FrameSize;
    // Bit rates print in decimal, so the automatic or no-video value -1000 shows as "-1000".
    case pbVideoBitrate: return QString::number(AGroup.Video_VideoBitrate);
    case pbFrameRate: return AGroup.Video_FrameRate;
    case pbAudioBitrate: return QString::number(AGroup.Video_AudioBitrate);
    case pbSampleRate: return AGroup.Video_AudioSampleRate;
    case pbAspectMode: return AGroup.Video_FrameAspectRatio;
  }
  return {};
}

int PresetBoxColumn(TPresetBox ABox) {
  switch (ABox) {
    // Columns 16 to 21 are the FrameSize to AspectRatio members of TParamColumns, in box order.
    case pbResolution: return 16;
    case pbVideoBitrate: return 17;
    case pbFrameRate: return 18;
    case pbAudioBitrate: return 19;
    case pbSampleRate: return 20;
    case pbAspectMode: return 21;
  }
  return -1;
}
