// The reference host's audio codec (class HostAudioCodec), backed by
// libavcodec and libswresample. Created with refhost::CreateHostAudioCodec
// (refhost/refhost.h).
//
// Convert takes one audio buffer (wave header, then data) and decodes it by
// the header's format tag: 1 or extensible PCM, 0x0055 MP3 (MPEG audio
// frames; a frame split across buffers is joined), 0xA106 AAC (ADTS frames).
// The samples then go to the output chosen by the last of SetPcmFormat and
// SetTargetFormat:
// - PCM (SetPcmFormat, or a target with tag 1): a buffer with the PCM header
//   of refhost::PcmWaveFormat (18 bytes up to two channels, 40 beyond) and
//   interleaved samples resampled to that layout (8, 16, 24 or 32 bits;
//   rate or channels 0 mean "as the input");
// - MP3 (target tag 0x0055, libmp3lame): a header with tag 0x0055 and the
//   12-byte MPEG layer 3 extra part, then whole MP3 frames;
// - AAC (target tag 0xA106, FFmpeg's native encoder): a header with tag
//   0xA106 whose extra bytes are 8 zero bytes then the AudioSpecificConfig,
//   then ADTS frames (7-byte headers).
// An encoder's first Convert always returns a buffer, with only the header
// when no frame is ready, so the caller learns the format; later calls return
// none (S_OK, null) while the encoder fills a frame. Output buffers carry
// StartTime and Duration of the samples they hold, counted from the start of
// the run.
//
// A buffer with a header and no data (or no bytes at all) ends the stream:
// the decoder, the resampler and the encoder give up what they hold, and the
// next buffer starts a new run. An input marked Discontinuity (read through
// IRefHostInspect) and every SetWorkParameter call (the component sends one
// when it opens a stream and before a seek) drop what the decoding side holds,
// so the first samples afterwards are those of the next input.
//
// Bit rates, of the target format and of SetParameter "BitRate", are bit/s,
// or kbit/s below 1000 (an MP3 format gives kbit/s); 0 picks a default
// (128 kbit/s MP3, 64 kbit/s per channel AAC). SetParameter "BitRate"
// also reopens an encoder that is already running, dropping what it held;
// any other name is kept as an FFmpeg encoder option (the value as text,
// e.g. "reservoir" 0 for MP3) for encoders opened later; options the encoder
// does not know are ignored. MP3 output has at most two channels; a rate the
// encoder lacks becomes the nearest it has. AacProfile is not examined: the
// AAC output is always AAC LC.
#pragma once

#include "refhost/refhost.h"
