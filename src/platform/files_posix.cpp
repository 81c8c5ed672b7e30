/*
 * Implements the file layer on POSIX descriptors, reporting failure through return values.
 * Opening, reading and writing start again when a signal interrupts them. readFully and
 * writeSlices also carry on after a short transfer, while readAt and readSome return whatever one
 * successful call delivers. Image memory comes from the malloc family on both allocation paths, so
 * one free releases it.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace platform {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Linux moves at most 2 GiB minus 4 KiB in one read(); 1 GiB stays clear of that.
constexpr std::int64_t kLargestRead = std::int64_t{1} << 30;

#ifdef IOV_MAX
// The system rejects a writev with more entries than this, so writeSlices works in batches.
constexpr int kMaxIovecs = IOV_MAX;
#else
constexpr int kMaxIovecs = 1024;
#endif

}  // namespace

FileHandle openForReading(const char* path)
{
    int fd;
    do {
        // O_CLOEXEC keeps the descriptor from leaking into a program started with exec.
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::int64_t measureSize(FileHandle file)
{
    struct stat st {};
    if (::fstat(file, &st) != 0) return -1;
    if (S_ISREG(st.st_mode)) return static_cast<std::int64_t>(st.st_size);
    if (S_ISBLK(st.st_mode)) {
        // A block device has no useful st_size, so seeking to the end gives its size. The position
        // must then return to the start, or a following readFully would find nothing.
        const off_t end = ::lseek(file, 0, SEEK_END);
        if (end < 0 || ::lseek(file, 0, SEEK_SET) != 0) return -1;
        return static_cast<std::int64_t>(end);
    }
    return -1;
}

std::int64_t readFully(FileHandle file, std::uint8_t* dest, std::int64_t size)
{
    std::int64_t done = 0;
    while (done < size) {
        const std::int64_t want = size - done < kLargestRead ? size - done : kLargestRead;
        const ssize_t got = ::read(file, dest + done, static_cast<std::size_t>(want));
        // Tested before the general exit below; otherwise an interrupted read would pass for the
        // end of the file.
        if (got < 0 && errno == EINTR) continue;
        // End of file and a failed read both stop here, and the caller sees only a count below
        // `size`.
        if (got <= 0) break;
        done += got;
    }
    return done;
}

std::int64_t readAt(FileHandle file, std::uint8_t* dest, std::int64_t size, std::int64_t offset)
{
    // POSIX leaves larger counts undefined by the standard, and the result must fit in ssize_t.
    const std::size_t want = static_cast<std::size_t>(size < SSIZE_MAX ? size : SSIZE_MAX);
    for (;;) {
        const ssize_t got = ::pread(file, dest, want, static_cast<off_t>(offset));
        if (got >= 0) return static_cast<std::int64_t>(got);
        if (errno != EINTR) return -1;
    }
}

std::int64_t readSome(FileHandle file, std::uint8_t* dest, std::int64_t size)
{
    const std::size_t want = static_cast<std::size_t>(size < SSIZE_MAX ? size : SSIZE_MAX);
    for (;;) {
        const ssize_t got = ::read(file, dest, want);
        if (got >= 0) return static_cast<std::int64_t>(got);
        if (errno != EINTR) return -1;
    }
}

bool isTerminal(int stream)
{
    return ::isatty(stream) != 0;
}

FileHandle standardInput()
{
    return STDIN_FILENO;
}

std::int64_t modificationStamp(FileHandle file)
{
    struct stat st {};
    if (::fstat(file, &st) != 0) return -1;
    // Seconds and nanoseconds are joined in one number, so two changes within the same second can
    // still differ.
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool fileTimes(FileHandle file, FileTimes* times)
{
    struct stat st {};
    if (::fstat(file, &st) != 0) return false;
    times->modified =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    times->accessed =
        static_cast<std::int64_t>(st.st_atim.tv_sec) * 1000000000 + st.st_atim.tv_nsec;
    return true;
}

void closeInput(FileHandle file)
{
    ::close(file);
}

bool identifyOpenFile(FileHandle file, FileIdentity* identity)
{
    struct stat st {};
    if (::fstat(file, &st) != 0) return false;
    // Inode numbers repeat across file systems, so a file is identified only by device and inode
    // together.
    identity->volume = static_cast<std::uint64_t>(st.st_dev);
    identity->index = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

bool identifyPath(const char* path, FileIdentity* identity)
{
    struct stat st {};
    // stat follows symbolic links, so a link yields the identity of the file it points to.
    if (::stat(path, &st) != 0) return false;
    identity->volume = static_cast<std::uint64_t>(st.st_dev);
    identity->index = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

std::uint8_t* allocateImage(std::size_t size)
{
    // malloc(0) may return null, which a caller would take for a failed allocation, so an empty
    // input asks for one byte.
    if (size < kHugePage) return static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
    // Without this check the rounding below could wrap around to a tiny block.
    if (size > SIZE_MAX - kHugePage) return nullptr;
    // Rounds up to whole huge pages, as aligned_alloc expects a multiple of the alignment: 5 MiB
    // becomes 6 MiB, and 4 MiB stays as it is.
    const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    void* block = std::aligned_alloc(kHugePage, rounded);
    if (block == nullptr) return nullptr;
#ifdef MADV_HUGEPAGE
    // Only advice: where huge pages are unavailable the block works as is.
    ::madvise(block, rounded, MADV_HUGEPAGE);
#endif
    return static_cast<std::uint8_t*>(block);
}

void releaseImage(std::uint8_t* image)
{
    std::free(image);
}

FileHandle createOutput(const char* path, bool /*text: POSIX makes no difference*/)
{
    int fd;
    do {
        // An existing file is emptied as soon as it is opened. The process's umask narrows the
        // 0666 permissions.
        fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool writeSlices(FileHandle file, const WriteSlice* slices, int count)
{
    struct iovec vec[kMaxIovecs];
    int next = 0;
    while (next < count) {
        int n = 0;
        while (n < kMaxIovecs && next + n < count) {
            vec[n].iov_base = const_cast<void*>(slices[next + n].data);
            vec[n].iov_len = slices[next + n].size;
            ++n;
        }
        // Moving on before the write is sound because the loop below either finishes the whole
        // batch or returns false.
        next += n;
        // Finish this batch, picking up after partial writes.
        struct iovec* pending = vec;
        int left = n;
        while (left > 0) {
            const ssize_t wrote = ::writev(file, pending, left);
            if (wrote < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (wrote == 0) return false;
            auto rest = static_cast<std::size_t>(wrote);
            // With slices of 10, 20 and 30 bytes and 25 written, the first is dropped and 15
            // remain, so the second resumes 15 bytes in with 5 left. Equality also drops a slice
            // that was just completed.
            while (left > 0 && rest >= pending->iov_len) {
                rest -= pending->iov_len;
                ++pending;
                --left;
            }
            if (left > 0) {
                pending->iov_base = static_cast<char*>(pending->iov_base) + rest;
                pending->iov_len -= rest;
            }
        }
    }
    return true;
}

bool seekToStart(FileHandle file)
{
    return ::lseek(file, 0, SEEK_SET) == 0;
}

bool closeOutput(FileHandle file)
{
    // A close interrupted by a signal has still released the descriptor on
    // Linux; retrying could close someone else's.
    return ::close(file) == 0 || errno == EINTR;
}

}  // namespace platform
