/* A stand-in for one run-time library, for the loader tests.
 *
 * Expands one list of src/runtime/FFmpegEntryPoints.h: every function becomes an empty
 * function, every variable a zeroed array, and the library's version function
 * reports STUB_MAJOR. Built with nothing linked in (not even the C runtime).
 *
 *   STUB_LIBRARY            the list's name: AVUTIL, AVCODEC, ..., SDL
 *   STUB_MAJOR              the major version the library reports
 *   STUB_COUNT_LOG_CALLBACK av_log_set_callback counts its calls in the
 *                           exported int av_log_set_callback_calls (build with
 *                           -Dav_log_set_callback=... so the list's empty one
 *                           moves out of the way)
 *
 * A missing export is made by renaming it: -Dav_log_set_level=av_log_set_level_gone.
 */
#include "runtime/FFmpegEntryPoints.h"

#define STUB_JOIN_(A, B, C) A##B##C
#define STUB_JOIN(A, B, C) STUB_JOIN_(A, B, C)

#define STUB_FUNCTION(name) \
  void name(void) {}
#define STUB_VARIABLE(name, type) const unsigned char name[256] = {0};

STUB_JOIN(BRIVANO_, STUB_LIBRARY, _ENTRIES)(STUB_FUNCTION, STUB_VARIABLE)

#ifdef STUB_SDL
/* SDL reports its version in a record: major, minor, patch. */
struct StubSDLVersion {
  unsigned char major, minor, patch;
};
void SDL_GetVersion(struct StubSDLVersion* AVersion) {
  AVersion->major = STUB_MAJOR;
  AVersion->minor = 0;
  AVersion->patch = 0;
}
#else
unsigned STUB_JOIN(BRIVANO_, STUB_LIBRARY, _VERSION)(void) { return (unsigned)(STUB_MAJOR) << 16; }
#endif

#ifdef STUB_COUNT_LOG_CALLBACK
#undef av_log_set_callback
int av_log_set_callback_calls = 0;
void av_log_set_callback(void) { ++av_log_set_callback_calls; }
#endif
