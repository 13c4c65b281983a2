// A slow disk under chosen files of a program, for the tests that run the program: loaded with LD_PRELOAD,
// it makes each read of those files wait in the read call itself, as a read waits for a disk spinning up,
// an optical drive or a network share, before it reads the bytes from the real file. Nothing of the
// program changes: every reader (the program's own, FFmpeg's, the C library's) waits where it would wait
// on such a disk. The disk serves one read at a time, like one drive; a signal does not cut a wait short,
// as it does not cut a disk's.
//
// Set in the environment (each optional; without a file choice nothing is slow):
//   VELKORAN_SLOW_DISK_FILES          names of the slow files (their last path component), ':' between
//   VELKORAN_SLOW_DISK_DIR            a folder: every regular file below it is slow (with FILES: only those)
//   VELKORAN_SLOW_DISK_READ_MS        what each read waits
//   VELKORAN_SLOW_DISK_FIRST_READ_MS  what the first read of each file waits instead (a disk spinning up)
//   VELKORAN_SLOW_DISK_READS_PER_S    how many reads the disk starts in a second at most
//   VELKORAN_SLOW_DISK_BYTES_PER_S    how fast the disk gives bytes: a read of n bytes takes n / rate
//   VELKORAN_SLOW_DISK_LOG            a file each slow read appends a line to when its wait begins
//                                     ("wait <name> <bytes> <ms>") and when its bytes are read
//                                     ("read <name> <bytes>")
//
// A test program that preloads it for its own run sets the variables and then calls
// velkoran_slow_disk_configure(), which takes them again (they are read at the process's first read, before
// any test could set them), and forgets the files read so far.
//
// It also watches how long the program's window goes without asking for its events (SDL's event calls,
// made by the thread of the window): with the log set, a stretch longer than VELKORAN_SLOW_DISK_GAP_MS
// (250 when not set) between one such call's return and the next call appends "gap - <ms>", and the
// program's end appends "longest-gap - <ms>".
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

typedef ssize_t (*read_fn)(int, void*, size_t);
typedef ssize_t (*pread_fn)(int, void*, size_t, off_t);
typedef ssize_t (*readv_fn)(int, const struct iovec*, int);
typedef ssize_t (*preadv_fn)(int, const struct iovec*, int, off_t);

static struct {
    read_fn read;
    pread_fn pread;
    readv_fn readv;
    preadv_fn preadv;
    char files[4096];
    char dir[PATH_MAX];
    int64_t read_ns;
    int64_t first_read_ns;
    int64_t read_interval_ns;
    int64_t bytes_per_s;
    int log_fd;
    int active;
} slow;

static pthread_once_t slow_once = PTHREAD_ONCE_INIT;
static int64_t gap_report_ns;
static pthread_t window_thread;
static int window_thread_known;
static int64_t events_returned_ns;  // when the window's thread last left an event call
static int64_t longest_gap_ns;
static pthread_mutex_t disk_mutex = PTHREAD_MUTEX_INITIALIZER;
static int64_t disk_free_ns;   // when the read before is done
static int64_t last_start_ns;  // when the last read began
// The files read once already, by device and inode.
static struct {
    dev_t dev;
    ino_t ino;
} seen[256];
static int seen_count;

static int64_t env_number(const char* name) {
    const char* text = getenv(name);
    return text != NULL ? strtoll(text, NULL, 10) : 0;
}

static void configure(void) {
    slow.read = (read_fn)dlsym(RTLD_NEXT, "read");
    slow.pread = (pread_fn)dlsym(RTLD_NEXT, "pread64");
    slow.readv = (readv_fn)dlsym(RTLD_NEXT, "readv");
    slow.preadv = (preadv_fn)dlsym(RTLD_NEXT, "preadv64");
    const char* files = getenv("VELKORAN_SLOW_DISK_FILES");
    const char* dir = getenv("VELKORAN_SLOW_DISK_DIR");
    if (files != NULL) snprintf(slow.files, sizeof(slow.files), "%s", files);
    if (dir != NULL) snprintf(slow.dir, sizeof(slow.dir), "%s", dir);
    slow.read_ns = env_number("VELKORAN_SLOW_DISK_READ_MS") * 1000000;
    slow.first_read_ns = env_number("VELKORAN_SLOW_DISK_FIRST_READ_MS") * 1000000;
    const int64_t reads_per_s = env_number("VELKORAN_SLOW_DISK_READS_PER_S");
    slow.read_interval_ns = reads_per_s > 0 ? 1000000000 / reads_per_s : 0;
    slow.bytes_per_s = env_number("VELKORAN_SLOW_DISK_BYTES_PER_S");
    const char* log = getenv("VELKORAN_SLOW_DISK_LOG");
    slow.log_fd = log != NULL ? open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    const int64_t gap_ms = env_number("VELKORAN_SLOW_DISK_GAP_MS");
    gap_report_ns = (gap_ms > 0 ? gap_ms : 250) * 1000000;
    slow.active = slow.files[0] != '\0' || slow.dir[0] != '\0';
}

