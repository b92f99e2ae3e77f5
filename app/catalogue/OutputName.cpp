/*
 * Builds output paths from input names and picks a name that no job and, unless overwriting, no
 * existing file holds. SettleOutputName splits the name part into stem and extension and works out
 * the held paths' identities once. It then tries the stem alone and then "_1", "_2" and so on,
 * fitting each to 255 bytes with FitNamePart. NumberingBase strips a suffix that rule would have
 * added, so settling again continues the input's own numbering. PathIdentity, NameHoldsAFile and
 * SettleOutputName read the file system.
 */
#include "OutputName.h"

#include "runtime/FileIdentity.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <sys/stat.h>

namespace {

// The longest name part the file systems take, in bytes.
constexpr qsizetype MaxNameBytes = 255;

// AStem + ATail, the stem cut after a whole character so that the name part
// takes at most MaxNameBytes in the file system's encoding.
QString FitNamePart(const QString& AStem, const QString& ATail) {
  // When the tail alone takes more than 255 bytes, room is negative, the loop below stops on the
  // first character and only the tail is returned.
  const qsizetype room = MaxNameBytes - QFile::encodeName(ATail).size();
  if (QFile::encodeName(AStem).size() <= room) return AStem + ATail;
  qsizetype used = 0, end = 0;
  while (end < AStem.size()) {
    // A surrogate pair is measured and kept as one character, so a cut never splits it. For
    // example, a stem of 300 'a' with ".mp4" (room 251) keeps 251 characters.
    const qsizetype next = end + (AStem[end].isHighSurrogate() && end + 1 < AStem.size() ? 2 : 1);
    used += QFile::encodeName(AStem.mid(end, next - end)).size();
    if (used > room) break;
    end = next;
  }
  return AStem.left(end) + ATail;
}

}  // namespace

QString PathIdentity(const QString& APath) {
  const TFileIdentity identity(APath);
  if (identity.IsLocal()) return identity.Key();
  // No local file (a URL): the name is all there is.
  return APath;
}

bool NameHoldsAFile(const QString& APath) {
  const QByteArray path = QFile::encodeName(APath);
  struct stat st {};
  if (path.isEmpty() || ::lstat(path.constData(), &st) != 0) return false;
  // lstat above succeeded, so the name exists. When stat, which follows links, fails, the name is
  // a link to nothing and still counts as holding a file.
  if (::stat(path.constData(), &st) != 0) return true;  // a link to nothing
  return !S_ISDIR(st.st_mode);
}

// With no "/", lastIndexOf gives -1 and the whole path is the name part.
QString FileNamePart(const QString& APath) { return APath.mid(APath.lastIndexOf(u'/') + 1); }

QString NameExtension(const QString& AName) {
  const qsizetype dot = AName.lastIndexOf(u'.');
  return dot < 0 ? QString() : AName.mid(dot);
}

QString ReplaceNameExtension(const QString& AName, const QString& AExt) {
  const qsizetype dot = AName.lastIndexOf(u'.');
  return (dot < 0 ? AName : AName.left(dot)) + AExt;
}

QString OutputFileName(const QString& AFolder, const QString& AInputFileName, const QString& AExt) {
  return AFolder + u'/' + ReplaceNameExtension(FileNamePart(AInputFileName), AExt);
}

QString SettleOutputName(const QString& AFileName, const TOutputNaming& ANaming) {
  const QString name = FileNamePart(AFileName);
  const QString ext = NameExtension(name);
  const QString folder = ANaming.Folder + u'/';
  // "clip.tar.gz" gives stem "clip.tar" and extension ".gz"; ".hidden" gives an empty stem and the
  // whole name as extension.
  const QString stem = name.left(name.size() - ext.size());

  QSet<QString> held;
  // Held identities are worked out once, before the loop, so each candidate only computes its own.
  for (const QString& path : ANaming.HeldPaths)
    if (!path.isEmpty()) held.insert(PathIdentity(path));
  const auto taken = [&](const QString& ACandidate) {
    const QString identity = PathIdentity(ACandidate);
    return held.contains(identity) || ANaming.HeldIdentities.contains(identity) ||
           (!ANaming.Overwrite && NameHoldsAFile(ACandidate));
  };

  QString candidate = folder + FitNamePart(stem, ext);
  // The number goes into the tail, so the stem is cut to leave room for it. With clip.mp4 and
  // clip_1.mp4 taken, the result is clip_2.mp4.
  for (int n = 1; taken(candidate); ++n) candidate = folder + FitNamePart(stem, u'_' + QString::number(n) + ext);
  return candidate;
}

QString NumberingBase(const QString& APath, const QString& AInputFileName) {
  const QString name = FileNamePart(APath);
  const QString ext = NameExtension(name);
  const QString stem = ReplaceNameExtension(FileNamePart(AInputFileName), QString());
  // Matches a positive number with no leading zero at the end of the stem, so "clip_07" is left
  // alone. The expression is built once.
  static const QRegularExpression numbered(QStringLiteral("_([1-9][0-9]*)$"));
  const QRegularExpressionMatch number = numbered.match(name.left(name.size() - ext.size()));
  // The name must equal what the settling rule makes from this input's stem and number. Trace
  // APath "/out/clip_2.mp4" with input "clip.avi": FitNamePart("clip", "_2.mp4") is "clip_2.mp4",
  // so "/out/clip.mp4" comes back; "other_3.mp4" stays as it is.
  if (!number.hasMatch() || FitNamePart(stem, u'_' + number.captured(1) + ext) != name) return APath;
  return APath.left(APath.size() - name.size()) + stem + ext;
}
