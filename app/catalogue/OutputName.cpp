#include "OutputName.h"

#include "runtime/FileIdentity.h"

#include <QFileInfo>
#include <QSet>

QString PathIdentity(const QString& APath) {
  const TFileIdentity identity(APath);
  if (identity.IsLocal()) return identity.Key();
  // No local file (a URL): the name is all there is.
  return APath;
}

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
  const QString stem = ANaming.Folder + u'/' + name.left(name.size() - ext.size());

  QSet<QString> held;
  for (const QString& path : ANaming.HeldPaths)
    if (!path.isEmpty()) held.insert(PathIdentity(path));
  const auto taken = [&](const QString& ACandidate) {
    const QString identity = PathIdentity(ACandidate);
    return held.contains(identity) || ANaming.HeldIdentities.contains(identity) ||
           (!ANaming.Overwrite && QFileInfo(ACandidate).isFile());
  };

  QString candidate = stem + ext;
  for (int n = 1; taken(candidate); ++n) candidate = stem + u'_' + QString::number(n) + ext;
  return candidate;
}
