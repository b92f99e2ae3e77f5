// The entry points that BrivanoMOV binds by name, one list per run-time library.
//
// Each list is an X-macro: FN(name) for a function, VAR(name, type) for a data
// export. FFmpegStubs.h expands them into the pointer tables and their name
// tables; the loader tests expand them into stand-in libraries. This header must
// therefore stay free of any include: it is plain lists.
//
// Each library's version function is named apart (BRIVANO_*_VERSION) because the
// loader calls it to check the major version before it commits the binding.
// Adding an entry point is one line in the list of its library; each list is
// one entry per line in alphabetical order, variables last.
#pragma once

// avutil comes first in the dependency order, so every other media library finds it already
// mapped. Its file name is "lib" + "avutil" + ".so." + LIBAVUTIL_VERSION_MAJOR; for example, with
// a major of N the loader opens libavutil.so.N. If the version function of the bound copy reports
// any other major, the copy is refused before the live avutil table is replaced.
#define BRIVANO_AVUTIL_VERSION avutil_version
// Right after this list is bound, the avutil post-load hook installs the log callback (when
// InstallLogger is set). It then logs av_util_ffversion at verbose level through "%s", so the VAR
// entry is read as text. Fixup resolves every entry into a local table and assigns it only after
// the major check, so a throw leaves the old table as it was.
#define BRIVANO_AVUTIL_ENTRIES(FN, VAR) \
  FN(av_audio_fifo_alloc) \
  FN(av_audio_fifo_drain) \
  FN(av_audio_fifo_free) \
  FN(av_audio_fifo_read) \
  FN(av_audio_fifo_size) \
  FN(av_audio_fifo_write) \
  FN(av_channel_layout_check) \
  FN(av_channel_layout_compare) \
  FN(av_channel_layout_copy) \
  FN(av_channel_layout_default) \
  FN(av_channel_layout_describe) \
  FN(av_channel_layout_from_mask) \
  FN(av_channel_layout_uninit) \
  FN(av_compare_ts) \
  FN(av_d2q) \
  FN(av_dict_copy) \
  FN(av_dict_count) \
  FN(av_dict_free) \
  FN(av_dict_get) \
  FN(av_dict_set) \
  FN(av_display_matrix_flip) \
  FN(av_display_rotation_get) \
  FN(av_display_rotation_set) \
  FN(av_dynarray_add_nofree) \
  FN(av_frame_alloc) \
  FN(av_frame_clone) \
  FN(av_frame_copy) \
  FN(av_frame_copy_props) \
  FN(av_frame_free) \
  FN(av_frame_get_buffer) \
  FN(av_frame_make_writable) \
  FN(av_frame_move_ref) \
  FN(av_frame_ref) \
  FN(av_frame_unref) \
  FN(av_free) \
  FN(av_freep) \
  FN(av_gcd) \
  FN(av_get_bytes_per_sample) \
  FN(av_get_packed_sample_fmt) \
  FN(av_get_picture_type_char) \
  FN(av_get_pix_fmt) \
  FN(av_get_pix_fmt_name) \
  FN(av_get_pix_fmt_string) \
  FN(av_get_sample_fmt) \
  FN(av_get_sample_fmt_name) \
  FN(av_get_sample_fmt_string) \
  FN(av_get_token) \
  FN(av_gettime_relative) \
  FN(av_image_check_size) \
  FN(av_image_copy) \
  FN(av_image_fill_arrays) \
  FN(av_image_fill_linesizes) \
  FN(av_image_fill_plane_sizes) \
  FN(av_image_get_buffer_size) \
  FN(av_log) \
  FN(av_log_set_callback) \
  FN(av_log_set_level) \
  FN(av_malloc) \
  FN(av_mallocz) \
  FN(av_opt_child_class_iterate) \
  FN(av_opt_copy) \
  FN(av_opt_find) \
  FN(av_opt_get) \
  FN(av_opt_get_dict_val) \
  FN(av_opt_get_int) \
  FN(av_opt_get_key_value) \
  FN(av_opt_next) \
  FN(av_opt_set) \
  FN(av_opt_set_bin) \
  FN(av_opt_set_dict) \
  FN(av_opt_set_dict2) \
  FN(av_opt_set_double) \
  FN(av_opt_set_int) \
  FN(av_parse_time) \
  FN(av_parse_video_rate) \
  FN(av_parse_video_size) \
  FN(av_pix_fmt_desc_get) \
  FN(av_pix_fmt_desc_get_id) \
  FN(av_pix_fmt_desc_next) \
  FN(av_reduce) \
  FN(av_rescale_q) \
  FN(av_rescale_q_rnd) \
  FN(av_sample_fmt_is_planar) \
  FN(av_samples_set_silence) \
  FN(av_strdup) \
  FN(av_strerror) \
  VAR(av_util_ffversion, char)

