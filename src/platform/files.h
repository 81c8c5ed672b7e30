#pragma once

// Files on each system: opening and measuring a recording, allocating its
// image, telling whether two names are the same file, hxdemux's output
// files, and the terminal. With paths.h (names and folders) and
// output_file.h (hxremux's output put in place when complete) this is all
// that differs between the systems; above it, only each program's entry
// point knows that Windows hands over its command line in UTF-16.
//
// Paths are UTF-8 on every system.

#include <cstddef>
#include <cstdint>
#if defined(_WIN32)
#include <string>
#include <vector>
#endif

namespace platform {

using FileHandle = int;  // a POSIX or C runtime file descriptor
constexpr FileHandle kNoFile = -1;

// Where the system keeps only the low 8 bits of an exit status.
#if defined(_WIN32)
constexpr bool kExitStatusKeepsOnly8Bits = false;
#else
constexpr bool kExitStatusKeepsOnly8Bits = true;
#endif

struct FileIdentity {
    std::uint64_t volume;
    std::uint64_t index;
};

FileHandle openForReading(const char* path);

// Size of the opened input, or -1 where it has none (a directory, a pipe).
std::int64_t measureSize(FileHandle file);

// Reads until `size` bytes have arrived, the file ends or a read fails;
// returns the number of bytes read.
std::int64_t readFully(FileHandle file, std::uint8_t* dest, std::int64_t size);

// Reads up to `size` bytes at `offset`, without moving the file position
// anyone else relies on; returns the bytes read (0 at the end of the file)
// or -1 on failure.
std::int64_t readAt(FileHandle file, std::uint8_t* dest, std::int64_t size, std::int64_t offset);

// Reads up to `size` bytes from where the file is (standard input, a pipe);
// returns the bytes read (0 at its end) or -1 on failure.
std::int64_t readSome(FileHandle file, std::uint8_t* dest, std::int64_t size);

// Standard input, for reading bytes as they are (never text).
FileHandle standardInput();

// Whether standard output (1) or standard error (2) is a terminal. On
// Windows that is a console (not the NUL device, which the C runtime also
// calls a terminal), which is then set to take the escape sequences a
// line rewritten in place uses, as terminals elsewhere do.
bool isTerminal(int stream);

// When the opened file was last modified, in the system's own unit (for
// telling whether it changed, never for showing), or -1.
std::int64_t modificationStamp(FileHandle file);

// A file's times, in nanoseconds since 1970-01-01 00:00 UTC.
struct FileTimes {
    std::int64_t modified = 0;
    std::int64_t accessed = 0;
};

// The opened file's times of last modification and last access; false
// where the system gives none.
bool fileTimes(FileHandle file, FileTimes* times);

void closeInput(FileHandle file);

bool identifyOpenFile(FileHandle file, FileIdentity* identity);

// False when nothing exists under `path` (or it cannot be identified).
bool identifyPath(const char* path, FileIdentity* identity);

// One heap block of at least `size` bytes (at least one byte even for an
// empty input), or nullptr. Large blocks are placed so that the kernel can
// back them with huge pages: the first touch of a fresh gigabyte otherwise
// costs more than reading the file into it.
std::uint8_t* allocateImage(std::size_t size);
void releaseImage(std::uint8_t* image);

// Text outputs get the system's line ending for each line feed.
FileHandle createOutput(const char* path, bool text);

struct WriteSlice {
    const void* data;
    std::size_t size;
};

// Writes every slice, in order, at the current position; false on failure.
bool writeSlices(FileHandle file, const WriteSlice* slices, int count);

bool seekToStart(FileHandle file);
bool closeOutput(FileHandle file);

#if defined(_WIN32)
// The command line as Windows passes it (UTF-16), in UTF-8.
std::vector<std::string> utf8Arguments(int argc, wchar_t** argv);

// The arguments as main() takes them: a pointer to each, then a null one.
std::vector<char*> argvOf(std::vector<std::string>& args);

// A UTF-8 text as Windows' wide-character calls take it, and back.
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);
#endif

}  // namespace platform
