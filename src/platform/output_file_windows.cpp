#include "platform/output_file.h"

#include "platform/files.h"
#include "platform/paths.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// _read and _write's limit, kept for WriteFile and ReadFile too.
constexpr std::size_t kLargestTransfer = std::size_t{1} << 30;

// For the console handler, which runs on a thread of its own while the
// main thread writes: the temporary file's handle (null: none), and the
// main thread, which the handler stops before it looks.
struct Interrupted {
    std::atomic<HANDLE> held{nullptr};
    HANDLE mainThread = nullptr;
};
Interrupted g_interrupted{};
// Held by the commit from the moment the console handler may no longer
// delete the file until its name is the output's, and taken by the handler
// before it stops the main thread: SuspendThread does not wait for the
// thread to stop, so without it the handler could read the file's handle
// just before the commit clears it, and delete the output once renamed
// (with -y, after it has replaced the earlier file). Either the handler
// deletes the temporary file before the rename, or it finds none after.
SRWLOCK g_commitLock = SRWLOCK_INIT;

// The system's reason as the C runtime's number for it, or 0 where it has
// none.
int errnoOf(DWORD error)
{
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        default:
            return 0;
    }
}

// The system's reason in the words the messages know (those of the C
// runtime, as on other systems), else Windows' own.
std::string reasonOf(DWORD error)
{
    if (const int number = errnoOf(error); number != 0) return std::strerror(number);
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring words = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
    if (text != nullptr) ::LocalFree(text);
    while (!words.empty() && (words.back() == L'\r' || words.back() == L'\n' ||
                              words.back() == L'.' || words.back() == L' ')) {
        words.pop_back();
    }
    if (words.empty()) return "Windows error " + std::to_string(error);
    return platform::narrow(words);
}

HANDLE handleOf(const PendingOutput& out)
{
    return reinterpret_cast<HANDLE>(out.held);
}

OVERLAPPED at(std::int64_t offset)
{
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return where;
}

// Has the file removed when its last handle closes: through the handle,
// whatever its name is by then.
bool markForDeletion(HANDLE file)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                        sizeof disposition) != 0;
}

// `path` as the file system's own rename takes it: in full, in the
// system's namespace ("\??\C:\...", "\??\UNC\server\share\...").
std::wstring systemPathOf(const std::string& path)
{
    const std::wstring wide = platform::widen(path);
    const DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return std::wstring();
    std::wstring full(n, L'\0');
    const DWORD written = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    if (written == 0 || written >= n) return std::wstring();
    full.resize(written);
    if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) {
        return L"\\??\\" + full.substr(4);
    }
    if (full.rfind(L"\\\\", 0) == 0) return L"\\??\\UNC\\" + full.substr(2);
    return L"\\??\\" + full;
}

// Gives the held file the name `path` in the same folder; false with the
// system's error where it cannot (ERROR_ALREADY_EXISTS where the name is
// taken and `replace` is false).
bool renameHeld(HANDLE file, const std::string& path, bool replace, DWORD& error)
{
    const std::wstring name = systemPathOf(path);
    if (name.empty()) {
        error = ::GetLastError();
        return false;
    }
    const std::size_t nameBytes = name.size() * sizeof(wchar_t);
    std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = replace ? TRUE : FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(rename->FileName, name.data(), nameBytes);
    if (::SetFileInformationByHandle(file, FileRenameInfo, rename,
                                     static_cast<DWORD>(buffer.size())) != 0) {
        return true;
    }
    error = ::GetLastError();
    return false;
}