// swresample is second in the dependency order and swscale third, straight after avutil. Both
// files carry the headers' major as their suffix, as in libswresample.so.N when
// LIBSWRESAMPLE_VERSION_MAJOR is N.
#define BRIVANO_SWRESAMPLE_VERSION swresample_version
// No post-load hook runs for swresample. Its only effect on loading is the table binding and the
// hold that LoadLocked counts.
#define BRIVANO_SWRESAMPLE_ENTRIES(FN, VAR) \
  FN(swr_alloc_set_opts2) \
  FN(swr_convert) \
  FN(swr_free) \
  FN(swr_get_out_samples) \
  FN(swr_init) \
  FN(swr_set_compensation)

// swscale has no post-load hook either. If its binding fails, a handle that this same attempt
// opened is freed again at once, and no hold is taken.
#define BRIVANO_SWSCALE_VERSION swscale_version
#define BRIVANO_SWSCALE_ENTRIES(FN, VAR) \
  FN(sws_alloc_context) \
  FN(sws_freeContext) \
  FN(sws_get_class) \
  FN(sws_getCachedContext) \
  FN(sws_scale)

// avcodec is fourth in the dependency order. avformat, avfilter and avdevice come after it, so a
// folder's copy of avcodec is loaded before any of them.
#define BRIVANO_AVCODEC_VERSION avcodec_version
// All three component sets (probe, converter and player) contain this library, together with
// avformat, avutil, swscale, swresample and the C runtime.
#define BRIVANO_AVCODEC_ENTRIES(FN, VAR) \
  FN(av_bsf_alloc) \
  FN(av_bsf_free) \
  FN(av_bsf_get_by_name) \
  FN(av_bsf_init) \
  FN(av_bsf_receive_packet) \
  FN(av_bsf_send_packet) \
  FN(av_codec_is_decoder) \
  FN(av_codec_is_encoder) \
  FN(av_codec_iterate) \
  FN(av_new_packet) \
  FN(av_packet_alloc) \
  FN(av_packet_free) \
  FN(av_packet_from_data) \
  FN(av_packet_get_side_data) \
  FN(av_packet_move_ref) \
  FN(av_packet_ref) \
  FN(av_packet_rescale_ts) \
  FN(av_packet_unref) \
  FN(av_rdft_calc) \
  FN(av_rdft_end) \
  FN(av_rdft_init) \
  FN(avcodec_alloc_context3) \
  FN(avcodec_close) \
  FN(avcodec_decode_subtitle2) \
  FN(avcodec_descriptor_get) \
  FN(avcodec_encode_subtitle) \
  FN(avcodec_find_decoder) \
  FN(avcodec_find_decoder_by_name) \
  FN(avcodec_find_encoder) \
  FN(avcodec_find_encoder_by_name) \
  FN(avcodec_flush_buffers) \
  FN(avcodec_free_context) \
  FN(avcodec_get_class) \
  FN(avcodec_open2) \
  FN(avcodec_parameters_copy) \
  FN(avcodec_parameters_from_context) \
  FN(avcodec_parameters_to_context) \
  FN(avcodec_receive_frame) \
  FN(avcodec_receive_packet) \
  FN(avcodec_send_frame) \
  FN(avcodec_send_packet) \
  FN(avcodec_string) \
  FN(avsubtitle_free)

// After avformat is bound, its hook registers the "unicode" protocol, which reads files through
// the C runtime list. When the last hold on avformat goes, the protocol is unregistered before the
// handle is freed.
#define BRIVANO_AVFORMAT_VERSION avformat_version
// A set's Unload walks the dependency order backwards, so avformat and the libraries after it lose
// their holds before avcodec and avutil do.
#define BRIVANO_AVFORMAT_ENTRIES(FN, VAR) \
  FN(av_codec_get_id) \
  FN(av_codec_get_tag2) \
  FN(av_demuxer_iterate) \
  FN(av_dump_format) \
  FN(av_filename_number_test) \
  FN(av_find_best_stream) \
  FN(av_find_input_format) \
  FN(av_get_frame_filename2) \
  FN(av_guess_codec) \
  FN(av_guess_format) \
  FN(av_guess_frame_rate) \
  FN(av_interleaved_write_frame) \
  FN(av_muxer_iterate) \
  FN(av_new_program) \
  FN(av_pkt_dump_log2) \
  FN(av_probe_input_buffer2) \
  FN(av_program_add_stream_index) \
  FN(av_read_frame) \
  FN(av_read_pause) \
  FN(av_read_play) \
  FN(av_sdp_create) \
  FN(av_seek_frame) \
  FN(av_stream_get_side_data) \
  FN(av_stream_new_side_data) \
  FN(av_write_trailer) \
  FN(avformat_alloc_context) \
  FN(avformat_alloc_output_context2) \
  FN(avformat_close_input) \
  FN(avformat_find_stream_info) \
  FN(avformat_free_context) \
  FN(avformat_get_class) \
  FN(avformat_new_stream) \
  FN(avformat_open_input) \
  FN(avformat_query_codec) \
  FN(avformat_seek_file) \
  FN(avformat_write_header) \
  FN(avio_alloc_context) \
  FN(avio_close_dyn_buf) \
  FN(avio_closep) \
  FN(avio_context_free) \
  FN(avio_feof) \
  FN(avio_find_protocol_name) \
  FN(avio_flush) \
  FN(avio_open2) \
  FN(avio_open_dyn_buf) \
  FN(avio_seek) \
  FN(avio_size) \
  FN(avio_write)

