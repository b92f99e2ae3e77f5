// The window's log: the memo, the file of BRIVANO_WINDOW_LOG, the line forms.
#include "WindowLog.h"
#include "TestSupport.h"

#include <QFile>
#include <QPlainTextEdit>

namespace {

// The whole file as UTF-8, or a marker text when it cannot be opened, so a missing file fails the
// comparison with a readable value.
QString ReadText(const QString& AFileName) {
  QFile file(AFileName);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<no file>");
}

// The expected text shows the forms: Add is one line, AddBlock adds an empty line after it, and a
// logger line is "#" plus the number, the level as a number and the text, with line breaks in the
// text kept.
TEST(WindowLogTest, LinesGoToTheMemo) {
  QPlainTextEdit memo;
  TWindowLog log(&memo);
  log.Add("***Can do convert.");
  log.AddBlock("***File load error: x");
  log.AddLoggerLine(1234, llWarning, "[mp3 @ 0x1] skipping");
  log.AddLoggerLine(7, llQuiet, "two\nlines");
  EXPECT_EQ(memo.toPlainText(),
            "***Can do convert.\n\n***File load error: x\n\n#1234.4: [mp3 @ 0x1] skipping\n#7.0: two\nlines");
}

TEST(WindowLogTest, EachLineIsAppendedToTheFileAtOnce) {
  TTempDir dir;
  const QString fileName = dir.File("window.log");
  WriteFile(fileName, "earlier run\n");
  qputenv("BRIVANO_WINDOW_LOG", fileName.toUtf8());
  QPlainTextEdit memo;
  TWindowLog log(&memo);
  // The variable is removed right after construction, so the log reads it only then; the file is
  // appended to, keeping the earlier run's text.
  qunsetenv("BRIVANO_WINDOW_LOG");
  log.Add("第一行");
  EXPECT_EQ(ReadText(fileName), "earlier run\n第一行\n");
  log.AddBlock("block");
  EXPECT_EQ(ReadText(fileName), "earlier run\n第一行\n\nblock\n\n");
}

TEST(WindowLogTest, AFileThatCannotBeOpenedIsNamedInTheMemo) {
  TTempDir dir;
  const QString fileName = dir.File("no/such/folder/window.log");
  qputenv("BRIVANO_WINDOW_LOG", fileName.toUtf8());
  QPlainTextEdit memo;
  TWindowLog log(&memo);
  qunsetenv("BRIVANO_WINDOW_LOG");
  log.Add("line");
  // The memo begins with the file name and ": ", and the added line follows on a line of its own.
  EXPECT_TRUE(memo.toPlainText().startsWith(fileName + ": ")) << memo.toPlainText();
  EXPECT_TRUE(memo.toPlainText().endsWith("\nline"));
}

}  // namespace
