// The FFmpeg functions the codecs call, resolved from the shared libraries
// the first time a codec needs one. Loading libavcodec maps and relocates
// everything it links (some hundred libraries, tens of milliseconds), so a
// program that never decodes or encodes, such as a remux or a scan, must not
// load it at start-up.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace refhost::ffmpeg {

// Every FFmpeg function the codecs call.
#define REFHOST_FFMPEG_FUNCTIONS(X) \
  X(av_audio_fifo_alloc)            \
  X(av_audio_fifo_free)             \
  X(av_audio_fifo_read)             \
  X(av_audio_fifo_size)             \
  X(av_audio_fifo_write)            \
  X(av_channel_layout_compare)      \
  X(av_channel_layout_copy)         \
  X(av_channel_layout_default)      \
  X(av_channel_layout_from_mask)    \
  X(av_d2q)                         \
  X(av_dict_free)                   \
  X(av_dict_set)                    \
  X(av_frame_alloc)                 \
  X(av_frame_free)                  \
  X(av_frame_get_buffer)            \
  X(av_frame_make_writable)         \
  X(av_frame_unref)                 \
  X(av_get_bytes_per_sample)        \
  X(av_mallocz)                     \
  X(av_new_packet)                  \
  X(av_packet_alloc)                \
  X(av_packet_free)                 \
  X(av_packet_unref)                \
  X(av_sample_fmt_is_planar)        \
  X(av_samples_set_silence)         \
  X(avcodec_alloc_context3)         \
  X(avcodec_find_decoder)           \
  X(avcodec_find_encoder)           \
  X(avcodec_find_encoder_by_name)   \
  X(avcodec_flush_buffers)          \
  X(avcodec_free_context)           \
  X(avcodec_open2)                  \
  X(avcodec_receive_frame)          \
  X(avcodec_receive_packet)         \
  X(avcodec_send_frame)             \
  X(avcodec_send_packet)            \
  X(swr_alloc_set_opts2)            \
  X(swr_convert)                    \
  X(swr_free)                       \
  X(swr_get_out_samples)            \
  X(swr_init)                       \
  X(sws_freeContext)                \
  X(sws_getCachedContext)           \
  X(sws_scale)

struct Functions {
#define REFHOST_FFMPEG_POINTER(name) decltype(&::name) name = nullptr;
  REFHOST_FFMPEG_FUNCTIONS(REFHOST_FFMPEG_POINTER)
#undef REFHOST_FFMPEG_POINTER
};

// Loads the libraries on the first call (thread-safe); null when one of them
// or one of the functions cannot be had, on this call and every later one.
const Functions* Load();

// The functions, for code that holds an FFmpeg object or has had Load()
// succeed before; Load() must not have failed.
const Functions& Loaded();

// Whether the libraries are loaded, without loading them.
bool IsLoaded();

}  // namespace refhost::ffmpeg
