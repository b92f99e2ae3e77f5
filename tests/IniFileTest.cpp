// The settings file class: reads and writes as file contents before and after.
#include "IniFile.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns the marker "<no file>" when the file cannot be opened, so a missing file never compares
// equal to real content, not even empty content.
QByteArray ReadAll(const QString& AFileName) {
  QFile file(AFileName);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
}

struct TReadCase {
  const char* Name;
  QByteArray Content;  // empty: no file
  const char* Section;
  const char* Key;
  QString Expected;  // "<default>" stands for the default
};

void PrintTo(const TReadCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class IniFileReadTest : public testing::TestWithParam<TReadCase> {};

// Each case also checks that reading leaves the file byte for byte as it was, or still absent.
TEST_P(IniFileReadTest, ReadsTheValueOrTheDefault) {
  const TReadCase& c = GetParam();
  TTempDir dir;
  const QString fileName = dir.File("option.ini");
  // Empty Content means no file at all, so these cases never try an existing empty file.
  if (!c.Content.isEmpty()) WriteFile(fileName, c.Content);
  TIniFile ini(fileName);
  EXPECT_EQ(ini.ReadString(c.Section, c.Key, "<default>"), c.Expected);
  EXPECT_EQ(ReadAll(fileName), c.Content.isEmpty() ? QByteArray("<no file>") : c.Content) << "a read writes nothing";
}

// Among these: values are trimmed and then lose only one outer pair of matching quotes; only the
// first [S] section and the first A in it count; lines starting with ; or # are comments; keys
// before any header, broken headers and lines without a key are skipped; a value that is not valid
// UTF-8 reads as missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniFileReadTest,
    testing::Values(
        TReadCase{"NoFile", "", "S", "A", "<default>"},
        TReadCase{"Plain", "[S]\nA=1\n", "S", "A", "1"},
        TReadCase{"NamesIgnoreCase", "[options]\nthread_COUNT=5\n", "Options", "Thread_Count", "5"},
        TReadCase{"Trimmed", "[S]\n  A  =  x y \t\n", "S", "A", "x y"},
        TReadCase{"DoubleQuotes", "[S]\nA= \"  q \" \n", "S", "A", "  q "},
        TReadCase{"SingleQuotes", "[S]\nA='v'\n", "S", "A", "v"},
        TReadCase{"OnlyOnePairOfQuotes", "[S]\nA=\"\"v\"\"\n", "S", "A", "\"v\""},
        TReadCase{"UnmatchedQuote", "[S]\nA=\"v\n", "S", "A", "\"v"},
        TReadCase{"EmptyValue", "[S]\nA=\n", "S", "A", ""},
        TReadCase{"EqualsInValue", "[S]\nA=b=c\n", "S", "A", "b=c"},
        TReadCase{"FirstSectionWins", "[S]\nA=1\n[T]\nB=0\n[S]\nA=2\nB=3\n", "S", "B", "<default>"},
        TReadCase{"FirstKeyWins", "[S]\nA=1\nA=2\n", "S", "A", "1"},
        TReadCase{"CrLf", "[S]\r\nA=1\r\n", "S", "A", "1"},
        TReadCase{"ByteOrderMark", "\xEF\xBB\xBF[S]\nA=1\n", "S", "A", "1"},
        TReadCase{"InvalidUtf8IsMissing", "[S]\nA=ab\xFF\xFE\n", "S", "A", "<default>"},
        TReadCase{"Utf8Value", "[OutPath]\nOutPath=/home/用户/输出\n", "OutPath", "OutPath", "/home/用户/输出"},
        TReadCase{"CommentIsNoKey", "[S]\n;A=1\n#A=2\nA=3\n", "S", "A", "3"},
        TReadCase{"KeyBeforeAnySection", "A=1\n[S]\n", "S", "A", "<default>"},
        TReadCase{"OtherSection", "[SS]\nA=1\n", "S", "A", "<default>"},
        TReadCase{"BrokenHeader", "[S\nA=1\n", "S", "A", "<default>"},
        TReadCase{"JunkAround", "garbage\n[S]\nno equals sign\n=x\nA=4\n", "S", "A", "4"},
        TReadCase{"LastLineWithoutBreak", "[S]\nA=5", "S", "A", "5"}),
    [](const testing::TestParamInfo<TReadCase>& AInfo) { return std::string(AInfo.param.Name); });

// Before empty means no file; After is the exact bytes the file must hold once the write is done.
struct TWriteCase {
  const char* Name;
  QByteArray Before;  // empty: no file
  const char* Section;
  const char* Key;
  const char* Value;
  QByteArray After;
};

