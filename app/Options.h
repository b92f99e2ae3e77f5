// The program's settings in option.ini: the five conversion options of
// [Options] (held here, edited by the options dialog, read by Start, the end of
// a run and the output-name rule), and the readers and writers of [OutPath],
// [Skin] and [SnapShot].
//
// Reading rule of every key: a value that is missing, empty or "Error" counts as
// missing; a missing value, and one that the key does not allow, is replaced by
// the key's default, which is written back to the file at once. A file that
// cannot be used (see TIniFile) gives the defaults and one log line per
// operation, and nothing is written to it; a failed write gives one log line
// per operation too. Log lines go to the process's logger at llWarning.
//
// Threads: main thread only. Every operation opens the file anew.
#pragma once

#include <QString>

#include <functional>

enum TAfterDone { adOpenFolder, adPowerOff, adPlaySound, adNothing };
// The thread priorities the options offer, in the order of their values in the file.
enum TPriorityChoice { pcIdle, pcLowest, pcLower, pcNormal };

class TOptions {
public:
  // Fired whenever ShowPreview is set, by Load or by SetShowPreview, on the
  // calling thread; the main window hands the value to its converter.
  using TShowPreviewEvent = std::function<void(TOptions* ASender, bool AValue)>;

  explicit TOptions(QString AFileName = SettingsFileName());

  // $XDG_CONFIG_HOME/BrivanoMOV/option.ini (~/.config when the variable is unset).
  static QString SettingsFileName();
  // ~/Brivano视频软件/输出 and ~/Brivano视频软件/快照.
  static QString DefaultOutPath();
  static QString DefaultSnapShotDir();
  static constexpr int MaxThreadCount = 19;

  const QString& FileName() const { return FFileName; }

  // [Options]: reads the five values with the reading rule. Without a file,
  // writes all five defaults. Fires OnShowPreview.
  void Load();
  // [Options]: writes the five values, Thread_Count as the number of parallel
  // conversions ("1" to "19"). False when a write failed (the text in LastErrMsg).
  bool Save();

  // Files converted at once, 1 to MaxThreadCount.
  int ThreadCount() const;
  void SetThreadCount(int AValue);
  TAfterDone AfterDone() const;
  void SetAfterDone(TAfterDone AValue);
  bool ShowPreview() const;
  void SetShowPreview(bool AValue);
  TPriorityChoice ThreadPriority() const;
  void SetThreadPriority(TPriorityChoice AValue);
  // True: an output file that exists is overwritten; false: the new one is renamed.
  bool OverwriteFile() const;
  void SetOverwriteFile(bool AValue);

  void SetOnShowPreview(TShowPreviewEvent AValue) { FOnShowPreview = std::move(AValue); }

  // [OutPath] OutPath: a present folder is made (with its parents) when missing
  // and returned even when it cannot be made; otherwise the default folder is
  // made, written and returned.
  QString ReadOutPath();
  // Writes AFolder when it names an existing folder; otherwise writes nothing
  // and returns false.
  bool WriteOutPath(const QString& AFolder);

  // [Skin] SetSkin: an index below ASkinCount; anything else (no file, missing,
  // not an integer, out of range) writes "0" and gives 0.
  int ReadSkin(int ASkinCount);
  bool WriteSkin(int AIndex);

  // [SnapShot] Dir: as ReadOutPath, with the default snapshot folder.
  QString ReadSnapShotDir();
  bool WriteSnapShotDir(const QString& AFolder);
  // [SnapShot] Picture: "BMP", "JPG", "GIF" or "PNG"; anything else writes and gives "BMP".
  QString ReadSnapShotPicture();
  bool WriteSnapShotPicture(const QString& APicture);

  const QString& LastErrMsg() const { return FLastErrMsg; }

private:
  enum TOptionIndex { oiThreadCount, oiAfterDone, oiShowPreview, oiThreadPriority, oiOverwriteFile, OptionCount };

  void SetValue(TOptionIndex AIndex, int AValue);
  void ApplyDefaults();
  QString ReadFolder(const char* ASection, const char* AKey, const QString& ADefault);
  bool WriteFolder(const char* ASection, const char* AKey, const QString& AFolder);
  void LogFailure(const char* AWhat);

  QString FFileName;
  int FValues[OptionCount] = {};
  TShowPreviewEvent FOnShowPreview;
  QString FLastErrMsg;
};
