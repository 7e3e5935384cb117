// Loaded into the program with LD_PRELOAD: makes one chosen read, write or
// close of its files fail for real, by pointing the stream's descriptor at
// something that refuses the operation. The program's code path is the one
// that runs for users; only the file under it changes.
//   LISTSIFT_FAULT_READ=N   the N-th fread of the playlist meets EISDIR
//   LISTSIFT_FAULT_WRITE=N  the N-th fwrite to the copy meets ENOSPC
//   LISTSIFT_FAULT_CLOSE=1  closing the copy reports EIO
//   LISTSIFT_FAULT_FSYNC=1  syncing the copy reports EIO
//   LISTSIFT_FAULT_RENAME=1 renaming the copy into place reports EIO
//   LISTSIFT_FAULT_CREATE=N creating a file exclusively meets error N, in
//                           any folder
//   LISTSIFT_CREATE_LOG=PATH the mode of each file created exclusively, as
//                           it is the moment it exists, in octal, a line each
//   LISTSIFT_KILL_AT=N      the process is killed (SIGKILL) just before the
//                           N-th step that writes: a write or close of the
//                           copy, a sync, a rename
// and makes the existence tests slow or failing, and threads unavailable:
//   LISTSIFT_STAT_DELAY_US=N     every lookup waits N microseconds first
//   LISTSIFT_FAULT_NAME=TEXT     a lookup of a name holding TEXT fails...
//   LISTSIFT_FAULT_ERRNO=N       ...with this error (default EIO)...
//   LISTSIFT_FAULT_TIMES=N       ...the first N times only (default always)
//   LISTSIFT_THREAD_FILE=PATH    made when a lookup runs off the main thread
//   LISTSIFT_FAULT_THREADS=1     no thread can be started

// This library defines libc's own fread, which the fortified headers define
// inline.
#undef _FORTIFY_SOURCE

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

long reads;
long writes;
long writing_steps;
std::FILE *copy_stream;

long wanted(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr ? std::strtol(value, nullptr, 10) : 0;
}

void redirect(std::FILE *stream, const char *path, int flags)
{
    const int refusing = open(path, flags);
    if (refusing >= 0) {
        dup2(refusing, fileno(stream));
        close(refusing);
    }
}

template <typename F> F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

std::atomic<long> faults_met{0};

// Counts a step that writes, and ends the process for good at the chosen
// one, as a power cut or kill -9 would.
void step_that_writes()
{
    if (++writing_steps == wanted("LISTSIFT_KILL_AT"))
        (void)raise(SIGKILL);
}

void note_thread()
{
    static std::atomic<bool> noted{false};
    const char *file = std::getenv("LISTSIFT_THREAD_FILE");
    if (file == nullptr || getpid() == gettid() || noted.exchange(true))
        return;
    const int made = open(file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (made >= 0)
        close(made);
}

// Waits, notes the thread, and tells whether this lookup must fail; errno
// is then set.
bool lookup_fails(const char *name)
{
    if (const long delay = wanted("LISTSIFT_STAT_DELAY_US"); delay > 0) {
        const timespec wait{0, delay * 1000};
        nanosleep(&wait, nullptr);
    }
    note_thread();
    const char *text = std::getenv("LISTSIFT_FAULT_NAME");
    if (text == nullptr || std::strstr(name, text) == nullptr)
        return false;
    const long times = wanted("LISTSIFT_FAULT_TIMES");
    if (times > 0 && ++faults_met > times)
        return false;
    const long error = wanted("LISTSIFT_FAULT_ERRNO");
    errno = error != 0 ? static_cast<int>(error) : EIO;
    return true;
}

using fstatat_function = int (*)(int, const char *, struct stat *, int);
using stat_function = int (*)(const char *, struct stat *);

int faulty_fstatat(const char *real_name, int dir, const char *name, struct stat *st, int flags)
{
    if (lookup_fails(name))
        return -1;
    return real<fstatat_function>(real_name)(dir, name, st, flags);
}

int faulty_stat(const char *real_name, const char *name, struct stat *st)
{
    if (lookup_fails(name))
        return -1;
    return real<stat_function>(real_name)(name, st);
}

} // namespace

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" std::size_t fread(void *data, std::size_t size, std::size_t count, std::FILE *stream)
{
    static const auto next =
        real<std::size_t (*)(void *, std::size_t, std::size_t, std::FILE *)>("fread");
    if (stream != stdin && ++reads == wanted("LISTSIFT_FAULT_READ"))
        redirect(stream, "/", O_RDONLY | O_DIRECTORY);
    return next(data, size, count, stream);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" std::size_t fwrite(const void *data, std::size_t size, std::size_t count,
                              std::FILE *stream)
{
    static const auto next =
        real<std::size_t (*)(const void *, std::size_t, std::size_t, std::FILE *)>("fwrite");
    if (stream != stdout && stream != stderr) {
        copy_stream = stream;
        step_that_writes();
        if (++writes == wanted("LISTSIFT_FAULT_WRITE"))
            redirect(stream, "/dev/full", O_WRONLY);
    }
    return next(data, size, count, stream);
}

