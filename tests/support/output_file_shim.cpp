// Preloaded into hxremux to make the moments and file systems that its
// output's tests need, each switched on by an environment variable:
//
//   HXREMUX_GATE=DIR               the first write to a ".part" file creates
//                                  DIR/reached, then waits until DIR/go
//                                  exists: the run is held at a known point,
//                                  its temporary file made and its signal
//                                  handlers in place.
//   HXREMUX_FAIL_FSYNC=ERRNO       fsync of a ".part" file fails with ERRNO.
//   HXREMUX_FAIL_FOLDER_FSYNC=ERRNO  fsync of a folder fails with ERRNO.
//   HXREMUX_NO_RENAME_NOREPLACE=1  renameat2 with flags fails with EINVAL, as
//                                  on file systems that cannot do it.
//   HXREMUX_NO_LINKS=1             link fails with EPERM, as on FAT32.
//   HXREMUX_SHIM_LOG=FILE          each call refused above adds a line to FILE,
//                                  so that a test sees that the path it means
//                                  to test was taken.

// Both pwrite and pwrite64 are defined here under their own names, which
// the headers would otherwise map onto one another.
#undef _FILE_OFFSET_BITS

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

template <typename Function>
Function real(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool isPartFile(int fd)
{
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n < 5) return false;
    target[n] = '\0';
    return std::strcmp(target + n - 5, ".part") == 0;
}

bool isFolder(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

void logRefusal(const char* what)
{
    const char* log = std::getenv("HXREMUX_SHIM_LOG");
    if (log == nullptr) return;
    const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string line = std::string(what) + "\n";
    if (::write(fd, line.data(), line.size()) < 0) {
    }
    ::close(fd);
}

// Fails the call with the errno named by `variable`, if it is set.
bool failsBy(const char* variable, const char* what)
{
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') return false;
    logRefusal(what);
    errno = std::atoi(value);
    return true;
}

void holdAtGate()
{
    const char* gate = std::getenv("HXREMUX_GATE");
    if (gate == nullptr) return;
    const std::string reached = std::string(gate) + "/reached";
    const std::string go = std::string(gate) + "/go";
    const int fd = ::open(reached.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    const timespec pause{0, 1000000};
    while (::access(go.c_str(), F_OK) != 0) ::nanosleep(&pause, nullptr);
}

// The output is written at offsets through the descriptor the run holds;
// write() stays for anything written at the file's position.
void gateFirstWrite(int fd)
{
    static bool passed = false;
    if (!passed && isPartFile(fd)) {
        passed = true;
        holdAtGate();
    }
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buffer, size_t count)
{
    static const auto realWrite = real<ssize_t (*)(int, const void*, size_t)>("write");
    gateFirstWrite(fd);
    return realWrite(fd, buffer, count);
}

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset)
{
    static const auto realWrite = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    gateFirstWrite(fd);
    return realWrite(fd, buffer, count, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset)
{
    static const auto realWrite = real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    gateFirstWrite(fd);
    return realWrite(fd, buffer, count, offset);
}

extern "C" int fsync(int fd)
{
    static const auto realFsync = real<int (*)(int)>("fsync");
    if (isFolder(fd) ? failsBy("HXREMUX_FAIL_FOLDER_FSYNC", "folder fsync")
                     : isPartFile(fd) && failsBy("HXREMUX_FAIL_FSYNC", "fsync")) {
        return -1;
    }
    return realFsync(fd);
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to,
                         unsigned int flags)
{
    static const auto realRenameat2 =
        real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    if (flags != 0 && std::getenv("HXREMUX_NO_RENAME_NOREPLACE") != nullptr) {
        logRefusal("renameat2");
        errno = EINVAL;
        return -1;
    }
    return realRenameat2(fromFolder, from, toFolder, to, flags);
}

extern "C" int link(const char* from, const char* to)
{
    static const auto realLink = real<int (*)(const char*, const char*)>("link");
    if (std::getenv("HXREMUX_NO_LINKS") != nullptr) {
        logRefusal("link");
        errno = EPERM;
        return -1;
    }
    return realLink(from, to);
}
