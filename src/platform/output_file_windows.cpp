#include "platform/output_file.h"

#include "platform/files.h"
#include "platform/paths.h"

#include <io.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// For the console handler, which runs on a thread of its own while the
// main thread writes: everything it needs is prepared beforehand. What it
// removes is in one of two slots, named by `current` (-1: none): the next
// output's (--each) is written into the other slot and only then made
// current, and the handler stops the main thread before it looks, so that
// it never finds half a path.
struct Temporary {
    wchar_t path[32768];
    HANDLE held;                      // this run's own handle to the file
    BY_HANDLE_FILE_INFORMATION file;  // which file it is, to find FFmpeg's handle
};
struct Interrupted {
    Temporary slots[2];
    std::atomic<int> current{-1};
    HANDLE mainThread;  // stopped before the file is let go
};
Interrupted g_interrupted{};

// The system's reason in the words the messages know (those of the C
// runtime, as on other systems), else Windows' own.
std::string reasonOf(DWORD error)
{
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
            return std::strerror(ENOENT);
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return std::strerror(EACCES);
        case ERROR_WRITE_PROTECT:
            return std::strerror(EROFS);
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return std::strerror(ENOSPC);
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return std::strerror(EEXIST);
        default:
            break;
    }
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
    const int current = g_interrupted.current.load();
    if (current >= 0) g_interrupted.slots[current].held = nullptr;
    ::CloseHandle(reinterpret_cast<HANDLE>(out.held));
    out.held = -1;
}

// Closes every handle this process has to the file (its own, and the C
// runtime descriptor FFmpeg writes through), so that it can be deleted.
void letGoOf(const Temporary& temporary)
{
    const BY_HANDLE_FILE_INFORMATION& file = temporary.file;
    if (temporary.held != nullptr) ::CloseHandle(temporary.held);
    for (int fd = 0; fd < 8192; ++fd) {
        const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
        if (handle == INVALID_HANDLE_VALUE || handle == nullptr) continue;
        BY_HANDLE_FILE_INFORMATION info;
        if (::GetFileType(handle) != FILE_TYPE_DISK ||
            !::GetFileInformationByHandle(handle, &info)) {
            continue;
        }
        if (info.dwVolumeSerialNumber == file.dwVolumeSerialNumber &&
            info.nFileIndexHigh == file.nFileIndexHigh &&
            info.nFileIndexLow == file.nFileIndexLow) {
            ::CloseHandle(handle);
        }
    }
}

BOOL WINAPI onConsoleEvent(DWORD)
{
    // Every event that ends the process (Ctrl-C, Ctrl-Break, the console
    // closed, log-off, shutdown) ends it here, without the temporary file.
    // The main thread stops first, so nothing writes to the file once it
    // is let go, no failure of its own is reported, and the slot stays as
    // it is.
    if (g_interrupted.mainThread != nullptr) ::SuspendThread(g_interrupted.mainThread);
    const int current = g_interrupted.current.load();
    if (current >= 0) {
        letGoOf(g_interrupted.slots[current]);
        ::DeleteFileW(g_interrupted.slots[current].path);
    }
    ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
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
        // Shared for reading and writing (FFmpeg opens it again by name to
        // write it), never for deletion: that is what marks it as alive.
        const HANDLE handle =
            ::CreateFileW(platform::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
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

bool commitOutput(PendingOutput& out, bool overwrite, std::string& reason)
{
    // The data reaches the device before the name does, so that a power cut
    // never leaves a cut file under the output's name. A failed flush is a
    // failed write.
    if (out.held != -1 && !::FlushFileBuffers(reinterpret_cast<HANDLE>(out.held))) {
        reason = reasonOf(::GetLastError());
        return false;
    }
    // Windows renames only a file no handle keeps from deletion, this run's
    // own included. Without MOVEFILE_REPLACE_EXISTING the move fails where
    // the name exists, on every file system.
    closeHeld(out);
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (overwrite ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!::MoveFileExW(platform::widen(out.temporaryPath).c_str(),
                       platform::widen(out.finalPath).c_str(), flags)) {
        const DWORD error = ::GetLastError();
        reason = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
                     ? "already exists (use -y to replace it)"
                     : reasonOf(error);
        return false;
    }
    g_interrupted.current.store(-1);
    out.temporaryPath.clear();
    return true;
}

void startWriteback(PendingOutput&) {}

void discardOutput(PendingOutput& out)
{
    closeHeld(out);
    if (!out.temporaryPath.empty()) {
        g_interrupted.current.store(-1);
        ::DeleteFileW(platform::widen(out.temporaryPath).c_str());
        out.temporaryPath.clear();
    }
}

void removeOnInterrupt(const PendingOutput& out)
{
    const std::wstring wide = platform::widen(out.temporaryPath);
    const int next = g_interrupted.current.load() == 0 ? 1 : 0;
    Temporary& slot = g_interrupted.slots[next];
    const auto held = reinterpret_cast<HANDLE>(out.held);
    if (wide.size() >= sizeof slot.path / sizeof(wchar_t) || out.held == -1 ||
        !::GetFileInformationByHandle(held, &slot.file)) {
        g_interrupted.current.store(-1);
        return;
    }
    if (g_interrupted.mainThread == nullptr) {
        ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                          &g_interrupted.mainThread, THREAD_SUSPEND_RESUME, FALSE, 0);
    }
    slot.held = held;
    std::memcpy(slot.path, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    g_interrupted.current.store(next);
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}
