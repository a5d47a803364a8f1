/* A slow file system for one rename, preloaded into the Wine server (which renames files for its clients): a
   rename of a file named HOLD_RENAME_FROM to a name beginning with "~upd" (or, with HOLD_RENAME_TO, of a name
   beginning with "~upd" to one named HOLD_RENAME_TO) is done, then HOLD_RENAME_MARK is written and the server
   sleeps HOLD_RENAME_SECONDS, so that every Wine process stands still right after it and a test can kill one there.
   HOLD_RENAME_SKIP such renames go by before the one held. With HOLD_RENAME_LOG set, every rename is appended to
   that file with its monotonic time in nanoseconds. Built and used by crash_table.py only. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static const char* base_name(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

static void after_rename(const char* from, const char* to) {
    const char* log = getenv("HOLD_RENAME_LOG");
    if (log) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        FILE* f = fopen(log, "a");
        if (f) {
            fprintf(f, "%lld %s %s\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec, from, to);
            fclose(f);
        }
    }
    const char* held_from = getenv("HOLD_RENAME_FROM");
    const char* held_to = getenv("HOLD_RENAME_TO");
    const int matches = held_from ? strcmp(base_name(from), held_from) == 0 && strncmp(base_name(to), "~upd", 4) == 0
                        : held_to ? strcmp(base_name(to), held_to) == 0 && strncmp(base_name(from), "~upd", 4) == 0
                                  : 0;
    if (!matches)
        return;
    static int seen = 0;
    const char* skip = getenv("HOLD_RENAME_SKIP");
    if (seen++ < (skip ? atoi(skip) : 0))
        return;
    const char* mark = getenv("HOLD_RENAME_MARK");
    if (mark) {
        FILE* f = fopen(mark, "w");
        if (f)
            fclose(f);
    }
    const char* seconds = getenv("HOLD_RENAME_SECONDS");
    sleep(seconds ? (unsigned)atoi(seconds) : 5);
}

int rename(const char* from, const char* to) {
    int (*real)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    int result = real(from, to);
    if (result == 0)
        after_rename(from, to);
    return result;
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    int (*real)(int, const char*, int, const char*) =
        (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    int result = real(fromDir, from, toDir, to);
    if (result == 0)
        after_rename(from, to);
    return result;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    int (*real)(int, const char*, int, const char*, unsigned) =
        (int (*)(int, const char*, int, const char*, unsigned))dlsym(RTLD_NEXT, "renameat2");
    int result = real(fromDir, from, toDir, to, flags);
    if (result == 0)
        after_rename(from, to);
    return result;
}
