// The file size limit (-fs) of one output: whether one more packet fits,
// counted from what the output's muxer writes.
//
// The closed file holds at most: what a trial run of the same muxer writes
// into memory with the first packet of each stream that has one (its header,
// those packets as it frames them, and what its closing adds: sample
// tables, indexes, cues, a last block), plus for each further packet its
// payload and a bound of what its container adds for it (its framing, its
// entries in the closing tables), the blocks of a container that writes in
// blocks, and the tables a container repeats in time (ContainerFraming). A
// packet that would take the closed file past the limit is refused, and so
// is every packet after it: the file is cut there.
//
// A muxer that refuses the trial, or writes no file of its own, is counted by
// bounds alone; the engine compares the closed file with the limit as well.
//
// Threads: the engine's worker thread. The trial runs there, and the
// libraries' lines it causes are dropped (they would repeat the output's).
// Failures: none reach the caller; a failed trial leaves the bounds.
#pragma once

#include "runtime/FFmpegHandles.h"

#include <cmath>
#include <cstdint>
#include <vector>

// What a container adds to what it is given: bounds per packet and in time.
struct TContainerFraming {
  const char* Muxers;  // the muxers' names, comma-separated; null: any other muxer
  int PerPacket = 0;    // each packet: its header and its entries in the closing tables
  int PayloadPart = 0;  // and a byte per this many payload bytes (0: none), where packets are cut into pieces
  int PerVideoKey = 0;  // each key picture: an index point, a cluster, a navigation pack
  int PerSecond = 0;    // each second of the file's time: tables repeated, an index by time
  int Block = 0;        // the muxer writes blocks of this size (0: none; its "packet_size" option) ...
  int BlockHead = 0;    // ... each with this many bytes of its own
  int EndSlack = 0;     // what the closing may add beyond the trial's (a pad byte)
  bool MuxRate = false;       // a "muxrate" option above 1 bit/s pads the file to that rate
  int PadRate = 0;            // > 0: padding fills the rate of the streams' bit rates up to this many bytes a second
  bool StreamBlocks = false;  // each stream has blocks of its own (else streams share them)
  bool WholeSound = false;    // a sound packet that does not fit a block's rest starts the next block
  int GatheredSound = 0;      // > 0: sound packets are gathered into one packet of the muxer (PerPacket
                              // once for it) up to its "pes_payload_size" and half its delay; this many
                              // more when one the trial started grows
  int GapChunk = 0;  // > 0: a stream without a block alignment gets an empty chunk of this many bytes
                     // (its index entries with it) for each tick its decoding times skip
};

// The row of AMuxer (the last row, of any other muxer, when it has none).
const TContainerFraming& ContainerFraming(const char* AMuxer);

class TSizeBudget {
public:
  // AOutput: the output once its header is written; it must outlive the
  // budget. AOptions: the muxer's options its header was written with.
  TSizeBudget(const AVFormatContext* AOutput, const AVDictionary* AOptions, int64_t ALimit);

  // Whether APacket (as it goes to the muxer: its output stream's index and
  // time base) fits; one that fits is counted. From the first refusal on
  // every packet is refused.
  bool Admit(const AVPacket* APacket);
  // The file was cut, or not even an empty packet would fit.
  bool Reached() const { return FCut || Projected(FCount) >= FLimit; }

private:
  // A sound stream's packets gathered into the muxer's packet that is open.
  struct TGathered {
    int64_t Bytes = 0;  // 0: none is open
    double Time = NAN;  // of its first packet, seconds
    bool Trial = false;  // the trial started it
  };
  // What the closed file is counted from.
  struct TCount {
    int64_t Fixed = 0;  // the trial's bytes with the first packets (or their bounds)
    std::vector<int64_t> More;  // by stream index: the further packets with their framing
    double First = NAN, Last = NAN;  // the packets' times, seconds
    int64_t LargestSound = 0;        // the largest sound packet with its framing
    std::vector<TGathered> Gathered;  // by stream index
    // By stream index: the least decoding time (in its time base, as given)
    // the muxer's count of chunks has reached; OneChunk after the first.
    std::vector<int64_t> NextChunk;
  };
  static constexpr int64_t OneChunk = INT64_MIN;

  // The closed file at most, with ACount.
  int64_t Projected(const TCount& ACount) const;
  // What APacket adds when it is not the first of its stream; ACount's
  // gathered sound and chunks go on with it.
  int64_t PacketBytes(const AVPacket* APacket, TCount& ACount) const;
  // The empty chunks the muxer writes before APacket.
  int64_t GapChunks(const AVPacket* APacket, TCount& ACount) const;
  // What the sound that AGathered holds becomes with APacket.
  int64_t GatheredBytes(const AVPacket* APacket, TGathered& AGathered) const;
  // The trial's bytes with the first packets and APacket; -1 when the muxer refused.
  int64_t TrialBytes(const AVPacket* APacket) const;
  // The bounds for the first packet of a stream when there is no trial.
  int64_t FirstPacketBound(const AVPacket* APacket) const;
  double PacketTime(const AVPacket* APacket) const;
  bool IsSound(const AVPacket* APacket) const;

  const AVFormatContext* FOutput;  // not owned
  TAVDictionaryPtr FOptions;
  int64_t FLimit;
  TContainerFraming FFraming;
  int64_t FBlock = 0;
  int64_t FPaddedRate = 0;     // bytes a second the muxer pads to (0: none)
  int64_t FPadding = 0;        // bytes a second of padding beside the streams (0: none) ...
  double FPaddingFrom = 0;     // ... from this many seconds before the first packet
  int64_t FGatherBytes = 0;    // the most bytes of sound gathered into one of the muxer's packets
  double FGatherDelay = 0;     // seconds; a packet this much later than the first does not join

  std::vector<TAVPacketPtr> FFirsts;  // each stream's first packet, in the order they came
  std::vector<bool> FHasFirst;        // by stream index
  bool FTrial = true;                 // the muxer takes the trial
  TCount FCount;
  bool FCut = false;
};