// Exported for a test program that preloads this library: the environment's settings again.
void velkoran_slow_disk_configure(void) {
    pthread_once(&slow_once, configure);
    pthread_mutex_lock(&disk_mutex);
    if (slow.log_fd >= 0) close(slow.log_fd);
    configure();
    seen_count = 0;
    disk_free_ns = 0;
    last_start_ns = 0;
    pthread_mutex_unlock(&disk_mutex);
}

static int64_t now_ns(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

// Whether `name` is one of the ':'-separated names of `list`.
static int listed(const char* list, const char* name) {
    const size_t length = strlen(name);
    for (const char* at = list; *at != '\0';) {
        const char* end = strchr(at, ':');
        const size_t size = end != NULL ? (size_t)(end - at) : strlen(at);
        if (size == length && strncmp(at, name, size) == 0) return 1;
        if (end == NULL) break;
        at = end + 1;
    }
    return 0;
}

// The file's path when reads of `fd` are slow; its size and identity in `status`.
static int slow_file(int fd, char* path, size_t path_size, struct stat* status) {
    pthread_once(&slow_once, configure);
    if (!slow.active || fstat(fd, status) != 0 || !S_ISREG(status->st_mode)) return 0;
    char link[64];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, path_size - 1);
    if (length <= 0) return 0;
    path[length] = '\0';
    const size_t dir_length = strlen(slow.dir);
    if (dir_length > 0 && (strncmp(path, slow.dir, dir_length) != 0 || path[dir_length] != '/')) return 0;
    const char* slash = strrchr(path, '/');
    const char* name = slash != NULL ? slash + 1 : path;
    return slow.files[0] == '\0' || listed(slow.files, name);
}

static void log_line(const char* what, const char* path, int64_t bytes, int64_t wait_ms) {
    if (slow.log_fd < 0) return;
    const char* slash = strrchr(path, '/');
    char line[PATH_MAX + 64];
    const int length = wait_ms >= 0
                           ? snprintf(line, sizeof(line), "%s %s %lld %lld\n", what,
                                      slash != NULL ? slash + 1 : path, (long long)bytes, (long long)wait_ms)
                           : snprintf(line, sizeof(line), "%s %s %lld\n", what,
                                      slash != NULL ? slash + 1 : path, (long long)bytes);
    if (length > 0) (void)!write(slow.log_fd, line, (size_t)length);
}

// Waits as the disk would before a read of `count` bytes at `offset` of the file.
static void wait_for_disk(const char* path, const struct stat* status, off_t offset, size_t count) {
    int64_t bytes = (int64_t)count;
    if (offset >= status->st_size) {
        bytes = 0;
    } else if (bytes > status->st_size - offset) {
        bytes = status->st_size - offset;
    }
    // The end of the file is known without the disk.
    if (bytes == 0) return;
    pthread_mutex_lock(&disk_mutex);
    int first = 1;
    for (int i = 0; i < seen_count; ++i)
        if (seen[i].dev == status->st_dev && seen[i].ino == status->st_ino) first = 0;
    if (first && seen_count < (int)(sizeof(seen) / sizeof(seen[0]))) {
        seen[seen_count].dev = status->st_dev;
        seen[seen_count].ino = status->st_ino;
        ++seen_count;
    }
    const int64_t now = now_ns();
    int64_t start = now > disk_free_ns ? now : disk_free_ns;
    if (slow.read_interval_ns > 0 && last_start_ns != 0 && start < last_start_ns + slow.read_interval_ns)
        start = last_start_ns + slow.read_interval_ns;
    int64_t duration = first && slow.first_read_ns > 0 ? slow.first_read_ns : slow.read_ns;
    if (slow.bytes_per_s > 0) duration += bytes * 1000000000 / slow.bytes_per_s;
    last_start_ns = start;
    disk_free_ns = start + duration;
    pthread_mutex_unlock(&disk_mutex);
    const int64_t until = start + duration;
    log_line("wait", path, bytes, (until - now) / 1000000);
    struct timespec at = {(time_t)(until / 1000000000), (long)(until % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, NULL) == EINTR) {
    }
}

