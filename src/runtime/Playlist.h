// The names a local playlist ("#EXTM3U", the libraries' "hls" reader) has
// its reader open: its parts, their keys and headers ("URI=" of a tag), and
// the playlists it names, which are read in turn where they are local files.
//
// The reader opens a part only through the local file or HTTP protocols: it
// refuses any other part for its protocol before it asks for it, with the
// libraries' error for invalid data, and reads on past it as past any part
// it cannot open (a local file that is not there, a folder, one it may not
// read). Reading the playlist here lets a caller refuse such a part before
// the run, as the libraries refuse that name as an input of its own.
//
// Threads: any. Every call reads the file system anew; avformat must be
// loaded (the libraries' names of protocols).
#pragma once

#include <QByteArray>
#include <QString>

// Whether the file starts as a playlist does ("#EXTM3U").
bool IsPlaylist(const QString& APath);

// A name of a playlist that its reader would skip, and the libraries' error
// for that name as an input of its own.
struct TSkippedPart {
  QString Name;  // as the playlist writes it; empty: none
  int Error = 0;
};

// The first name of the local playlist APath, or of a local playlist it
// names, that its reader would skip: one it refuses for its protocol (neither
// the local file's nor HTTP's, or one that the protocol lists, comma-separated,
// null or empty for none, keep out: AVERROR_INVALIDDATA), or a local file
// that cannot be opened for reading (the system's error).
TSkippedPart PlaylistSkippedPart(const QString& APath, const char* AWhitelist, const char* ABlacklist);
