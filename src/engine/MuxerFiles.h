// The options of the muxers that touch files: those that name the files a
// muxer opens, and those that make it rename or delete files by itself.
//
// Every file a muxer opens goes through the output's opener, where the file
// guard sees it (FileGuard.h); a name it writes as "NAME.tmp" to rename it
// over NAME stands for NAME as well. What no opener sees is a file a muxer
// deletes: most delete only files they wrote in the same run (which the
// guard saw), but some options make a muxer delete files that an earlier
// run's list names. Those options are refused. The table is data
// (MuxerFileOptions); a test walks the muxers of the library build and finds
// every option that looks as if it touched files in it.
//
// Threads: any. The libraries of ConverterLibraries must be loaded.
#pragma once

#include <QByteArray>
#include <QString>

#include <span>

struct AVDictionary;
struct AVOutputFormat;

// What an option of a muxer does with files.
enum TMuxerFileUse {
  muNone,        // nothing: a name written into a file, options of a protocol or of a muxer without such options
  muOpened,      // names a file the muxer opens through the output's opener
  muRenamed,     // the muxer writes "NAME.tmp" and renames it over NAME
  muDeletesOwn,  // the muxer deletes files it wrote in the same run
  muNested,      // names a muxer that runs inside this one (its options in NestedOptions)
  muRefused,     // refused when it is set together with Together (a flag of Flags)
};

struct TMuxerFileOption {
  const char* Muxer;   // the muxer's name; null: every muxer with this option
  const char* Option;  // an option, or a constant (a flag) of a flags option
  TMuxerFileUse Use;
  // muNested: the option with the options of the muxer inside.
  const char* NestedOptions = nullptr;
  // muRefused: the flags option, and the flag that must not come with this one.
  const char* Flags = nullptr;
  const char* Together = nullptr;
};

std::span<const TMuxerFileOption> MuxerFileOptions();

// The refusal of the muxer AFormat with its own options AOptions writing
// AUrl (the libraries' text for an invalid option value), or empty. The
// muxers it runs inside (a segmenter's, a queue's, the parts of a "tee"
// output) are held to the same with their options.
QString MuxerOptionsRefusal(const AVOutputFormat* AFormat, const AVDictionary* AOptions, const QByteArray& AUrl);
