// The files that a join list names: the script that the libraries' "concat"
// demuxer reads ("ffconcat version 1.0", then "file NAME" lines). The demuxer
// opens those files itself, on contexts of its own that no I/O hook of ours
// reaches, so a component that must know every file an input reads (to keep
// it from being written) reads the list here, as the demuxer does.
//
// Threads: any. Every call reads the file system anew. The readers' checks
// (ReaderOpensFurtherFiles, NestingJoinListEntry) need avformat loaded.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

struct AVDictionary;
struct AVInputFormat;

// Whether the file starts as the demuxer's own script does, so that the
// libraries take it for a join list whatever its name.
bool IsJoinList(const QString& AFileName);

// The local paths of the files that the list AListName (a name as the user
// gives it) names, in order, a name relative to the list's folder made
// absolute; lists that it names in turn are read as well (each once). Names
// with a protocol other than "file:" are left out (they are no local files).
// Empty for a list that cannot be read.
QStringList JoinListFiles(const QString& AListName);

// The "option KEY VALUE" lines of the list and of the lists it names, in
// order: options the demuxer gives the libraries when it opens the file
// they come with (a protocol list among them would replace the one the
// list's own context holds).
std::vector<std::pair<QString, QString>> JoinListOptions(const QString& AListName);

// Whether the libraries' reader of a file opens further files by name on
// contexts of its own, which no opener of the caller's reaches: a playlist's
// or a manifest's parts, a join list's files, a script's, the pictures of a
// sequence, a VobSub index's stream file. APath is the local file, AName the
// name as the user gave it (a picture sequence is a pattern of names),
// AFormat the reader asked for (null: the one the libraries take for the
// file by its first bytes, which are read here to see it; the reader is not
// started; a file that cannot be opened opens nothing further).
bool ReaderOpensFurtherFiles(const QString& APath, const QByteArray& AName, const AVInputFormat* AFormat = nullptr);

// The first name (as the list writes it) of the list AListName, or of a list
// it names, whose reader opens further files by itself (ReaderOpensFurtherFiles;
// the lists it names are read here instead); empty when there is none.
QString NestingJoinListEntry(const QString& AListName);

// The readers that ReaderOpensFurtherFiles stands for, by their names
// ("hls", "dash", "vobsub" ...; the join list's reader, "concat", among them).
bool IsNestingReader(const AVInputFormat* AFormat);

// Whether the local file APath is one whose open(2) or reads wait for
// another party (a FIFO, a terminal or another character device, a socket).
// The readers that open further files on contexts of their own (the join
// reader its files, the VobSub reader its stream file) open them with the
// libraries' own file opener, whose waits no stop ends.
bool WaitsForAnotherParty(const QString& APath);

// The first name (as the list writes it) of the list AListName, or of a
// list it names, that is such a file; empty when there is none.
QString WaitingJoinListEntry(const QString& AListName);

// The name of the stream file that the VobSub reader opens beside the index
// AIndexName (the name as the user gave it) on a context of its own: the
// one its "sub_name" option names (ASubName, when it is not empty), else the
// index's name with its last three characters made "sub" ("IDX": "SUB")
// when a dot comes before them; empty for another name (the reader refuses it).
QString VobSubStreamName(const QString& AIndexName, const QString& ASubName);

// A file that the reader of the input AName (as the user gave it) would
// open on a context of its own with the libraries' own opener, where a wait
// for another party (WaitsForAnotherParty) is one that no stop ends: a file
// of a join list, the join list itself when the reader is asked for a file
// that cannot be read before it (a FIFO), or a VobSub index's stream file.
// AFormat is the reader asked for (null: the one the libraries would take
// for the file; for a file that cannot be looked at beforehand, any),
// AOptions the reader's options. Given as the reader's option that names it
// and its value there ("file" and the list's line, "sub_name" and the name,
// "f" and "concat" for the list); both empty when there is none.
struct TWaitingFile {
  QByteArray Option, Value;
  bool IsEmpty() const { return Option.isEmpty(); }
};
TWaitingFile WaitingNestedFile(const QString& AName, const AVInputFormat* AFormat, const AVDictionary* AOptions);
