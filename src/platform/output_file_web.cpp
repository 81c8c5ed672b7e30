// Where the page's output goes: a folder the Worker made for this one
// conversion and nothing else, in a file system no other program sees. No
// other run can be writing there and no interruption can leave a file
// behind that the page does not remove itself, so the output is written
// under its own name straight away, and discarding it is removing it.

#include "platform/output_file.h"

#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <cstring>

bool createTemporary(PendingOutput& out, std::string& reason)
{
    const int fd = ::open(out.finalPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    ::close(fd);
    out.temporaryPath = out.finalPath;
    return true;
}

// The output's times are not set: the page hands the file to the browser,
// which saves it with a time of its own.
bool commitOutput(PendingOutput& out, bool, std::string&)
{
    out.temporaryPath.clear();
    return true;
}

// The page's output is written by its name (nothing holds it), so these
// are never called there: they only say that nothing is held.
int writeHeldAt(const PendingOutput&, const std::uint8_t*, std::size_t, std::int64_t)
{
    return EBADF;
}

std::int64_t readHeldAt(PendingOutput&, std::uint8_t*, std::size_t, std::int64_t)
{
    return -EBADF;
}

// Each conversion in the page has a folder of its own: nothing is left
// there by another.
void removeAbandonedOf(const std::string&) {}

// The browser's file systems have no writeback to start.
void startWriteback(PendingOutput&) {}

void discardOutput(PendingOutput& out)
{
    if (!out.temporaryPath.empty()) ::unlink(out.temporaryPath.c_str());
    out.temporaryPath.clear();
}

// A page has no signals: closing it ends the Worker, and the page clears
// its folder of outputs when it starts.
void removeOnInterrupt(const PendingOutput&) {}
