// The library LoaderHold loads. Its one indirect function's resolver runs while the dynamic loader
// relocates the library, that is while the loader holds its locks; it announces itself with a file and
// waits there for another file to appear (five seconds at most), removing the first as it goes. Both
// are named after the process. Only system calls are made: nothing else of the process may be used
// from a resolver.
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#if defined(__x86_64__) && defined(__linux__)

static long raw_syscall(long number, long a, long b, long c) {
    long result;
    __asm__ volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
    return result;
}

static char* append_number(char* out, long value) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (count > 0)
        *out++ = digits[--count];
    return out;
}

static void marker_path(char* out, const char* suffix) {
    static const char prefix[] = "/tmp/velkoran-loader-hold-";
    for (const char* p = prefix; *p != '\0'; ++p)
        *out++ = *p;
    out = append_number(out, raw_syscall(SYS_getpid, 0, 0, 0));
    for (const char* p = suffix; *p != '\0'; ++p)
        *out++ = *p;
    *out = '\0';
}

static int held_function(void) {
    return 1;
}

static void* resolve_held_function(void) {
    char held[96];
    char release[96];
    marker_path(held, ".held");
    marker_path(release, ".release");
    const long fd = raw_syscall(SYS_open, (long)held, O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) raw_syscall(SYS_close, fd, 0, 0);
    // Given up after five seconds, so a case that waits for the loader ends (and fails).
    for (int i = 0; i < 5000 && raw_syscall(SYS_access, (long)release, F_OK, 0) != 0; ++i) {
        const struct timespec pause = {0, 1000000};
        raw_syscall(SYS_nanosleep, (long)&pause, 0, 0);
    }
    raw_syscall(SYS_unlink, (long)held, 0, 0);
    return (void*)&held_function;
}

int velkoran_loader_held(void) __attribute__((ifunc("resolve_held_function")));

// A reference inside the library, so the resolver runs while the library is relocated.
int (*velkoran_loader_held_entry)(void) = velkoran_loader_held;

#endif
