// The base of the media components and the small types they share.
#pragma once

#include <QObject>

#include <cstdint>
#include <initializer_list>

// A set of enumeration values (a Pascal-style set): bit n stands for value n.
template <typename E>
class TEnumSet {
public:
  constexpr TEnumSet() = default;
  constexpr TEnumSet(std::initializer_list<E> AValues) {
    for (E v : AValues) FBits |= Bit(v);
  }
  static constexpr TEnumSet FromBits(uint32_t ABits) { TEnumSet s; s.FBits = ABits; return s; }

  constexpr bool Contains(E AValue) const { return (FBits & Bit(AValue)) != 0; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr uint32_t Bits() const { return FBits; }
  constexpr TEnumSet& Include(E AValue) { FBits |= Bit(AValue); return *this; }
  constexpr TEnumSet& Exclude(E AValue) { FBits &= ~Bit(AValue); return *this; }
  constexpr TEnumSet operator+(TEnumSet AOther) const { return FromBits(FBits | AOther.FBits); }
  constexpr TEnumSet operator-(TEnumSet AOther) const { return FromBits(FBits & ~AOther.FBits); }
  constexpr bool operator==(const TEnumSet&) const = default;

private:
  static constexpr uint32_t Bit(E AValue) { return uint32_t{1} << static_cast<unsigned>(AValue); }
  uint32_t FBits = 0;
};

// Picture types; the ordinal is the media library's picture type number.
enum TPictureType { ptUnknown, ptI, ptP, ptB, ptS, ptSI, ptSP, ptBI };

enum TSeekFlag { sfBackward, sfByte, sfAny, sfFrame };
using TSeekFlags = TEnumSet<TSeekFlag>;

// The set's bits are the library's AVSEEK_FLAG_* values: backward 1, byte 2, any 4, frame 8.
inline int SeekFlagsToAV(TSeekFlags AFlags) { return static_cast<int>(AFlags.Bits()); }

// Parent of the logger, the probe, the player and the task component. An owner
// (a form or another component) deletes its components with itself, as Qt does
// for every QObject child.
class TFFBaseComponent : public QObject {
public:
  explicit TFFBaseComponent(QObject* AOwner = nullptr) : QObject(AOwner) {}
};