static size_t total_size(const struct iovec* vectors, int count) {
    size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += vectors[i].iov_len;
    return total;
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
    char path[PATH_MAX];
    struct stat status;
    const int is_slow = slow_file(fd, path, sizeof(path), &status);
    if (is_slow) wait_for_disk(path, &status, offset, count);
    const ssize_t got = slow.pread(fd, buffer, count, offset);
    if (is_slow) log_line("read", path, got, -1);
    return got;
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    return pread64(fd, buffer, count, offset);
}

ssize_t read(int fd, void* buffer, size_t count) {
    char path[PATH_MAX];
    struct stat status;
    const int is_slow = slow_file(fd, path, sizeof(path), &status);
    if (is_slow) wait_for_disk(path, &status, lseek(fd, 0, SEEK_CUR), count);
    const ssize_t got = slow.read(fd, buffer, count);
    if (is_slow) log_line("read", path, got, -1);
    return got;
}

ssize_t preadv64(int fd, const struct iovec* vectors, int count, off_t offset) {
    char path[PATH_MAX];
    struct stat status;
    const int is_slow = slow_file(fd, path, sizeof(path), &status);
    if (is_slow) wait_for_disk(path, &status, offset, total_size(vectors, count));
    const ssize_t got = slow.preadv(fd, vectors, count, offset);
    if (is_slow) log_line("read", path, got, -1);
    return got;
}

ssize_t preadv(int fd, const struct iovec* vectors, int count, off_t offset) {
    return preadv64(fd, vectors, count, offset);
}

ssize_t readv(int fd, const struct iovec* vectors, int count) {
    char path[PATH_MAX];
    struct stat status;
    const int is_slow = slow_file(fd, path, sizeof(path), &status);
    if (is_slow) wait_for_disk(path, &status, lseek(fd, 0, SEEK_CUR), total_size(vectors, count));
    const ssize_t got = slow.readv(fd, vectors, count);
    if (is_slow) log_line("read", path, got, -1);
    return got;
}

// The window's events: SDL's calls that ask for them, made by the first thread that asks.
static void events_asked(void) {
    pthread_once(&slow_once, configure);
    if (!window_thread_known) {
        window_thread = pthread_self();
        window_thread_known = 1;
    }
    if (!pthread_equal(window_thread, pthread_self()) || events_returned_ns == 0) return;
    const int64_t gap = now_ns() - events_returned_ns;
    if (gap > longest_gap_ns) longest_gap_ns = gap;
    if (gap > gap_report_ns) log_line("gap", "-", gap / 1000000, -1);
}

static void events_answered(void) {
    if (window_thread_known && pthread_equal(window_thread, pthread_self())) events_returned_ns = now_ns();
}

__attribute__((destructor)) static void report_longest_gap(void) {
    if (window_thread_known) log_line("longest-gap", "-", longest_gap_ns / 1000000, -1);
}

typedef union SDL_Event SDL_Event;

#define WATCHED_EVENT_CALL(result, name, parameters, arguments)                 \
    result name parameters {                                                    \
        static result(*real) parameters;                                        \
        if (real == NULL) real = (result(*) parameters)dlsym(RTLD_NEXT, #name); \
        events_asked();                                                         \
        const result answer = real arguments;                                   \
        events_answered();                                                      \
        return answer;                                                          \
    }

WATCHED_EVENT_CALL(int, SDL_PollEvent, (SDL_Event * event), (event))
WATCHED_EVENT_CALL(int, SDL_WaitEventTimeout, (SDL_Event * event, int timeout), (event, timeout))
WATCHED_EVENT_CALL(int, SDL_WaitEvent, (SDL_Event * event), (event))

void SDL_PumpEvents(void) {
    static void (*real)(void);
    if (real == NULL) real = (void (*)(void))dlsym(RTLD_NEXT, "SDL_PumpEvents");
    events_asked();
    real();
    events_answered();
}
