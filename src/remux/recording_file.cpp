#include "remux/recording_file.h"

#include "common/platform.h"
#include "remux/messages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

void ImageRelease::operator()(std::uint8_t* image) const
{
    platform::releaseImage(image);
}

bool loadRecording(const std::string& path, RecordingFile& file, std::string& reason)
{
    file.path = path;
    errno = 0;
    const platform::FileHandle input = platform::openForReading(path.c_str());
    if (input == platform::kNoFile) {
        reason = std::strerror(errno);
        return false;
    }
    struct Closer {
        platform::FileHandle handle;
        ~Closer() { platform::closeInput(handle); }
    } closer{input};

    const std::int64_t size = platform::measureSize(input);
    if (size < 0) {
        reason = "not a regular file";
        return false;
    }
    if (size > INT32_MAX) {
        reason = "too large: " + std::to_string(size) +
                 " bytes; recordings of 2 GiB or more are not read";
        return false;
    }
    file.bytes.reset(platform::allocateImage(static_cast<std::size_t>(size)));
    if (!file.bytes) {
        reason = "not enough memory to read " + std::to_string(size) + " bytes";
        return false;
    }
    errno = 0;
    const std::int64_t got = platform::readFully(input, file.bytes.get(), size);
    if (got < size) {
        reason = errno != 0 ? std::strerror(errno)
                            : "could only read " + std::to_string(got) + " of " +
                                  std::to_string(size) + " bytes";
        return false;
    }
    file.image = InputImage{file.bytes.get(), static_cast<std::int32_t>(got)};
    platform::FileIdentity identity{};
    file.identified = platform::identifyOpenFile(input, &identity);
    file.volume = identity.volume;
    file.index = identity.index;
    return true;
}

bool isSameFile(const std::string& path, const RecordingFile& file)
{
    platform::FileIdentity identity{};
    return file.identified && platform::identifyPath(path.c_str(), &identity) &&
           identity.volume == file.volume && identity.index == file.index;
}
