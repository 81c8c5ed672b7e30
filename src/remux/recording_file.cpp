/*
 * Opens a recording or standard input, feeds its bytes to a ReadWindow through a read callback,
 * and scans it. openRecording sets the handle, the size and the window and copies the header out;
 * the scan then walks the window, and rewindRecording must come before another walk. The callbacks
 * get the RecordingFile's own address as context, where they leave the error number for
 * readFailure and count progress, so the object has to stay where it is while its window is in
 * use.
 */
#include "remux/recording_file.h"

#include "platform/files.h"
#include "remux/messages.h"
#include "remux/progress.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The window's read callback for files. Only bytes beyond furthestRead count as progress, so
// reading a part again adds nothing twice: with 4 MiB reached, a read of 4 MiB at offset 2 MiB
// ends at 6 MiB and advances by 2 MiB.
std::int64_t readRecording(void* context, std::uint8_t* into, std::int64_t count,
                           std::int64_t offset)
{
    auto* file = static_cast<RecordingFile*>(context);
    // Cleared first, so that a failure that sets no errno is stored as 0 and readFailure falls
    // back to its own words.
    errno = 0;
    const std::int64_t got = platform::readAt(file->handle, into, count, offset);
    if (got < 0) file->readErrno = errno;
    if (got > 0 && file->scanProgress != nullptr && offset + got > file->furthestRead) {
        file->scanProgress->advance(offset + got - file->furthestRead);
        file->furthestRead = offset + got;
    }
    return got;
}

// The same for a stream, where each byte is new and the whole count is progress.
std::int64_t readStream(void* context, std::uint8_t* into, std::int64_t count, std::int64_t offset)
{
    auto* file = static_cast<RecordingFile*>(context);
    errno = 0;
    const std::int64_t got = platform::readSome(file->handle, into, count);
    if (got < 0) file->readErrno = errno;
    if (got > 0 && file->scanProgress != nullptr) file->scanProgress->advance(got);
    (void)offset;  // a stream's bytes come in order
    return got;
}

// Standard input (`path` is "-"), read as a stream.
bool openStandardInput(const std::string& path, RecordingFile& file, std::string& reason)
{
    file.path = path;
    file.handle = platform::standardInput();
    file.size = kUnknownSize;
    file.window.read = readStream;
    file.window.context = &file;
    file.window.size = kUnknownSize;
    file.window.stream = true;
    const std::uint8_t* header = windowBytes(file.window, 0, 16);
    // Shorter than a header: the stream's size is known now.
    if (header == nullptr && !file.window.failed)
        header = windowBytes(file.window, 0, file.window.size);
    if (header == nullptr) {
        reason = readFailure(file);
        return false;
    }
    const std::int64_t headerSize = std::min<std::int64_t>(file.window.size, 16);
    // The file keeps its own copy, so that the header stays valid whatever the window holds later.
    std::memcpy(file.headerBytes, header, static_cast<std::size_t>(headerSize));
    file.header = InputImage{file.headerBytes, static_cast<std::int32_t>(headerSize)};
    return true;
}

}  // namespace

RecordingFile::~RecordingFile()
{
    if (handle != platform::kNoFile) platform::closeInput(handle);
}

