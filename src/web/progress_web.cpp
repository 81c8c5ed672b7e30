// Progress for the page: each step forward goes to the Worker's
// Module.hxremuxProgress(done, total) (bytes of the recording's read, and of
// a second where one is needed), which posts it to the page for the
// recording's bar, and each recording scanned to
// Module.hxremuxScanned(json), its --info description, which the page shows
// while it is converted. The page is not a terminal: nothing is written to
// standard error.

#include "remux/progress.h"

#include "remux/remux.h"

#include <emscripten.h>

namespace {

// Posting a message per record would cost more than the record: the page
// hears once per this many bytes, and at the end of each recording.
constexpr std::int64_t kPostEveryBytes = std::int64_t{1} << 20;

}  // namespace

EM_JS(void, postProgress, (double done, double total), {
    if (Module["hxremuxProgress"]) Module["hxremuxProgress"](done, total);
});

EM_JS(void, postScanned, (const char* json), {
    if (Module["hxremuxScanned"]) Module["hxremuxScanned"](UTF8ToString(json));
});

Progress::Progress() = default;

Progress::~Progress() = default;

void Progress::startScan(const std::string& recording, std::int64_t bytes, int reads)
{
    name = recording;
    total = reads * bytes;
    done = 0;
    nextCheck = 0;
    postProgress(0, static_cast<double>(total));
}

void Progress::startWrite(const std::string& recording, std::int64_t bytes)
{
    name = recording;
    total = 2 * bytes;
    done = bytes;
    nextCheck = 0;
    postProgress(static_cast<double>(done), static_cast<double>(total));
}

void Progress::scanned(const RecordingFile& file, const RecordingScan& scan)
{
    postScanned(describeRecording(file, scan).c_str());
}

void Progress::advance(std::int64_t bytes)
{
    done += bytes;
    if (done < nextCheck && done < total) return;
    nextCheck = done + kPostEveryBytes;
    postProgress(static_cast<double>(done), static_cast<double>(total));
}

void Progress::advanceBy(void* self, std::int64_t bytes)
{
    static_cast<Progress*>(self)->advance(bytes);
}

void Progress::clear() {}

std::chrono::milliseconds Progress::progressDelay()
{
    return std::chrono::milliseconds(0);
}
