// The files that encoders open by name: options of the encoders that name
// files (libx264's statistics), and the keys of the parameter strings that
// encoders hand to their libraries ("x264-params", "x265-params" ...),
// which open the files those keys name with the C library, where no opener
// of the engine sees them, when the encoder opens.
//
// So the engine holds them to its identity test before it opens an encoder
// (TCustomFFmpeg::GuardEncoderFiles). The options are a table
// (EncoderFileOptions), and so are the keys of each library's parameter
// strings that name files (ParameterFileKeys); a test walks the encoders of
// the library build and finds every option that looks as if it named a file
// or held such keys in the first. A key the second does not know may name a
// file all the same: its value is held to the test as a file that is read
// and written. A file key that the library reads with "no" in front (it
// then names a file "true" or "false") is refused.
//
// Keys and values are read as the libraries read them, not as written:
// x264 and x265 drop one "=" at the start of a value ("stats==NAME" names
// NAME), x265 drops "--" before a key, and libx264 reads "x264opts" item by
// item, at most 4,095 characters of a key or a value ("1" for an item with
// none); an item longer than that is refused (the library would open the
// name cut short).
//
// Threads: any. The libraries of ConverterLibraries must be loaded.
#pragma once

#include <QByteArray>
#include <QString>

#include <span>
#include <vector>

struct AVCodec;
struct AVCodecContext;
struct AVDictionary;

// What an encoder's option, or a key of its parameter string, does with what it names.
enum TEncoderFileUse {
  euNone,       // no file: a list of plugin numbers, a name written into the stream
  euRead,       // the library reads the file (or loads it)
  euWrite,      // the library creates, replaces or appends to the file
  euReadWrite,  // both: statistics written by a first pass and read by a later one, a cache
  euKeys,       // a parameter string "key=value:key=value...", its keys those of a family
};

struct TEncoderFileOption {
  const char* Encoder;
  const char* Option;  // one name of the option (its other names share its place)
  TEncoderFileUse Use;
  // euKeys: the family of the keys (TParameterKey::Family).
  const char* Family = nullptr;
  // The files the library makes beside the one named: the name with each of
  // these endings (null-ended; null: none).
  const char* const* Beside = nullptr;
};

struct TParameterKey {
  const char* Family;  // "x264" for the keys of libx264's "x264-params" and "x264opts" ...
  const char* Key;     // as the library spells it; it takes "_" for "-" too
  TEncoderFileUse Use;
  const char* const* Beside = nullptr;  // as TEncoderFileOption::Beside
  // The key names no file, but with it the library uses a file of this name
  // in the current folder (its statistics' default name); null: the value
  // is the file's name.
  const char* FixedName = nullptr;
};

std::span<const TEncoderFileOption> EncoderFileOptions();
std::span<const TParameterKey> ParameterFileKeys();

// A file the encoder would open.
struct TEncoderFile {
  QString Name;  // an absolute local path
  bool Read = false, Write = false;
  // A key the tables do not know, whose value is held to the test as a file.
  bool Unknown = false;
  QByteArray Option, Value;  // the option or key that names it, and its value
};

struct TEncoderFiles {
  // Not empty: the encoder must not open; the text says why (the libraries'
  // text for an invalid option value, naming the option or key).
  QString Refusal;
  std::vector<TEncoderFile> Files;
};

// The files the encoder AEncoder of AContext (allocated with it, its options
// set) would open, with the options AOptions that are still to be given to it
// when it opens (they win over those of the context).
TEncoderFiles EncoderFiles(const AVCodec* AEncoder, const AVCodecContext* AContext, const AVDictionary* AOptions);
