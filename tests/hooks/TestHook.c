/* A frame hook library for the tests.
 *
 * Configure keeps its arguments in the new instance's context and refuses the
 * first argument "refuse"; Process writes the instance's number into the
 * picture's first bytes (one byte per hook run, in the order the hooks run)
 * and counts; with the first argument "invert" it inverts every byte of the
 * picture's three planes instead (pictures of 8-bit 4:2:0 YUV, which the
 * converted frames are); Release frees the context. The Test* functions let a test see
 * what the library was given.
 *
 * Built three times: complete, without Configure (HOOK_NO_CONFIGURE) and
 * without Process (HOOK_NO_PROCESS).
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

struct HookPicture {
  uint8_t* data[4];
  int linesize[4];
};

struct HookContext {
  int Number;
  int Processed;
  int Invert;
  char Arguments[1024];
};

static int Released;

#ifndef HOOK_NO_CONFIGURE
static int Instances;
#endif

#ifndef HOOK_NO_CONFIGURE
int Configure(void** ctxp, int argc, char* argv[]) {
  if (argc > 1 && strcmp(argv[1], "refuse") == 0) return -1;
  struct HookContext* context = calloc(1, sizeof *context);
  if (!context) return -1;
  context->Number = ++Instances;
  context->Invert = argc > 1 && strcmp(argv[1], "invert") == 0;
  for (int i = 0; i < argc; ++i) {
    strncat(context->Arguments, argv[i], sizeof context->Arguments - strlen(context->Arguments) - 2);
    strcat(context->Arguments, "|");
  }
  if (argv[argc] != NULL) strcat(context->Arguments, "<no terminating null>");
  *ctxp = context;
  return 0;
}
#endif

#ifndef HOOK_NO_PROCESS
void Process(void* ctx, struct HookPicture* picture, int pix_fmt, int width, int height, int64_t pts) {
  (void)pix_fmt;
  (void)pts;
  struct HookContext* context = ctx;
  int number = context ? context->Number : 0;
  if (context) ++context->Processed;
  if (context && context->Invert) {
    for (int plane = 0; plane < 3; ++plane) {
      const int w = plane ? (width + 1) / 2 : width, h = plane ? (height + 1) / 2 : height;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) picture->data[plane][y * picture->linesize[plane] + x] ^= 0xFF;
    }
    return;
  }
  uint8_t* p = picture->data[0];
  while (*p) ++p;
  *p = (uint8_t)(number ? number : 0xFF);
}
#endif

void Release(void* ctx) {
  ++Released;
  free(ctx);
}

const char* TestHookArguments(void* ctx) { return ctx ? ((struct HookContext*)ctx)->Arguments : ""; }
int TestHookNumber(void* ctx) { return ctx ? ((struct HookContext*)ctx)->Number : 0; }
int TestHookProcessed(void* ctx) { return ctx ? ((struct HookContext*)ctx)->Processed : 0; }
int TestHookReleased(void) { return Released; }