// avfilter belongs to the converter and player sets but not to the probe set. It is sixth in the
// dependency order, after avformat.
#define BRIVANO_AVFILTER_VERSION avfilter_version
// Its table is cleared only when the last hold is released. Until then, Loaded for avfilter stays
// true for every client.
#define BRIVANO_AVFILTER_ENTRIES(FN, VAR) \
  FN(av_buffersink_get_frame_flags) \
  FN(av_buffersink_get_frame_rate) \
  FN(av_buffersink_get_h) \
  FN(av_buffersink_get_time_base) \
  FN(av_buffersink_get_w) \
  FN(av_buffersrc_add_frame) \
  FN(av_buffersrc_add_frame_flags) \
  FN(av_filter_iterate) \
  FN(avfilter_get_by_name) \
  FN(avfilter_graph_alloc) \
  FN(avfilter_graph_alloc_filter) \
  FN(avfilter_graph_config) \
  FN(avfilter_graph_create_filter) \
  FN(avfilter_graph_free) \
  FN(avfilter_graph_parse_ptr) \
  FN(avfilter_inout_alloc) \
  FN(avfilter_inout_free) \
  FN(avfilter_link)

// None of the three component sets contains avdevice, so it is bound only when a caller names it
// in Load.
#define BRIVANO_AVDEVICE_VERSION avdevice_version
// The avdevice hook calls avdevice_register_all from this list after each successful Load that
// includes avdevice, even when the library was already held.
#define BRIVANO_AVDEVICE_ENTRIES(FN, VAR) \
  FN(avdevice_register_all)

// The C runtime: the "unicode" file protocol and whole-file reads go through it.
#define BRIVANO_LIBC_ENTRIES(FN, VAR) \
  FN(fclose) \
  FN(ferror) \
  FN(fflush) \
  FN(fopen) \
  FN(fread) \
  FN(fseeko) \
  FN(ftello) \
  FN(fwrite)

// The SDL file is libSDL2-2.0.so.0: the name is "SDL2-2.0" and the file version is 0. The version
// check, however, compares against SDL_MAJOR_VERSION, so the file suffix and the checked major are
// different numbers.
#define BRIVANO_SDL_VERSION SDL_GetVersion
// Only the player set adds SDL. In the dependency order it comes after avdevice and before the C
// runtime, which is loaded last as libc.so.6 with no major check.
#define BRIVANO_SDL_ENTRIES(FN, VAR) \
  FN(SDL_CloseAudioDevice) \
  FN(SDL_CreateRenderer) \
  FN(SDL_CreateTexture) \
  FN(SDL_CreateWindow) \
  FN(SDL_CreateWindowFrom) \
  FN(SDL_DestroyRenderer) \
  FN(SDL_DestroyTexture) \
  FN(SDL_DestroyWindow) \
  FN(SDL_EventState) \
  FN(SDL_FreeWAV) \
  FN(SDL_GetCurrentAudioDriver) \
  FN(SDL_GetCurrentDisplayMode) \
  FN(SDL_GetCurrentVideoDriver) \
  FN(SDL_GetError) \
  FN(SDL_GetQueuedAudioSize) \
  FN(SDL_GetWindowSize) \
  FN(SDL_InitSubSystem) \
  FN(SDL_LoadWAV_RW) \
  FN(SDL_MixAudioFormat) \
  FN(SDL_OpenAudioDevice) \
  FN(SDL_PauseAudioDevice) \
  FN(SDL_PollEvent) \
  FN(SDL_PushEvent) \
  FN(SDL_QueueAudio) \
  FN(SDL_QuitSubSystem) \
  FN(SDL_RegisterEvents) \
  FN(SDL_RenderClear) \
  FN(SDL_RenderCopy) \
  FN(SDL_RenderPresent) \
  FN(SDL_RWFromFile) \
  FN(SDL_SetHint) \
  FN(SDL_SetRenderDrawColor) \
  FN(SDL_SetWindowSize) \
  FN(SDL_TLSCleanup) \
  FN(SDL_UpdateTexture) \
  FN(SDL_UpdateYUVTexture) \
  FN(SDL_WaitEvent)