void PrintTo(const TWriteCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class IniFileWriteTest : public testing::TestWithParam<TWriteCase> {};

// A write must change or add only its key's line and then read back as the value written.
TEST_P(IniFileWriteTest, ChangesOnlyItsLine) {
  const TWriteCase& c = GetParam();
  TTempDir dir;
  // The nested path lets the case without a file show that a write makes the missing folders too.
  const QString fileName = dir.File("made/by/write/option.ini");
  if (!c.Before.isEmpty()) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(fileName).absolutePath()));
    WriteFile(fileName, c.Before);
  }
  TIniFile ini(fileName);
  ASSERT_TRUE(ini.WriteString(c.Section, c.Key, QString::fromUtf8(c.Value))) << ini.LastErrMsg();
  EXPECT_EQ(ReadAll(fileName), c.After);
  EXPECT_EQ(ini.ReadString(c.Section, c.Key, "<default>"), QString::fromUtf8(c.Value)) << "reads back as written";
}

// New keys go right after the section's last key line, ahead of comments or blank lines before the
// next header, or right after the header when the section has no keys; line breaks follow the
// file's own; only the first duplicate is replaced; the key takes the caller's spelling; values
// are quoted when they have blanks at the ends or are already wrapped in quotes, but a quote
// inside stays bare.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniFileWriteTest,
    testing::Values(
        TWriteCase{"NoFileMakesFileAndFolders", "", "S", "K", "v", "[S]\nK=v\n"},
        TWriteCase{"Replace", "[S]\nK=old\n", "S", "K", "v", "[S]\nK=v\n"},
        TWriteCase{"ReplaceKeepsOtherLines", "; note\n[S]\r\nX = 1\r\nk = old\r\njunk line\r\n", "S", "K", "v",
                   "; note\n[S]\r\nX = 1\r\nK=v\r\njunk line\r\n"},
        TWriteCase{"NamesIgnoreCase", "[s]\nk=1\n", "S", "K", "v", "[s]\nK=v\n"},
        TWriteCase{"FirstOfDuplicates", "[S]\nK=1\nK=2\n[S]\nK=3\n", "S", "K", "v", "[S]\nK=v\nK=2\n[S]\nK=3\n"},
        TWriteCase{"NewKeyAfterSectionsLastKey", "[S]\nA=1\n; about T\n\n[T]\nB=2\n", "S", "K", "v",
                   "[S]\nA=1\nK=v\n; about T\n\n[T]\nB=2\n"},
        TWriteCase{"NewKeyInEmptySection", "[S]\n[T]\nB=2\n", "S", "K", "v", "[S]\nK=v\n[T]\nB=2\n"},
        TWriteCase{"NewKeyAfterLineWithoutBreak", "[S]\nA=1", "S", "K", "v", "[S]\nA=1\nK=v\n"},
        TWriteCase{"NewKeyInHeaderOnlyFile", "[S]", "S", "K", "v", "[S]\nK=v\n"},
        TWriteCase{"NewSectionAtEnd", "[T]\nB=2", "S", "K", "v", "[T]\nB=2\n[S]\nK=v\n"},
        TWriteCase{"NewSectionCrLf", "[T]\r\nB=2\r\n", "S", "K", "v", "[T]\r\nB=2\r\n[S]\r\nK=v\r\n"},
        TWriteCase{"ByteOrderMarkKept", "\xEF\xBB\xBF[S]\nK=1\n", "S", "K", "v", "\xEF\xBB\xBF[S]\nK=v\n"},
        TWriteCase{"InvalidUtf8Replaced", "[S]\nK=\xFF\n", "S", "K", "v", "[S]\nK=v\n"},
        TWriteCase{"CommentedKeyIsNotReplaced", "[S]\n;K=1\n", "S", "K", "v", "[S]\nK=v\n;K=1\n"},
        TWriteCase{"Utf8Value", "[OutPath]\nOutPath=Error\n", "OutPath", "OutPath", "/home/用户/输出",
                   "[OutPath]\nOutPath=/home/用户/输出\n"},
        TWriteCase{"BlanksAtTheEndsQuoted", "", "S", "K", " /home/a b ", "[S]\nK=\" /home/a b \"\n"},
        TWriteCase{"QuotesAroundQuoted", "", "S", "K", "'x'", "[S]\nK=\"'x'\"\n"},
        TWriteCase{"QuoteInsideKept", "", "S", "K", "a\"b", "[S]\nK=a\"b\n"},
        TWriteCase{"EmptyValue", "[S]\nK=1\n", "S", "K", "", "[S]\nK=\n"}),
    [](const testing::TestParamInfo<TWriteCase>& AInfo) { return std::string(AInfo.param.Name); });

