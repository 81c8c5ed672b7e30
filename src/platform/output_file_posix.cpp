#include "platform/output_file.h"
#include "platform/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace {

// For the signal handler: it may only use what is async-signal-safe. The
// path it removes is in one of two buffers, named by `g_current` (-1: none):
// a new path (--each's next output) is copied into the other one and only
// then made current, so that a signal never finds half a path.
char g_temporaries[2][4096];
volatile std::sig_atomic_t g_current = -1;

void onInterrupt(int signal)
{
    const std::sig_atomic_t current = g_current;
    if (current >= 0) ::unlink(g_temporaries[current]);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Does nothing: with a handler in place, a write past the file-size limit
// fails with EFBIG instead of killing the process.
void onFileSizeLimit(int) {}

void installUnlessIgnored(int signal, void (*handler)(int))
{
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

// Whether the open file `fd` still has the name `path`.
bool stillNamed(int fd, const std::string& path)
{
    struct stat byFd {};
    struct stat byName {};
    return ::fstat(fd, &byFd) == 0 && byFd.st_nlink > 0 && ::lstat(path.c_str(), &byName) == 0 &&
           byFd.st_dev == byName.st_dev && byFd.st_ino == byName.st_ino;
}

// Removes the temporary files of `name` in `folder` that no live run holds
// locked. Nothing else is touched: not another output's, not a link, not a
// file that is locked or cannot be opened.
void removeAbandonedTemporaries(const std::string& folder, const std::string& name)
{
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> candidates;
    while (const dirent* entry = ::readdir(dir)) {
        if (isTemporaryOf(entry->d_name, name)) candidates.push_back(folder + entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& path : candidates) {
        const int fd =
            ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            stillNamed(fd, path)) {
            ::unlink(path.c_str());
        }
        ::close(fd);
    }
}

int renameNoReplace(const char* from, const char* to)
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#elif defined(SYS_renameat2)
    return static_cast<int>(
        ::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
#else
    errno = ENOSYS;
    return -1;
#endif
}

bool isUnsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

// Puts `from` in place as `to` unless `to` exists (then fails with EEXIST),
// by the strongest means the file system has: an atomic rename that never
// replaces; else a link, which fails where the name exists; else (FAT32,
// exFAT, some network shares, which have neither) a check that the name is
// free, then a rename. Only there can a file that someone else creates
// between the check and the rename be replaced.
int placeWithoutReplacing(const char* from, const char* to)
{
    if (renameNoReplace(from, to) == 0) return 0;
    if (!isUnsupported(errno)) return -1;
    if (::link(from, to) == 0) {
        ::unlink(from);
        return 0;
    }
    if (errno != EPERM && !isUnsupported(errno)) return -1;
    struct stat st {};
    if (::lstat(to, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    if (errno != ENOENT) return -1;
    return ::rename(from, to);
}

// Flushes the folder's entries, so that the new name survives a power cut.
// A folder that cannot be opened or a file system that cannot flush folders
// is not a failure: there is nothing more to do there.
bool syncFolder(const std::string& folder, std::string& reason)
{
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;
    const bool synced = ::fsync(fd) == 0 || isUnsupported(errno) || errno == EBADF;
    if (!synced) reason = std::strerror(errno);
    ::close(fd);
    return synced;
}

timespec timespecOf(std::int64_t ns)
{
    constexpr std::int64_t kSecond = 1000000000;
    std::int64_t seconds = ns / kSecond, rest = ns % kSecond;
    if (rest < 0) {
        rest += kSecond;
        --seconds;
    }
    timespec t{};
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = static_cast<long>(rest);
    return t;
}

void closeLock(PendingOutput& out)
{
    if (out.readBack >= 0) ::close(static_cast<int>(out.readBack));
    out.readBack = -1;
    if (out.held < 0) return;
    ::close(static_cast<int>(out.held));
    out.held = -1;
}

}  // namespace

void removeAbandonedOf(const std::string& path)
{
    std::string folder, name;
    splitPath(path, folder, name);
    removeAbandonedTemporaries(folder, name);
}

bool createTemporary(PendingOutput& out, std::string& reason)
{
    std::string folder, name;
    splitPath(out.finalPath, folder, name);
    removeAbandonedTemporaries(folder, name);
    const std::string pattern = folder + "." + name + ".XXXXXX.part";
    // Another run's clean-up may take a new file before it is locked, and
    // remove it: then make another.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        const int fd = ::mkostemps(buffer.data(), 5, O_CLOEXEC);
        if (fd < 0) {
            reason = std::strerror(errno);
            return false;
        }
        // Where the file system has no locks, no run can lock any temporary
        // file, so none is ever removed as abandoned.
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        if (!stillNamed(fd, buffer.data())) {
            ::close(fd);
            continue;
        }
        // mkstemps makes the file private; the output gets the usual permissions.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
        out.temporaryPath = buffer.data();
        out.held = fd;
        return true;
    }
    reason = "every temporary file made was removed at once by another run";
    return false;
}

bool commitOutput(PendingOutput& out, bool overwrite, std::string& reason)
{
    // Its times go with the data in the flush, as what the file system keeps
    // of it; the rename keeps them.
    if (out.held >= 0 && out.timed) {
        const timespec times[2] = {timespecOf(out.accessedNs), timespecOf(out.modifiedNs)};
        ::futimens(static_cast<int>(out.held), times);
    }
    // The data reaches the device before the name does, so that a power cut
    // never leaves a cut file under the output's name. A failed flush is a
    // failed write.
    if (out.held >= 0 && ::fsync(static_cast<int>(out.held)) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    struct stat before {};
    const bool replacing = overwrite && ::lstat(out.finalPath.c_str(), &before) == 0;
    const int result =
        overwrite ? ::rename(out.temporaryPath.c_str(), out.finalPath.c_str())
                  : placeWithoutReplacing(out.temporaryPath.c_str(), out.finalPath.c_str());
    if (result != 0) {
        reason = errno == EEXIST ? "already exists (use -y to replace it)" : std::strerror(errno);
        return false;
    }
    g_current = -1;
    out.temporaryPath.clear();
    closeLock(out);
    std::string folder, name;
    splitPath(out.finalPath, folder, name);
    if (!syncFolder(folder, reason)) {
        // A run that fails leaves nothing under the output's name, unless
        // the name held a file (-y) that the output has replaced: the
        // complete output is all there is of either, and it stays.
        if (replacing) {
            reason = "the folder could not be flushed (" + reason +
                     "): the output is complete and has replaced the earlier file, but a power "
                     "cut could still lose it";
        } else {
            ::unlink(out.finalPath.c_str());
        }
        return false;
    }
    return true;
}

int writeHeldAt(const PendingOutput& out, const std::uint8_t* data, std::size_t size,
                std::int64_t offset)
{
    const int fd = static_cast<int>(out.held);
    while (size > 0) {
        const std::size_t want = size < SSIZE_MAX ? size : SSIZE_MAX;
        const ssize_t wrote = ::pwrite(fd, data, want, static_cast<off_t>(offset));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return errno;
        if (wrote == 0) return EIO;
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
        offset += wrote;
    }
    return 0;
}

std::int64_t readHeldAt(PendingOutput& out, std::uint8_t* data, std::size_t size,
                        std::int64_t offset)
{
    // Read back through a descriptor of its own: some file systems in user
    // space (fusefat, as cameras' cards are mounted without the kernel's
    // driver) corrupt a write that follows a read on the same open file.
    // Opened by name, and taken only if it is the file held.
    if (out.readBack < 0) {
        int fd;
        do {
            fd = ::open(out.temporaryPath.c_str(), O_RDONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return -errno;
        struct stat held {
        }, opened{};
        if (::fstat(static_cast<int>(out.held), &held) != 0 || ::fstat(fd, &opened) != 0 ||
            held.st_dev != opened.st_dev || held.st_ino != opened.st_ino) {
            ::close(fd);
            return -ESTALE;
        }
        out.readBack = fd;
    }
    const std::size_t want = size < SSIZE_MAX ? size : SSIZE_MAX;
    for (;;) {
        const ssize_t got =
            ::pread(static_cast<int>(out.readBack), data, want, static_cast<off_t>(offset));
        if (got >= 0) return got;
        if (errno != EINTR) return -errno;
    }
}

void startWriteback(PendingOutput& out)
{
#if defined(__linux__)
    // Only what was added since the last call: asked for the whole file
    // each time, the kernel would look through all of it again.
    // Whole blocks of 8 MiB, never the page still being filled.
    constexpr std::int64_t kBlock = std::int64_t{8} << 20;
    struct stat st {};
    if (out.held < 0 || ::fstat(static_cast<int>(out.held), &st) != 0) return;
    const std::int64_t upTo = st.st_size / kBlock * kBlock;
    if (upTo <= out.writebackFrom) return;
    ::sync_file_range(static_cast<int>(out.held), out.writebackFrom, upTo - out.writebackFrom,
                      SYNC_FILE_RANGE_WRITE);
    out.writebackFrom = upTo;
#else
    (void)out;
#endif
}

void discardOutput(PendingOutput& out)
{
    if (!out.temporaryPath.empty()) {
        g_current = -1;
        // Unlinked while still locked, so that no other run's clean-up takes
        // it in between.
        ::unlink(out.temporaryPath.c_str());
        out.temporaryPath.clear();
    }
    closeLock(out);
}

void removeOnInterrupt(const PendingOutput& out)
{
    if (out.temporaryPath.size() < sizeof g_temporaries[0]) {
        const std::sig_atomic_t next = g_current == 0 ? 1 : 0;
        std::memcpy(g_temporaries[next], out.temporaryPath.c_str(), out.temporaryPath.size() + 1);
        g_current = next;
    } else {
        g_current = -1;
    }
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) installUnlessIgnored(signal, onInterrupt);
    installUnlessIgnored(SIGXFSZ, onFileSizeLimit);
}
