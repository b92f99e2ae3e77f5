// A still picture as a GIF file, made by the media libraries: the picture's
// own palette of up to 256 colours (chosen for this picture, error-diffusion
// dithered), one frame, played once (no loop extension).
//
// The way through the libraries: a filter graph buffer (rgb24) -> split ->
// palettegen + paletteuse -> PAL8 frame, the "gif" encoder, the "gif" muxer
// writing into memory.
//
// Threads: any thread; starts none. A call uses only its own library objects and takes
// CodecOpenLock() around opening and closing the encoder. The call holds the
// libraries it needs (GifLibraries) for its duration, loading them from the
// loader's library folder when no other component has.
#pragma once

#include "runtime/FFmpegLoader.h"

#include <QByteArray>
#include <QImage>
#include <QString>

inline constexpr TLibraries GifLibraries{avCodec, avFilter, avFormat, avUtil, swScale};

// Encodes AImage (any format; transparency is dropped) into AData. On
// failure returns false, AData is empty and AErrMsg tells why ("GIF: ...");
// an empty picture or one the libraries cannot load or encode fails.
bool EncodeGifPicture(const QImage& AImage, QByteArray& AData, QString& AErrMsg);
