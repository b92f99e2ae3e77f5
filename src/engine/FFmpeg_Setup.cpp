// The set-up of a conversion.
#include "FFmpegPrivate.h"

void TCustomFFmpeg::Transcode() { throw FFmpegException(QStringLiteral("Converting is not available yet")); }

TAVOutputStream::~TAVOutputStream() {
  avutil.av_channel_layout_uninit(&resample_in_layout);
  avutil.av_channel_layout_uninit(&s16_in_layout);
}
