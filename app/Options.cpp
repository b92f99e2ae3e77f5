/*
 * Keeps the five [Options] values as plain integers in FValues, indexed by TOptionIndex, with
 * OptionRules giving each key's default and allowed range. Load fills FValues from option.ini and
 * Save writes it back; the typed getters and setters convert between the integers and the enums or
 * bools, and the setters clamp. The folder, skin and picture readers and writers do not cache
 * anything: each call opens a fresh TIniFile. Every failure stores a message in FLastErrMsg, and
 * file failures also log it through LogFailure. Until Load runs, the getters give the defaults set
 * by the constructor.
 */
#include "Options.h"

#include "IniFile.h"

#include "runtime/FFmpegLogger.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace {

const QString OptionsSection = QStringLiteral("Options");
// Doubles as the default of every read, so an absent key and a key that holds this text both count
// as missing in IsMissing.
const QString MissingText = QStringLiteral("Error");

// A key of [Options]: its default text and the values it allows, the decimal
// texts of Low to High (no sign, no leading zero, no blanks).
struct TOptionRule {
  const char* Key;
  int Default;
  int Low;
  int High;
};

// In the order of the keys in the file, which is also the order of writing.
constexpr TOptionRule OptionRules[] = {
    {"Thread_Count", 0, 0, TOptions::MaxThreadCount},  // "0" stands for one, like "1"
    {"After_Done", adOpenFolder, adOpenFolder, adNothing},
    {"Show_Preview", 0, 0, 1},
    {"Thread_Priority", pcNormal, pcIdle, pcNormal},
    {"Overwrite_File", 1, 0, 1},  // "1": rename the new file
};

const QStringList PictureTypes = {QStringLiteral("BMP"), QStringLiteral("JPG"), QStringLiteral("GIF"),
                                  QStringLiteral("PNG")};

bool IsMissing(const QString& AValue) { return AValue.isEmpty() || AValue == MissingText; }

// The value of an allowed text; nothing for any other text.
std::optional<int> AllowedValue(const TOptionRule& ARule, const QString& AText) {
  bool ok = false;
  const int value = AText.toInt(&ok);
  // The round trip through QString::number refuses texts that parse but are not written the plain
  // way: "07" and "+7" both parse to 7 but differ from "7". A range failure such as "25" for
  // Thread_Count (High 19) is refused too.
  if (!ok || value < ARule.Low || value > ARule.High || QString::number(value) != AText) return std::nullopt;
  return value;
}

}  // namespace

TOptions::TOptions(QString AFileName) : FFileName(std::move(AFileName)) { ApplyDefaults(); }

QString TOptions::SettingsFileName() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/BrivanoMOV/option.ini");
}

QString TOptions::DefaultOutPath() { return QDir::homePath() + QStringLiteral("/Brivano视频软件/输出"); }

QString TOptions::DefaultSnapShotDir() { return QDir::homePath() + QStringLiteral("/Brivano视频软件/快照"); }

void TOptions::ApplyDefaults() {
  // The constructor and each Load start from here, so a value the file does not supply is always
  // its key's default.
  for (int i = 0; i < OptionCount; ++i) FValues[i] = OptionRules[i].Default;
}

void TOptions::LogFailure(const char* AWhat) {
  // Produces, for example, "Settings not written: <the INI file's message>".
  LoggerInstance().Log(nullptr, llWarning, QStringLiteral("Settings %1: %2").arg(QLatin1String(AWhat), FLastErrMsg));
}