// Removes the temporary files of `name` in `folder` that no live run holds:
// a live run keeps its file open without sharing deletion, so DeleteFileW
// fails on it. Links and folders of that name are left alone.
void removeAbandonedTemporaries(const std::string& folder, const std::string& name)
{
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(platform::widen(folder + ".*.part").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    std::vector<std::wstring> candidates;
    do {
        const DWORD skip = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
        if ((found.dwFileAttributes & skip) == 0 &&
            isTemporaryOf(platform::narrow(found.cFileName), name)) {
            candidates.push_back(platform::widen(folder) + found.cFileName);
        }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    for (const std::wstring& path : candidates) ::DeleteFileW(path.c_str());
}

// Six characters that name a new temporary file; never the same twice in a
// run, and unlikely to be another run's.
std::string uniqueSuffix()
{
    static unsigned counter = 0;
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    std::uint64_t seed = static_cast<std::uint64_t>(now.QuadPart) * 0x9E3779B97F4A7C15ULL ^
                         (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 20) ^ ++counter;
    std::string out;
    for (int i = 0; i < 6; ++i) {
        out += kLetters[seed % 36];
        seed = seed / 36 + 0x2545F4914F6CDD1DULL * (seed & 0xFF);
    }
    return out;
}

void closeHeld(PendingOutput& out)
{
    if (out.held == -1) return;
    ::CloseHandle(handleOf(out));
    out.held = -1;
}

// Nanoseconds since 1970 as a FILETIME (100 ns steps since 1601).
FILETIME fileTimeOf(std::int64_t ns)
{
    constexpr std::int64_t kFrom1601To1970 = 116444736000000000;
    std::int64_t steps = ns / 100;
    if (ns % 100 < 0) --steps;
    const auto value = static_cast<std::uint64_t>(steps + kFrom1601To1970);
    FILETIME time{};
    time.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return time;
}

BOOL WINAPI onConsoleEvent(DWORD)
{
    // Every event that ends the process (Ctrl-C, Ctrl-Break, the console
    // closed, log-off, shutdown) ends it here, without the temporary file.
    // The main thread stops first, so nothing writes to the file and no
    // failure of its own is reported; the file goes when the process's
    // exit closes the handle.
    // The lock first: a main thread stopped while it holds the lock would
    // hold it for ever.
    ::AcquireSRWLockExclusive(&g_commitLock);
    if (g_interrupted.mainThread != nullptr) ::SuspendThread(g_interrupted.mainThread);
    const HANDLE held = g_interrupted.held.load();
    if (held != nullptr) markForDeletion(held);
    // Not ExitProcess: its clean-up (the C runtime's atexit handlers, its
    // stdio flush) would wait for locks the stopped main thread may hold,
    // in the middle of the progress line say. The system closes the
    // handles, and the file marked goes with its handle.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    return TRUE;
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
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = folder + "." + name + "." + uniqueSuffix() + ".part";
        // Held with the right to delete and rename it, shared with no one
        // else who would: another run's clean-up cannot take it, which is
        // what marks it as alive, and it is renamed into place through this
        // very handle. The muxer writes through it too (writeHeldAt).
        const HANDLE handle =
            ::CreateFileW(platform::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                          FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            reason = reasonOf(error);
            return false;
        }
        out.temporaryPath = path;
        out.held = reinterpret_cast<std::intptr_t>(handle);
        return true;
    }
    reason = "no free name for the temporary file";
    return false;
}

int writeHeldAt(const PendingOutput& out, const std::uint8_t* data, std::size_t size,
                std::int64_t offset)
{
    while (size > 0) {
        const DWORD want = static_cast<DWORD>(size < kLargestTransfer ? size : kLargestTransfer);
        OVERLAPPED where = at(offset);
        DWORD wrote = 0;
        if (!::WriteFile(handleOf(out), data, want, &wrote, &where)) {
            const int number = errnoOf(::GetLastError());
            return number != 0 ? number : EIO;
        }
        if (wrote == 0) return EIO;
        data += wrote;
        size -= wrote;
        offset += wrote;
    }
    return 0;
}

std::int64_t readHeldAt(PendingOutput& out, std::uint8_t* data, std::size_t size,
                        std::int64_t offset)
{
    const DWORD want = static_cast<DWORD>(size < kLargestTransfer ? size : kLargestTransfer);
    OVERLAPPED where = at(offset);
    DWORD got = 0;
    if (::ReadFile(handleOf(out), data, want, &got, &where)) return got;
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF) return 0;
    const int number = errnoOf(error);
    return -(number != 0 ? number : EIO);
}

bool commitOutput(PendingOutput& out, bool overwrite, std::string& reason)
{
    const HANDLE file = handleOf(out);
    // Its times are set after its last write, which would otherwise move
    // them, and go with the data in the flush; the rename keeps them.
    if (out.timed) {
        const FILETIME accessed = fileTimeOf(out.accessedNs);
        const FILETIME written = fileTimeOf(out.modifiedNs);
        ::SetFileTime(file, nullptr, &accessed, &written);
    }
    // The data reaches the device before the name does, so that a power cut
    // never leaves a cut file under the output's name. A failed flush is a
    // failed write.
    if (!::FlushFileBuffers(file)) {
        reason = reasonOf(::GetLastError());
        return false;
    }
    // The console handler deletes the file through this handle, whatever
    // its name: it must not find it once the name is the output's. A
    // Ctrl-C that comes while the lock is held ends the process once the
    // rename is done: the output is complete under its name.
    ::AcquireSRWLockExclusive(&g_commitLock);
    g_interrupted.held.store(nullptr);
    const bool replacing = overwrite && pathExists(out.finalPath);
    // Renamed through the handle that has held the file since it was
    // made: no other process can open, take or remove it in between.
    // Without `overwrite` the rename fails where the name exists.
    DWORD error = 0;
    if (!renameHeld(file, out.finalPath, overwrite, error)) {
        // Still the temporary file: a Ctrl-C deletes it again.
        g_interrupted.held.store(file);
        ::ReleaseSRWLockExclusive(&g_commitLock);
        reason = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
                     ? "already exists (use -y to replace it)"
                     : reasonOf(error);
        return false;
    }
    out.temporaryPath.clear();
    ::ReleaseSRWLockExclusive(&g_commitLock);
    // The new name to the device as well: the file's flush writes what the
    // file system keeps of it, its entry under the new name included.
    if (!::FlushFileBuffers(file)) {
        reason = reasonOf(::GetLastError());
        // A run that fails leaves nothing under the output's name, unless
        // the name held a file (-y) that the output has replaced: the
        // complete output is all there is of either, and it stays.
        if (replacing) {
            reason = "the output could not be flushed (" + reason +
                     "): it is complete and has replaced the earlier file, but a power cut could "
                     "still lose it";
        } else {
            markForDeletion(file);
        }
        closeHeld(out);
        return false;
    }
    closeHeld(out);
    return true;
}

void startWriteback(PendingOutput&) {}

void discardOutput(PendingOutput& out)
{
    if (out.held != -1) {
        // Marked while still held, so that no other run's clean-up takes it
        // in between; it goes as the handle closes.
        if (markForDeletion(handleOf(out))) out.temporaryPath.clear();
        g_interrupted.held.store(nullptr);
        closeHeld(out);
    }
    if (!out.temporaryPath.empty()) {
        ::DeleteFileW(platform::widen(out.temporaryPath).c_str());
        out.temporaryPath.clear();
    }
}

void removeOnInterrupt(const PendingOutput& out)
{
    if (g_interrupted.mainThread == nullptr) {
        ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                          &g_interrupted.mainThread, THREAD_SUSPEND_RESUME, FALSE, 0);
    }
    g_interrupted.held.store(out.held == -1 ? nullptr : handleOf(out));
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}
