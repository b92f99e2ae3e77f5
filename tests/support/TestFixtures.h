// Small media files for the conversion tests, made with mkmedia the first
// time a test of the process asks for one (every test runs in a process of
// its own) and kept in a folder that lives as long as the process.
#pragma once

#include <QString>

// One of:
//   av.mkv          1 s, 160x120 at 25 fps (libx264) and a 440 Hz tone, 44100 Hz stereo (libvorbis)
//   long.mkv        3 s of the same
//   long.mp4        3 s of H.264 and AAC in MP4, for stream copies
//   video.mkv       1 s of the picture alone
//   audio.wav       1 s of the tone alone, 16-bit
//   two-audio.mkv   0.6 s: picture, a stereo tone in English, a 22050 Hz mono tone in French
//   ntsc.mkv        1 s at 30000/1001 fps with sound
//   odd.avi         1 s of a 161x121 picture (mpeg4) with sound
//   mono8k.wav      1 s of an 8000 Hz mono tone
//   surround.mkv    1 s of a six-channel (5.1) 48000 Hz AAC tone
//   float.mp4       1 s of an AAC tone (the decoder gives planar float samples)
//   subtitles.mkv   1 s of picture and sound with three SubRip cues
//   solid.mkv       1 s of a solid 0x2060A0 picture, no sound
//   programs.ts     0.6 s of MPEG-TS: program 1 with the picture, program 2 with the sound
//   vcd-sparse.mpg  3 s VCD (MPEG-1 352x288, B-frames, MP2) with time stamps on every third stamped video packet
//   h264.vob        3 s MPEG-2 PS: H.264 with B-frames, time stamps on some packets only; MP2 48000 Hz
//   voice.gsm       3 s of raw GSM, 8000 Hz mono
//   odd321.mkv      1 s of a 321x241 picture (mpeg4) with sound
//   ten-bit.mkv     1 s of 10-bit 4:2:0 H.264 with sound
//   full-chroma.mkv 1 s of 8-bit 4:4:4 H.264 with sound
//   cover.mp3       1 s of MP3 with a 300x300 JPEG cover picture
//   cover.m4a       1 s of AAC in MP4 with a 300x300 PNG cover picture
//   cover.flac      1 s of FLAC with a 300x300 PNG cover picture
//   two-programmes.ts 2 s of MPEG-TS (H.264, MP2): programme 1 a picture and an 880 Hz tone (128 kb/s),
//                   programme 2 a 440 Hz tone (256 kb/s) and a picture
//   gap.mkv         3 s with sound; solid 0x202020 pictures to 1 s, none from 1 to 2 s, 0xE0E0E0 from 2 s
//   late-sound.mkv  2 s of picture; the tone starts at 1 s
//   surround-vorbis.mkv, surround-opus.mkv
//                   1 s of a six-channel (5.1) 48000 Hz tone, the same in every channel
//   surround-av.mkv 1 s of picture with that tone (Vorbis)
//   authored.mpg    3 s MPEG-1 PS (352x288, GOP 15, 2 B-frames, MP2) stamped as authoring tools do: B-frames
//                   with their presentation time only, I- and P-frames with a decoding time one picture before it
//   programmes-sizes.ts 2 s of MPEG-TS: programme 1 a 640x360 picture and a stereo MP3 440 Hz tone,
//                   programme 2 a mono AAC 880 Hz tone and a 320x240 picture
//   two-mp3.avi     2 s of MPEG-4 with two MP3 tracks: 44100 Hz stereo 440 Hz, then 22050 Hz mono 880 Hz
//   mp3-chunks.avi  2 s of MPEG-4 with MP3 in chunks of five frames, timed by bytes
//   vbr-mp3-bytes.avi 2 s of MPEG-4 with MP3 whose tone starts at 0.5 s, a frame a chunk, timed by bytes
//                   at their average rate while the first frame has 224 kb/s and the others 32 kb/s (the
//                   demuxer puts the second frame at 0.17 s, where it begins at 0.026 s)
//   blip.wav        23 ms of the tone, 44100 Hz stereo 16-bit
//   turned-90.mp4, turned-180.mp4, turned-270.mp4
//                   1 s of a dark 160x120 picture with a white top-left corner (H.264, AAC) that a display
//                   matrix turns 90, 180 or 270 degrees clockwise
//   mirrored.mp4, turned-90-mirrored.mp4, turned-180-mirrored.mp4, turned-270-mirrored.mp4
//                   the same picture that a display matrix turns 0, 90, 180 or 270 degrees clockwise, then
//                   mirrors left to right (as front cameras record)
//   one-fps.mkv, five-fps.mkv
//                   2 s with sound at 1 or 5 pictures a second
//   pal-sd.mkv      1 s of a 720x576 picture at 25 fps (mpeg4) with a 48000 Hz tone: a PAL recording
//   ntsc-sd.mkv     1 s of a 720x480 picture at 30000/1001 fps (mpeg4) with a 44100 Hz tone: an NTSC one
//   one-fps-video.mkv 2 s of the picture alone at 1 picture a second (two pictures)
//   dvb.ts          1 s of MPEG-TS (H.264, MP2) with three German DVB picture subtitles, each
//                   shown by one packet and cleared by another, as broadcasts send them
//   dvd-subs.mkv    1 s of picture and sound with three English DVD picture subtitles
//   two-subtitles.mkv 1 s of picture and sound with English DVD picture subtitles, then French SubRip ones
//   pal-wide.mkv    1 s of a 720x576 picture of 64:45 pixels (MPEG-4: PAL 16:9) with a 48000 Hz tone
//   hdv.mkv         0.4 s of a 1440x1080 picture of 4:3 pixels (MPEG-4: HDV, 16:9) with a 48000 Hz tone
//   edited.mp4      4 s: 3 s of H.264 with B-frames and a key picture only at the start (0x202020 pictures
//                   to 1 s, 0x808080 to 2 s, 0xE0E0E0 to 3 s) that an edit list plays from 0 to 1 s and
//                   from 2 to 3 s of its media time (the library reads pictures at 0.00 to 0.88 s and 1.12
//                   to 2.08 s), and 4 s of an AAC tone
//   sound-hole.mkv  6 s of picture and an AAC tone without sound frames from 2.25 s to 4.0 s (a drop-out)
//   lost-sound.ts   6 s of MPEG-TS (H.264, MP2 48000 Hz) of which a tenth of the sound frames were lost
//   square-container.mov, pal-container.mov
//                   0.5 s of a 176x144 MPEG-2 picture (with AAC) whose stream header and MOV container
//                   disagree on the shape of its pixels: 12:11 in the stream, 1:1 in the container; or
//                   1:1 in the stream, 16:15 in the container (as cameras and editors write them)
//   tx3g.mp4        1 s of picture and sound with three MP4 text (tx3g) cues
//   captions.mov    1 s of picture and sound with a subtitle track that the file names CEA-608 captions
//                   (c608; its packets are MP4 text)
//   kate.mkv        1 s of picture and sound with a subtitle track that the file names Kate (S_KATE),
//                   which the libraries cannot read
//   early-cues.srt  SubRip cues from -5 s to -4 s, from -1.5 s to 1 s and from 2 s to 2.5 s, as a file shifted
//                   by a tool has them
//   long-cue.mkv    1 s of picture (mpeg4) and sound with ASS cues: one from 0.1 s to 0.4 s, then one of 1 MiB
//                   of text from 0.5 s to 0.9 s
//   empty.vtt       a WebVTT file without a cue
//   cut.mp4         2 s of H.264 with B-frames and AAC, its index in front, broken off halfway through
//                   the first picture that ends past 60 % of its bytes (a download that stopped)
QString Fixture(const char* AName);

// Ten seconds of 160x120 raw pictures with raw sound in AVI (7 MB) at
// AFileName, far more than the engine has read when its first report comes:
// an input of the test's own to cut while it is read.
QString MakeLongRawClip(const QString& AFileName);