void TOptions::Load() {
  // The order in which an existing file's keys are checked (and missing ones added).
  constexpr TOptionIndex LoadOrder[] = {oiThreadCount, oiAfterDone, oiThreadPriority, oiOverwriteFile, oiShowPreview};
  // Both arrays must name every TOptionIndex exactly once, or the loops below would miss or
  // overrun a key.
  static_assert(std::size(OptionRules) == OptionCount && std::size(LoadOrder) == OptionCount);
  TIniFile ini(FFileName);
  // Resetting here keeps a value from an earlier Load from surviving a key that is now missing or
  // refused.
  ApplyDefaults();
  bool failed = false;
  switch (ini.State()) {
    // An unusable file is never written; FValues keeps the defaults.
    case isUnusable:
      FLastErrMsg = ini.LastErrMsg();
      LogFailure("not read, the defaults are used");
      break;
    // FValues already holds the defaults, so only the file needs filling, in OptionRules order.
    case isMissing:
      for (const TOptionRule& rule : OptionRules)
        failed |= !ini.WriteString(OptionsSection, rule.Key, QString::number(rule.Default));
      break;
    case isUsable:
      for (TOptionIndex i : LoadOrder) {
        const TOptionRule& rule = OptionRules[i];
        const QString text = ini.ReadString(OptionsSection, rule.Key, MissingText);
        // Example: Show_Preview holding "Error", "" or "2" gives nothing here, so FValues keeps 0
        // and "0" is written back.
        const std::optional<int> value = IsMissing(text) ? std::nullopt : AllowedValue(rule, text);
        if (value) {
          FValues[i] = *value;
        } else {
          failed |= !ini.WriteString(OptionsSection, rule.Key, QString::number(rule.Default));
        }
      }
      break;
  }
  // All failed writes of one Load give a single log line; FLastErrMsg holds the file's message
  // after the last write.
  if (failed) {
    FLastErrMsg = ini.LastErrMsg();
    LogFailure("not written");
  }
  // Fired even when the value did not change, so the listener always matches what was loaded.
  if (FOnShowPreview) FOnShowPreview(this, ShowPreview());
}

bool TOptions::Save() {
  TIniFile ini(FFileName);
  for (int i = 0; i < OptionCount; ++i) {
    // A stored 0 for Thread_Count is written as "1", because ThreadCount raises it to at least
    // one.
    const int value = i == oiThreadCount ? ThreadCount() : FValues[i];
    if (!ini.WriteString(OptionsSection, OptionRules[i].Key, QString::number(value))) {
      FLastErrMsg = ini.LastErrMsg();
      LogFailure("not written");
      // Stops at the first failed write, so the keys after it are left as they were in the file.
      return false;
    }
  }
  return true;
}

void TOptions::SetValue(TOptionIndex AIndex, int AValue) {
  // Out-of-range input is pulled into the key's range instead of refused: SetThreadCount(40)
  // stores 19.
  FValues[AIndex] = std::clamp(AValue, OptionRules[AIndex].Low, OptionRules[AIndex].High);
}

// A file value of "0" therefore reads as one thread, the same as "1".
int TOptions::ThreadCount() const { return std::max(1, FValues[oiThreadCount]); }
void TOptions::SetThreadCount(int AValue) { SetValue(oiThreadCount, std::max(1, AValue)); }
TAfterDone TOptions::AfterDone() const { return static_cast<TAfterDone>(FValues[oiAfterDone]); }
void TOptions::SetAfterDone(TAfterDone AValue) { SetValue(oiAfterDone, AValue); }
bool TOptions::ShowPreview() const { return FValues[oiShowPreview] != 0; }
TPriorityChoice TOptions::ThreadPriority() const { return static_cast<TPriorityChoice>(FValues[oiThreadPriority]); }
void TOptions::SetThreadPriority(TPriorityChoice AValue) { SetValue(oiThreadPriority, AValue); }
// The stored value is inverted: 0 means overwrite and 1 means rename, so the default of 1 renames.
bool TOptions::OverwriteFile() const { return FValues[oiOverwriteFile] == 0; }
void TOptions::SetOverwriteFile(bool AValue) { SetValue(oiOverwriteFile, AValue ? 0 : 1); }

void TOptions::SetShowPreview(bool AValue) {
  SetValue(oiShowPreview, AValue ? 1 : 0);
  // The listener gets AValue directly, since the clamp cannot change a 0 or a 1.
  if (FOnShowPreview) FOnShowPreview(this, AValue);
}

