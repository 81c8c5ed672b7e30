/*
 * Provides file access over C runtime descriptors, dropping to the Win32 handle beneath for
 * positioned reads, times and identity. Paths come in as UTF-8 and become UTF-16 only at the
 * system call, through widen. A handle taken from a descriptor still belongs to it and is not
 * closed separately; identifyPath closes the one it opens itself. Each transfer is capped, so
 * readFully and writeSlices loop, while readAt and readSome may return less than was asked.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace platform {

namespace {

// _read and _write take an unsigned int count.
constexpr std::int64_t kLargestTransfer = std::int64_t{1} << 30;

bool identify(HANDLE handle, FileIdentity* identity)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle, &info)) return false;
    identity->volume = info.dwVolumeSerialNumber;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 0x100000005.
    identity->index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

}  // namespace

std::wstring widen(const std::string& utf8)
{
    // A length of -1 makes the count include the terminator: "abc" gives 4 and even an empty
    // string gives 1, so 0 can only mean failure. The resize below drops the terminator again.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), n);
    wide.resize(static_cast<std::size_t>(n - 1));
    return wide;
}

std::string narrow(const std::wstring& wide)
{
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string utf8(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, utf8.data(), n, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(n - 1));
    return utf8;
}

// The pointers lead into the strings of `args`, which must outlive the result and stay unchanged
// while it is used. The closing null is one entry more than there are arguments.
std::vector<char*> argvOf(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

std::vector<std::string> utf8Arguments(int argc, wchar_t** argv)
{
    std::vector<std::string> out;
    for (int i = 0; i < argc; ++i) out.push_back(narrow(argv[i]));
    return out;
}

FileHandle openForReading(const char* path)
{
    return ::_wopen(widen(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

std::int64_t measureSize(FileHandle file)
{
    struct _stati64 st {};
    if (::_fstati64(file, &st) != 0) return -1;
    // Pipes, devices and folders have no size to rely on and give -1, as a failed query does; 0 is
    // an empty regular file.
    if ((st.st_mode & _S_IFMT) != _S_IFREG) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

// A count below `size` means the end of the file or an error, which the result does not tell
// apart.
std::int64_t readFully(FileHandle file, std::uint8_t* dest, std::int64_t size)
{
    std::int64_t done = 0;
    while (done < size) {
        const std::int64_t want = size - done < kLargestTransfer ? size - done : kLargestTransfer;
        const int got = ::_read(file, dest + done, static_cast<unsigned>(want));
        if (got <= 0) break;
        done += got;
    }
    return done;
}

std::int64_t readAt(FileHandle file, std::uint8_t* dest, std::int64_t size, std::int64_t offset)
{
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file));
    if (handle == INVALID_HANDLE_VALUE) return -1;
    // The position travels with the request instead of coming from the file pointer. An offset of
    // 5 GiB, 0x140000000, splits into OffsetHigh 1 and Offset 0x40000000.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    const DWORD want = static_cast<DWORD>(size < kLargestTransfer ? size : kLargestTransfer);
    DWORD got = 0;
    if (!::ReadFile(handle, dest, want, &got, &at)) {
        // With an OVERLAPPED, a read starting at the end of the file fails with this error, so it
        // is turned into a count of 0.
        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return static_cast<std::int64_t>(got);
}

std::int64_t readSome(FileHandle file, std::uint8_t* dest, std::int64_t size)
{
    const auto want = static_cast<unsigned>(size < kLargestTransfer ? size : kLargestTransfer);
    return ::_read(file, dest, want);
}

bool isTerminal(int stream)
{
    // Any stream number but 1 means standard error. GetConsoleMode fails on a file or pipe, which
    // is how redirected output is recognised.
    const HANDLE handle = ::GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) return false;
    // Consoles before Windows 10 show the sequences as they are; theirs is
    // the only case where this fails, and nothing better can be done there.
    ::SetConsoleMode(handle, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    return true;
}

// In text mode the runtime would turn CR LF into LF and take Ctrl-Z as the end of input, damaging
// binary data.
FileHandle standardInput()
{
    ::_setmode(0, _O_BINARY);
    return 0;
}

// The result is the raw FILETIME, in 100 ns steps since 1601, so it cannot be compared with the
// nanoseconds fileTimes gives.
std::int64_t modificationStamp(FileHandle file)
{
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file));
    FILETIME written{};
    if (handle == INVALID_HANDLE_VALUE || !::GetFileTime(handle, nullptr, nullptr, &written)) {
        return -1;
    }
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(written.dwHighDateTime) << 32) |
                                     written.dwLowDateTime);
}

namespace {

// A FILETIME (100 ns steps since 1601) in nanoseconds since 1970.
std::int64_t unixNanoseconds(const FILETIME& time)
{
    constexpr std::int64_t kFrom1601To1970 = 116444736000000000;  // in 100 ns steps
    const auto steps = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    // One second after the start of 1970 is 116444736010000000 steps: the difference of 10000000,
    // times 100, is 1000000000 ns. Earlier times come out negative.
    return (steps - kFrom1601To1970) * 100;
}

}  // namespace

bool fileTimes(FileHandle file, FileTimes* times)
{
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file));
    FILETIME accessed{}, written{};
    if (handle == INVALID_HANDLE_VALUE || !::GetFileTime(handle, nullptr, &accessed, &written)) {
        return false;
    }
    times->modified = unixNanoseconds(written);
    times->accessed = unixNanoseconds(accessed);
    return true;
}

void closeInput(FileHandle file)
{
    ::_close(file);
}

bool identifyOpenFile(FileHandle file, FileIdentity* identity)
{
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file));
    return handle != INVALID_HANDLE_VALUE && identify(handle, identity);
}

bool identifyPath(const char* path, FileIdentity* identity)
{
    // Asking for no access rights is enough to query the identity and avoids sharing conflicts
    // with other handles; backup semantics let a folder be opened too.
    const HANDLE handle = ::CreateFileW(
        widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool ok = identify(handle, identity);
    ::CloseHandle(handle);
    return ok;
}

std::uint8_t* allocateImage(std::size_t size)
{
    // malloc(0) may return null, so one byte is requested and null always means failure.
    return static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
}

void releaseImage(std::uint8_t* image)
{
    std::free(image);
}

FileHandle createOutput(const char* path, bool text)
{
    const int mode = _O_WRONLY | _O_CREAT | _O_TRUNC | _O_NOINHERIT | (text ? _O_TEXT : _O_BINARY);
    return ::_wopen(widen(path).c_str(), mode, _S_IREAD | _S_IWRITE);
}

// On false, earlier slices and part of the current one may already be written. Empty slices are
// skipped.
bool writeSlices(FileHandle file, const WriteSlice* slices, int count)
{
    for (int i = 0; i < count; ++i) {
        const auto* p = static_cast<const std::uint8_t*>(slices[i].data);
        auto left = static_cast<std::int64_t>(slices[i].size);
        while (left > 0) {
            const std::int64_t want = left < kLargestTransfer ? left : kLargestTransfer;
            const int wrote = ::_write(file, p, static_cast<unsigned>(want));
            if (wrote <= 0) return false;
            p += wrote;
            left -= wrote;
        }
    }
    return true;
}

bool seekToStart(FileHandle file)
{
    return ::_lseeki64(file, 0, SEEK_SET) == 0;
}

bool closeOutput(FileHandle file)
{
    return ::_close(file) == 0;
}

}  // namespace platform
