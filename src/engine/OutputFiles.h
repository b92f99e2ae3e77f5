// The files of a job's outputs: where each one's file goes, the temporary
// name it is written under, and putting it in place when the run ends.
//
// Threads: the calls for one output come from one thread at a time (the
// thread that sets the job up, then the one that runs it).
#pragma once

#include "engine/TaskOptions.h"
#include "runtime/InterruptToken.h"

#include <QString>

#include <memory>

struct AVFormatContext;

// An output file. In join mode every output entry of the job refers to the
// same context, so the entries share it; when the last one lets go, the I/O
// context is closed and the context freed. The file that the engine created
// (CreateOutputFile) stays only where the run's end put it
// (PlaceOutputFile); otherwise it is deleted then, provided its name still
// names that very file and it is a regular file: a temporary always, a file
// written under its own name when the run failed, was stopped before every
// stream wrote, or left it empty. A file the engine never created is left
// alone.
using TAVOutputContextPtr = std::shared_ptr<AVFormatContext>;
TAVOutputContextPtr AdoptOutputContext(AVFormatContext* AContext);
// The output never replaces a file: a name that holds one (anything but a
// folder: a file, a FIFO, a device, a link to one or to nothing) when the run starts or when the file is put in place
// takes the name ANamer gives for it (asked again while that one is taken
// too); without a namer, or when it gives no new name, that end of the run
// fails with the library's text for EEXIST ("File exists").
void KeepExistingFiles(const TAVOutputContextPtr& AOutput, TOutputNamer ANamer);
// Creates the file of an output that writes one, when the run starts. A
// regular file (one that exists, through any links, or a new one, also the
// one a link to nothing leads to) is written under a temporary name in the
// folder of the file it stands for: the context's url becomes that name, and
// PlaceOutputFile puts it in the file's place at the end, so that a run that
// does not finish leaves what was there, links included.
// When no temporary can be made there the output fails with the library's
// result for that (nothing is opened, nothing written). Other outputs
// (devices, pipes, URLs) are opened under their own name. Returns the
// library's result.
int CreateOutputFile(const TAVOutputContextPtr& AOutput, const TInterruptToken& AInterrupt);
// The first step of a run's end that did not fail: closes the output's file
// and checks that it can be put in place. Empty, or the failure as the
// library's text for AFileName: a file that is gone (deleted, moved away,
// its folder removed) gives "No such file or directory", a name taken that
// an output keeping existing files has no other name for "File exists".
QString CheckOutputFile(const TAVOutputContextPtr& AOutput, const QString& AFileName, bool AStopped);
// The second step: puts a temporary file with content in the place of the
// file it stands for; a file written under its own name stays. A finished
// run replaces the earlier file (unless the output keeps existing files); a
// stopped one (AStopped) never replaces a file: its temporary goes when the
// name held a file at the start or holds one now. An empty file is left to
// be deleted, and the earlier file stays. Empty, or the failure as the
// library's text for AFileName.
QString PlaceOutputFile(const TAVOutputContextPtr& AOutput, const QString& AFileName, bool AStopped);
// The name the output's file stays under, as the caller spells it (the
// namer's when it gave one); empty when none stays.
QString PlacedOutputName(const TAVOutputContextPtr& AOutput);
// Records that the engine created (or replaced) the output's file, and which file it is.
void MarkOutputFileCreated(const TAVOutputContextPtr& AOutput);

