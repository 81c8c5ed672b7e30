#include "remux/progress.h"

#include "recording/read_window.h"

#include "remux/messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The clock is read once per this many bytes, not once per record: once
// per read of the recording's window.
constexpr std::int64_t kCheckEveryBytes = std::int64_t{4} << 20;

void clearShown(void* self)
{
    static_cast<Progress*>(self)->clear();
}

}  // namespace

Progress::Progress()
{
    setShownLine(ShownLine{clearShown, this});
}

Progress::~Progress()
{
    clear();
    setShownLine(ShownLine{});
}

void Progress::startScan(const std::string& recording, std::int64_t bytes, int reads)
{
    name = recording;
    total = reads * bytes;
    done = 0;
    nextCheck = 0;
}

void Progress::startWrite(const std::string& recording, std::int64_t bytes)
{
    name = recording;
    total = 2 * bytes;
    done = bytes;
    nextCheck = done;
}

void Progress::scanned(const RecordingFile&, const RecordingScan&) {}

void Progress::advance(std::int64_t bytes)
{
    done += bytes;
    if (done < nextCheck) return;
    nextCheck = done + kCheckEveryBytes;
    if (everyStep.call != nullptr) everyStep.call(everyStep.context);
    if (!wanted || std::chrono::steady_clock::now() - start < delay) return;
    // Written over the line before, and whatever was longer in it erased. A
    // stream's size is not known: the bytes read so far instead.
    if (total >= kUnknownSize) {
        std::fprintf(stderr, "\rhxremux: %s: %lld MB\033[K", name.c_str(),
                     static_cast<long long>(done / 1000000));
    } else {
        const auto percent = static_cast<int>(total > 0 ? done * 100 / total : 100);
        std::fprintf(stderr, "\rhxremux: %s: %d%%\033[K", name.c_str(), percent);
    }
    std::fflush(stderr);
    shown = true;
}

void Progress::advanceBy(void* self, std::int64_t bytes)
{
    static_cast<Progress*>(self)->advance(bytes);
}

void Progress::clear()
{
    if (!shown) return;
    std::fputs("\r\033[K", stderr);
    shown = false;
}

std::chrono::milliseconds Progress::progressDelay()
{
    const char* value = std::getenv("HXREMUX_PROGRESS_DELAY_MS");
    if (value == nullptr || *value == '\0' || std::strlen(value) > 9 ||
        std::strspn(value, "0123456789") != std::strlen(value)) {
        return std::chrono::seconds(1);
    }
    return std::chrono::milliseconds(std::strtol(value, nullptr, 10));
}
