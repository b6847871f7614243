// LD_PRELOAD shim for machines whose own flush is fast: every fdatasync and
// fsync first sleeps, then runs the real call, so that a benchmark meets the
// cost a flush has on a drive with a slow cache flush. The added time is
// SLOW_FLUSH_US microseconds (3000 when unset).
//
//   LD_PRELOAD=build/bench/libslow_flush.so build/bench/convert ...
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <time.h>

static long added = 3000;
static int (*realFdatasync)(int);
static int (*realFsync)(int);

// Before any thread of the program runs: the calls below only read these.
__attribute__((constructor)) static void Setup(void) {
    const char* text = getenv("SLOW_FLUSH_US");
    if (text) added = atol(text);
    realFdatasync = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    realFsync = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
}

static void Pause(void) {
    struct timespec left = {added / 1000000, (added % 1000000) * 1000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

int fdatasync(int fd) {
    const int saved = errno;
    Pause();
    errno = saved;
    return realFdatasync(fd);
}

int fsync(int fd) {
    const int saved = errno;
    Pause();
    errno = saved;
    return realFsync(fd);
}