// Writes that would change the file in ways the caller did not ask for are refused.
TEST(IniFileTest, RefusesLineBreaksAndBadNames) {
  TTempDir dir;
  const QString fileName = dir.File("option.ini");
  const QByteArray before = "[S]\nK=1\n";
  WriteFile(fileName, before);
  TIniFile ini(fileName);
  // A line break in a value could inject new lines such as another section, and a section or key
  // with a line break, =, ], a leading ; or no text would not read back as the same name.
  const struct {
    const char* Section;
    const char* Key;
    const char* Value;
  } cases[] = {{"S", "K", "a\n[Options]\nAfter_Done=1"}, {"S", "K", "a\rb"}, {"S\n", "K", "v"},
               {"S", "K=x", "v"},  {"S]", "K", "v"},        {"S", "", "v"},      {"S", ";K", "v"}};
  for (const auto& c : cases) {
    EXPECT_FALSE(ini.WriteString(c.Section, c.Key, c.Value)) << c.Section << " " << c.Key << " " << c.Value;
    EXPECT_FALSE(ini.LastErrMsg().isEmpty());
  }
  // Every refusal leaves the file exactly as it was.
  EXPECT_EQ(ReadAll(fileName), before);
}

// Every read goes to the file: an edit by hand counts at once.
TEST(IniFileTest, ReadsTheFileEveryTime) {
  TTempDir dir;
  const QString fileName = dir.File("option.ini");
  TIniFile ini(fileName);
  // The state reflects the file at construction: nothing exists yet, so it is missing.
  EXPECT_EQ(ini.State(), isMissing);
  ASSERT_TRUE(ini.WriteString("S", "K", "1"));
  EXPECT_EQ(ini.State(), isUsable);
  EXPECT_EQ(ini.ReadString("S", "K", ""), "1");
  // An edit made behind the object's back shows at the next read, so nothing is cached between
  // reads.
  WriteFile(fileName, "[S]\nK=2\n");
  EXPECT_EQ(ini.ReadString("S", "K", ""), "2");
}

// A file that cannot be used reads as the defaults and is never written.
TEST(IniFileTest, UnusableFileGivesDefaults) {
  TTempDir dir;
  const QString folder = dir.File("folder.ini");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString big = dir.File("big.ini");
  // The header and key take 8 bytes, so the file is MaxFileSize + 8 bytes long and unusable even
  // though its key is on the second line.
  WriteFile(big, "[S]\nK=1\n" + QByteArray(TIniFile::MaxFileSize, ' '));
  const QString notFolder = dir.File("plain");
  WriteFile(notFolder, "x");

  for (const QString& fileName : {folder, big}) {
    TIniFile ini(fileName);
    EXPECT_EQ(ini.State(), isUnusable) << fileName;
    EXPECT_EQ(ini.ReadString("S", "K", "dflt"), "dflt");
    EXPECT_FALSE(ini.WriteString("S", "K", "2"));
    EXPECT_FALSE(ini.LastErrMsg().isEmpty());
  }
  EXPECT_TRUE(QFileInfo(folder).isDir());
  // Neither unusable file was touched: the folder stays a folder and the big file keeps its size.
  EXPECT_EQ(QFileInfo(big).size(), TIniFile::MaxFileSize + 8);

  // Its folder cannot be made: a file stands where it would be.
  TIniFile inside(notFolder + "/option.ini");
  // Nothing exists at the path, so the state is missing rather than unusable, yet the write fails
  // because the folder would have to be made where a file stands.
  EXPECT_EQ(inside.State(), isMissing);
  EXPECT_FALSE(inside.WriteString("S", "K", "2"));
  EXPECT_EQ(ReadAll(notFolder), "x");
}