// A present folder is returned as it stands. A missing file or key falls through to the default,
// which is made and then written. An unusable file gets the default without a write.
QString TOptions::ReadFolder(const char* ASection, const char* AKey, const QString& ADefault) {
  TIniFile ini(FFileName);
  const TIniFileState state = ini.State();
  if (state == isUsable) {
    const QString folder = ini.ReadString(ASection, AKey, MissingText);
    if (!IsMissing(folder)) {
      // The result of mkpath is not checked, so the stored folder is returned even when it cannot
      // be made.
      QDir().mkpath(folder);
      return folder;
    }
  }
  QDir().mkpath(ADefault);
  if (state == isUnusable) {
    FLastErrMsg = ini.LastErrMsg();
    LogFailure("not read, the default folder is used");
  } else if (!ini.WriteString(ASection, AKey, ADefault)) {
    FLastErrMsg = ini.LastErrMsg();
    LogFailure("not written");
  }
  return ADefault;
}

bool TOptions::WriteFolder(const char* ASection, const char* AKey, const QString& AFolder) {
  // Only a folder that exists right now is stored; FLastErrMsg explains the refusal, and nothing
  // is logged.
  if (!QFileInfo(AFolder).isDir()) {
    FLastErrMsg = QStringLiteral("%1 is not a folder").arg(AFolder);
    return false;
  }
  TIniFile ini(FFileName);
  if (ini.WriteString(ASection, AKey, AFolder)) return true;
  FLastErrMsg = ini.LastErrMsg();
  LogFailure("not written");
  return false;
}

QString TOptions::ReadOutPath() { return ReadFolder("OutPath", "OutPath", DefaultOutPath()); }
bool TOptions::WriteOutPath(const QString& AFolder) { return WriteFolder("OutPath", "OutPath", AFolder); }
QString TOptions::ReadSnapShotDir() { return ReadFolder("SnapShot", "Dir", DefaultSnapShotDir()); }
bool TOptions::WriteSnapShotDir(const QString& AFolder) { return WriteFolder("SnapShot", "Dir", AFolder); }

int TOptions::ReadSkin(int ASkinCount) {
  TIniFile ini(FFileName);
  const TIniFileState state = ini.State();
  if (state == isUnusable) {
    FLastErrMsg = ini.LastErrMsg();
    LogFailure("not read, skin 0 is used");
    return 0;
  }
  if (state == isUsable) {
    bool ok = false;
    // Example: with ASkinCount 3, a stored "3" or "x" is refused, and "0" is written back below.
    const int index = ini.ReadString("Skin", "SetSkin", MissingText).toInt(&ok);
    if (ok && index >= 0 && index < ASkinCount) return index;
  }
  // WriteSkin logs its own failure; the result is 0 either way.
  WriteSkin(0);
  return 0;
}

bool TOptions::WriteSkin(int AIndex) {
  TIniFile ini(FFileName);
  if (ini.WriteString("Skin", "SetSkin", QString::number(AIndex))) return true;
  FLastErrMsg = ini.LastErrMsg();
  LogFailure("not written");
  return false;
}

QString TOptions::ReadSnapShotPicture() {
  TIniFile ini(FFileName);
  const TIniFileState state = ini.State();
  if (state == isUnusable) {
    FLastErrMsg = ini.LastErrMsg();
    LogFailure("not read, BMP is used");
    return PictureTypes.front();
  }
  if (state == isUsable) {
    const QString picture = ini.ReadString("SnapShot", "Picture", MissingText);
    // The comparison is case-sensitive, so "png" is refused and replaced by "BMP".
    if (PictureTypes.contains(picture)) return picture;
  }
  WriteSnapShotPicture(PictureTypes.front());
  return PictureTypes.front();
}

bool TOptions::WriteSnapShotPicture(const QString& APicture) {
  if (!PictureTypes.contains(APicture)) {
    FLastErrMsg = QStringLiteral("%1 is not a picture type").arg(APicture);
    return false;
  }
  TIniFile ini(FFileName);
  if (ini.WriteString("SnapShot", "Picture", APicture)) return true;
  FLastErrMsg = ini.LastErrMsg();
  LogFailure("not written");
  return false;
}