extern "C" int fclose(std::FILE *stream)
{
    static const auto next = real<int (*)(std::FILE *)>("fclose");
    if (stream == copy_stream)
        step_that_writes();
    const int closed = next(stream);
    if (stream == copy_stream && wanted("LISTSIFT_FAULT_CLOSE") != 0) {
        errno = EIO;
        return EOF;
    }
    return closed;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int fsync(int descriptor)
{
    static const auto next = real<int (*)(int)>("fsync");
    step_that_writes();
    if (wanted("LISTSIFT_FAULT_FSYNC") != 0) {
        errno = EIO;
        return -1;
    }
    return next(descriptor);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int rename(const char *from, const char *to)
{
    static const auto next = real<int (*)(const char *, const char *)>("rename");
    step_that_writes();
    if (wanted("LISTSIFT_FAULT_RENAME") != 0) {
        errno = EIO;
        return -1;
    }
    return next(from, to);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int renameat(int from_folder, const char *from, int to_folder, const char *to)
{
    static const auto next = real<int (*)(int, const char *, int, const char *)>("renameat");
    step_that_writes();
    if (wanted("LISTSIFT_FAULT_RENAME") != 0) {
        errno = EIO;
        return -1;
    }
    return next(from_folder, from, to_folder, to);
}

namespace {

// Notes the mode that a file created exclusively has the moment it exists.
int note_creation(int made, int flags)
{
    const char *log = std::getenv("LISTSIFT_CREATE_LOG");
    struct stat st {};
    if (made < 0 || log == nullptr || (flags & O_EXCL) == 0 || fstat(made, &st) != 0)
        return made;
    const int saved = errno;
    const int out = real<int (*)(const char *, int, ...)>("open")(
        log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (out >= 0) {
        char line[32];
        const int size = std::snprintf(line, sizeof line, "%o\n", st.st_mode & 07777U);
        (void)write(out, line, static_cast<std::size_t>(size));
        close(out);
    }
    errno = saved;
    return made;
}

bool creation_fails(int flags)
{
    const long error = wanted("LISTSIFT_FAULT_CREATE");
    if (error == 0 || (flags & O_EXCL) == 0)
        return false;
    errno = static_cast<int>(error);
    return true;
}

int faulty_openat(const char *real_name, int folder, const char *path, int flags, va_list rest)
{
    const auto mode = (flags & O_CREAT) != 0 ? va_arg(rest, mode_t) : mode_t{0};
    if (creation_fails(flags))
        return -1;
    return note_creation(
        real<int (*)(int, const char *, int, ...)>(real_name)(folder, path, flags, mode), flags);
}

int faulty_open(const char *real_name, const char *path, int flags, va_list rest)
{
    const auto mode = (flags & O_CREAT) != 0 ? va_arg(rest, mode_t) : mode_t{0};
    if (creation_fails(flags))
        return -1;
    return note_creation(real<int (*)(const char *, int, ...)>(real_name)(path, flags, mode),
                         flags);
}

} // namespace

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int open(const char *path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const int opened = faulty_open("open", path, flags, rest);
    va_end(rest);
    return opened;
}

#if defined(__GLIBC__) && defined(_LARGEFILE64_SOURCE)
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int open64(const char *path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const int opened = faulty_open("open64", path, flags, rest);
    va_end(rest);
    return opened;
}
#endif

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int openat(int folder, const char *path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const int opened = faulty_openat("openat", folder, path, flags, rest);
    va_end(rest);
    return opened;
}

#if defined(__GLIBC__) && defined(_LARGEFILE64_SOURCE)
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int openat64(int folder, const char *path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const int opened = faulty_openat("openat64", folder, path, flags, rest);
    va_end(rest);
    return opened;
}
#endif

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int fstatat(int dir, const char *name, struct stat *st, int flags)
{
    return faulty_fstatat("fstatat", dir, name, st, flags);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int stat(const char *name, struct stat *st)
{
    return faulty_stat("stat", name, st);
}

// glibc has a second, 64-bit name for each lookup. Other C libraries have
// only the one (musl's headers make the 64-bit names macros for it).
#if defined(__GLIBC__) && defined(_LARGEFILE64_SOURCE)
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int fstatat64(int dir, const char *name, struct stat64 *st, int flags)
{
    // The same layout as struct stat on 64-bit systems.
    return faulty_fstatat("fstatat64", dir, name, reinterpret_cast<struct stat *>(st), flags);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int stat64(const char *name, struct stat64 *st)
{
    return faulty_stat("stat64", name, reinterpret_cast<struct stat *>(st));
}
#endif

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes,
                              void *(*start)(void *), void *argument)
{
    using create_function = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const auto next = real<create_function>("pthread_create");
    if (wanted("LISTSIFT_FAULT_THREADS") != 0)
        return EAGAIN;
    return next(thread, attributes, start, argument);
}
