// The files that the filters of a user's filter graph open by name.
//
// The libraries make and start every filter of a graph while they parse its
// text (avfilter_graph_parse_ptr): a filter that writes statistics creates
// its file then, a "movie" source opens its file then. So the graph's text is
// read here first, as the libraries read it (the same tokens, the same
// positional and named options, the same defaults), on filters that are made
// but never started; the files that their options name are given to the
// caller, which holds them to its identity test before it lets the libraries
// parse the text. The table of the options that name files is data
// (FilterFileOptions); a test walks the filters of the library build and
// finds every option that looks like a file name in it.
//
// Threads: any; every call reads the file system anew. The libraries of
// ConverterLibraries (avfilter, avformat) must be loaded.
#pragma once

#include <QByteArray>
#include <QString>

#include <span>
#include <vector>

// How a filter uses what an option names.
enum TFilterFileUse {
  fuNone,        // no file: a font family, a tensor's name, a plugin's URI, text
  fuRead,        // the filter reads the file of that path itself (the C library, a library of its own)
  fuReadUrl,     // read through the libraries' I/O, whose protocols would open more than local files
  fuReadMedia,   // opened as media by the libraries' demuxers
  fuReadFolder,  // the filter reads the files of that folder
  fuWrite,       // the filter creates or replaces the file of that path
  fuWriteUrl,    // written through the libraries' I/O
  fuRefused,     // what the option changes cannot be held to the test: refused once it is set
};

struct TFilterFileOption {
  const char* Filter;
  const char* Option;  // one name of the option (its other names share its place)
  TFilterFileUse Use;
  // The file the filter writes when the option is on (a flag that names no
  // file); null: the option's value is the name.
  const char* FixedName = nullptr;
  // With more than one input ("nb_inputs"), one file a input: the value is a
  // pattern with a number, as the libraries fill it in.
  bool PerInput = false;
};

// Every option of the filters that names a file, or that looks as if it
// might and does not (fuNone), in one table.
std::span<const TFilterFileOption> FilterFileOptions();

// A file a graph's filters would open.
struct TFilterFile {
  QString Name;  // a local path
  bool Write = false;
  QByteArray Option, Value;  // the option that names it, and its value
};

struct TFilterGraphFiles {
  // Not empty: the graph must not be parsed; the text says why (the
  // libraries' text for an invalid option value, naming the option).
  QString Refusal;
  // Every file the graph's filters would open (a folder's files one by one).
  std::vector<TFilterFile> Files;
};

// The files of AGraph (a graph's text as the user gives it to "-vf"). A name
// that is no local file where only local files can be held to the test, a
// media file whose demuxer would open further files by itself (a playlist, a
// join list, a picture sequence) and an option that is refused give the
// refusal, and so does a graph with a filter that sends commands while it
// runs ("sendcmd", "zmq" ...) and a file option that a command can set. A
// text the libraries cannot parse gives no refusal for the part
// they cannot parse: they make no filter from there on.
TFilterGraphFiles FilterGraphFiles(const QByteArray& AGraph);

// The libraries' text for an option value they refuse.
QString InvalidOptionValue(const QByteArray& AOption, const QByteArray& AValue);
