/* A library that a test preloads into a program (LD_PRELOAD) to stop it
 * (SIGSTOP) at one of the calls that change names in a folder, so that the
 * test can kill it right there (SIGKILL), as a crash or a power cut would.
 *
 * The calls: open with O_CREAT and O_EXCL, rename, renameat2, link, unlink
 * and truncate, of a path in the folder BRIVANO_STOP_FOLDER (an absolute
 * path without links), counted from 1. The program stops before call number
 * BRIVANO_STOP_AT_CALL; without it, or with 0, it never stops. With
 * BRIVANO_STOP_LACKING=1 the library plays a file system without a
 * no-replace rename and without hard links, as exFAT through FUSE:
 * renameat2 with RENAME_NOREPLACE fails with EINVAL, link with EPERM (not
 * counted: such calls change nothing).
 *
 * The calls themselves go straight to the kernel.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE 1
#endif

static atomic_int Calls;

static int InFolder(const char* APath) {
  const char* folder = getenv("BRIVANO_STOP_FOLDER");
  if (!folder || !*folder || !APath) return 0;
  const size_t length = strlen(folder);
  return strncmp(APath, folder, length) == 0 && APath[length] == '/' && !strchr(APath + length + 1, '/');
}

static int Lacking(void) {
  const char* lacking = getenv("BRIVANO_STOP_LACKING");
  return lacking && strcmp(lacking, "1") == 0;
}

/* A call that changes a name in the folder: stops the program when its number has come. */
static void Counted(const char* APath) {
  if (!InFolder(APath)) return;
  const char* at = getenv("BRIVANO_STOP_AT_CALL");
  const int call = atomic_fetch_add(&Calls, 1) + 1;
  if (at && atoi(at) == call) raise(SIGSTOP);
}

int open(const char* APath, int AFlags, ...) {
  mode_t mode = 0;
  if (AFlags & (O_CREAT | O_TMPFILE)) {
    va_list arguments;
    va_start(arguments, AFlags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  if ((AFlags & O_CREAT) && (AFlags & O_EXCL)) Counted(APath);
  return (int)syscall(SYS_openat, AT_FDCWD, APath, AFlags, mode);
}

int open64(const char* APath, int AFlags, ...) __attribute__((alias("open")));

int rename(const char* AFrom, const char* ATo) {
  Counted(ATo);
  return (int)syscall(SYS_renameat2, AT_FDCWD, AFrom, AT_FDCWD, ATo, 0);
}

int renameat2(int AFromFolder, const char* AFrom, int AToFolder, const char* ATo, unsigned int AFlags) {
  if ((AFlags & RENAME_NOREPLACE) && Lacking() && InFolder(ATo)) {
    errno = EINVAL;
    return -1;
  }
  Counted(ATo);
  return (int)syscall(SYS_renameat2, AFromFolder, AFrom, AToFolder, ATo, AFlags);
}

int link(const char* AFrom, const char* ATo) {
  if (Lacking() && InFolder(ATo)) {
    errno = EPERM;
    return -1;
  }
  Counted(ATo);
  return (int)syscall(SYS_linkat, AT_FDCWD, AFrom, AT_FDCWD, ATo, 0);
}

int unlink(const char* APath) {
  Counted(APath);
  return (int)syscall(SYS_unlinkat, AT_FDCWD, APath, 0);
}

int truncate(const char* APath, off_t ALength) {
  Counted(APath);
  return (int)syscall(SYS_truncate, APath, ALength);
}