// Only a regular file is read or written: a pipe (which would wait for a
// writer), a device, or a link to one of them is unusable, and no call waits.
TEST(IniFileTest, OnlyARegularFileIsUsed) {
  TTempDir dir;
  const QString fifo = dir.File("fifo.ini");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString linkToFifo = dir.File("link-to-fifo.ini");
  ASSERT_TRUE(QFile::link(fifo, linkToFifo));
  const QString linkToDevice = dir.File("link-to-device.ini");
  ASSERT_TRUE(QFile::link("/dev/zero", linkToDevice));
  const QString regular = dir.File("regular.ini");
  WriteFile(regular, "[S]\nK=1\n");
  const QString linkToRegular = dir.File("link-to-regular.ini");
  ASSERT_TRUE(QFile::link(regular, linkToRegular));
  // Links are followed: a link to a regular file is usable, while links to a pipe or a device are
  // unusable like the pipe and device themselves.
  const struct {
    QString File;
    TIniFileState State;
  } cases[] = {
      {fifo, isUnusable},          {linkToFifo, isUnusable},       {linkToDevice, isUnusable},
      {"/dev/null", isUnusable},   {linkToRegular, isUsable},
  };
  for (const auto& c : cases) {
    // Adds the file name to every failure reported inside this iteration.
    SCOPED_TRACE(c.File.toStdString());
    TIniFile ini(c.File);
    EXPECT_EQ(ini.State(), c.State);
    EXPECT_EQ(ini.ReadString("S", "K", "dflt"), c.State == isUsable ? "1" : "dflt");
    if (c.State == isUnusable) {
      // The message names the path as given, not the target of a link.
      EXPECT_EQ(ini.LastErrMsg(), c.File + " is not a regular file");
      EXPECT_FALSE(ini.WriteString("S", "K", "2"));
    }
  }
  // The checks leave the pipe a pipe and both links pointing where they did.
  EXPECT_EQ(QFileInfo(fifo).isFile(), false);
  EXPECT_EQ(QFileInfo(linkToFifo).symLinkTarget(), fifo);
  EXPECT_EQ(QFileInfo(linkToDevice).symLinkTarget(), "/dev/zero");
}

// A write never makes a usable file unusable: one that would grow past the
// limit is refused and the file stays as it was; one that keeps within goes.
TEST(IniFileTest, WritesStayWithinTheSizeLimit) {
  TTempDir dir;
  const QString fileName = dir.File("option.ini");
  const QByteArray head = "[S]\nK=12345\n;";
  // The head is 13 bytes, so content is MaxFileSize - 9 bytes and a write may grow the file by at
  // most 9 bytes.
  const QByteArray content = head + QByteArray(TIniFile::MaxFileSize - head.size() - 10, 'c') + '\n';
  WriteFile(fileName, content);
  TIniFile ini(fileName);
  ASSERT_EQ(ini.State(), isUsable);
  EXPECT_FALSE(ini.WriteString("S", "Other", "a value that does not fit"));
  EXPECT_EQ(ini.LastErrMsg(), QStringLiteral("%1 would be larger than %2 bytes").arg(fileName).arg(TIniFile::MaxFileSize));
  // Replacing 5 digits with 15 grows the file by 10 bytes, one past the limit, so this write is
  // refused.
  EXPECT_FALSE(ini.WriteString("S", "K", "123456789012345"));
  EXPECT_EQ(ReadAll(fileName), content);
  EXPECT_EQ(ini.State(), isUsable);

  // Up to the limit itself.
  EXPECT_TRUE(ini.WriteString("S", "K", "12345678901234"));
  EXPECT_EQ(QFileInfo(fileName).size(), TIniFile::MaxFileSize);
  EXPECT_EQ(ini.ReadString("S", "K", ""), "12345678901234");
  // Shrinking back to a short value works from a file at the limit.
  EXPECT_TRUE(ini.WriteString("S", "K", "1"));
  EXPECT_EQ(ini.State(), isUsable);
}

// Permissions do not bind the super-user, so these cases need another user.
TEST(IniFileTest, UnreadableAndUnwritableFile) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TTempDir dir;
  const QString fileName = dir.File("option.ini");
  WriteFile(fileName, "[S]\nK=1\n");

  // Owner read only: reads still work, but the write is refused and the file is unchanged.
  QFile::setPermissions(fileName, QFile::ReadOwner);
  TIniFile readOnly(fileName);
  EXPECT_EQ(readOnly.ReadString("S", "K", ""), "1");
  EXPECT_FALSE(readOnly.WriteString("S", "K", "2"));
  EXPECT_EQ(ReadAll(fileName), "[S]\nK=1\n");

  // With no permissions at all, the file is unusable from the moment it is opened.
  QFile::setPermissions(fileName, QFile::Permissions());
  TIniFile unreadable(fileName);
  EXPECT_EQ(unreadable.State(), isUnusable);
  EXPECT_EQ(unreadable.ReadString("S", "K", "dflt"), "dflt");
  EXPECT_FALSE(unreadable.WriteString("S", "K", "2"));
  // Read permission is restored so ReadAll can confirm that the contents were never touched.
  QFile::setPermissions(fileName, QFile::ReadOwner | QFile::WriteOwner);
  EXPECT_EQ(ReadAll(fileName), "[S]\nK=1\n");
}

}  // namespace