bool openRecording(const std::string& path, RecordingFile& file, std::string& reason)
{
    if (path == "-") return openStandardInput(path, file, reason);
    file.path = path;
    errno = 0;
    file.handle = platform::openForReading(path.c_str());
    if (file.handle == platform::kNoFile) {
        reason = std::strerror(errno);
        return false;
    }
    file.size = platform::measureSize(file.handle);
    // This return and those after it leave the handle open; the destructor closes it.
    if (file.size < 0) {
        reason = "not a regular file";
        return false;
    }
    // Taken before the first read, so that unchangedSinceOpened also notices a change made during
    // the scan.
    file.modified = platform::modificationStamp(file.handle);
#if defined(__EMSCRIPTEN__)
    // The page's file system takes a recording's time from a property of
    // the browser's file that some browsers no longer have, and the time it
    // mounted the file otherwise: not a time to date the output by.
    file.timed = false;
#else
    // A time of 0 is what a file that was never given one shows.
    file.timed = platform::fileTimes(file.handle, &file.times) && file.times.modified > 0;
#endif
    file.window.read = readRecording;
    file.window.context = &file;
    file.window.size = file.size;
    const std::int64_t headerSize = file.size < 16 ? file.size : 16;
    errno = 0;
    const std::uint8_t* header = windowBytes(file.window, 0, headerSize);
    if (header == nullptr) {
        reason = readFailure(file);
        return false;
    }
    std::memcpy(file.headerBytes, header, static_cast<std::size_t>(headerSize));
    file.header = InputImage{file.headerBytes, static_cast<std::int32_t>(headerSize)};
    // Without an identity, isSameFile answers false for every path.
    platform::FileIdentity identity{};
    file.identified = platform::identifyOpenFile(file.handle, &identity);
    file.volume = identity.volume;
    file.index = identity.index;
    return true;
}

// The system's reason counts only with both a read error and a stored errno. Otherwise a file's
// message gives the offset its window reached: start 4000000 with 1000000 filled, of 8000000,
// reads "could only read 5000000 of 8000000 bytes".
std::string readFailure(const RecordingFile& file)
{
    if (file.window.readError && file.readErrno != 0) return std::strerror(file.readErrno);
    if (file.window.stream) return "the stream could not be read";
    return "could only read " + std::to_string(file.window.start + file.window.filled) + " of " +
           std::to_string(file.size) + " bytes: it changed while it was read";
}

bool unchangedSinceOpened(const RecordingFile& file)
{
    return platform::measureSize(file.handle) == file.size &&
           platform::modificationStamp(file.handle) == file.modified;
}

// Zero filled bytes make the next walk read afresh. The callback, its context and the size stay,
// and so does readErrno, which readFailure ignores while readError is false.
void rewindRecording(RecordingFile& file)
{
    file.window.start = 0;
    file.window.filled = 0;
    file.window.failed = false;
    file.window.readError = false;
}

bool openAndScanRecording(const std::string& path, RecordingFile& file, RecordingScan& scan,
                          Progress& progress, int reads)
{
    std::string reason;
    if (!openRecording(path, file, reason)) {
        report(path, reason);
        return false;
    }
    if (!fileTagAccepted(file.header)) {
        report(path, notARecording(file.header));
        return false;
    }
    // With two reads the total is twice the size, so this scan ends at 50%.
    progress.startScan(path, file.size, reads);
    // What opening read is counted first, then each read beyond it.
    file.furthestRead = file.window.start + file.window.filled;
    progress.advance(file.furthestRead);
    file.scanProgress = &progress;
    scan = scanRecording(file.window, file.header);
    // Detached once the scan ends, so that later reads are not counted here too and the pointer
    // does not outlast the caller's Progress.
    file.scanProgress = nullptr;
    if (file.window.stream && !file.window.failed) {
        // Its size: what follows an end record too, read to the end.
        std::uint8_t rest[64 * 1024];
        std::int64_t got = 0;
        // Starts from the bytes the window has already taken. The loop reads past the window and
        // drops what it gets, so the stream cannot be walked any further; where the window met the
        // end itself, its size is used instead.
        std::int64_t size = file.window.start + file.window.filled;
        while (file.window.size == kUnknownSize &&
               (got = platform::readSome(file.handle, rest, sizeof rest)) > 0) {
            size += got;
        }
        file.size = file.window.size != kUnknownSize ? file.window.size : size;
    }
    if (file.window.failed) {
        report(path, readFailure(file));
        return false;
    }
    return true;
}

// A path that cannot be identified, such as one that does not exist yet, is not the same file.
bool isSameFile(const std::string& path, const RecordingFile& file)
{
    platform::FileIdentity identity{};
    return file.identified && platform::identifyPath(path.c_str(), &identity) &&
           identity.volume == file.volume && identity.index == file.index;
}
