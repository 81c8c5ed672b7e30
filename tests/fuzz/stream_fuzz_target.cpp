// Fuzz target: the one-read walk against the full scan. The input is a
// recording; it is walked once as a pipe gives it (in pieces whose size
// comes from the input's length, so that records straddle the reads in
// every way) and once as a file, each writing into a sink that keeps
// nothing, and the same bytes are scanned whole and their clocks planned as
// a conversion from a file does.
//
// Beyond "no crash": a walk that says it wrote everything wrote the
// streams and every packet's time that the full scan decides (the same
// format, the same timing digest), with each stream's pts rising; a walk
// that could not decide as it read says so (`complete` false) rather than
// hand on other times. The replay prints how many inputs needed more than
// the look-ahead.

#include "fuzz_support.h"
#include "mux/muxer.h"
#include "mux/picture_size.h"
#include "recording/read_window.h"
#include "recording/recording.h"
#include "timing/timeline.h"
#include "walk/walk_once.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "stream fuzz target: %s\n", what);
        std::abort();
    }
}

// How often the one-read walk had to leave the decision to a second read,
// printed when the process ends (the corpus replay's figure).
struct Tally {
    long inputs = 0, accepted = 0, refused = 0, fromStreamIncomplete = 0, fromFileIncomplete = 0;
    ~Tally()
    {
        if (inputs == 0) return;
        std::fprintf(stderr,
                     "stream fuzz target: %ld inputs, %ld with an accepted file tag, %ld of them "
                     "refused (nothing to play, or no picture size); of the rest, the one-read "
                     "walk left the decision to a second read for %ld from a stream, %ld from a "
                     "file\n",
                     inputs, accepted, refused, fromStreamIncomplete, fromFileIncomplete);
    }
};
Tally tally;

// The input as a file (read at any offset) or as a pipe (in order, `chunk`
// bytes at most a read).
struct MemoryInput {
    const std::uint8_t* data = nullptr;
    std::int64_t size = 0;
    std::int64_t chunk = 0;
    std::int64_t consumed = 0;
    ReadWindow window;
};

std::int64_t readFile(void* context, std::uint8_t* into, std::int64_t count, std::int64_t offset)
{
    auto* in = static_cast<MemoryInput*>(context);
    if (offset < 0 || offset > in->size) return -1;
    const std::int64_t n = std::min(count, in->size - offset);
    if (n > 0) std::memcpy(into, in->data + offset, static_cast<std::size_t>(n));
    return n;
}

std::int64_t readStream(void* context, std::uint8_t* into, std::int64_t count, std::int64_t)
{
    auto* in = static_cast<MemoryInput*>(context);
    const std::int64_t n = std::min({count, in->chunk, in->size - in->consumed});
    if (n > 0) std::memcpy(into, in->data + in->consumed, static_cast<std::size_t>(n));
    in->consumed += n;
    return n;
}

// A sink that keeps nothing but checks the order of what it is handed.
struct Counting {
    std::int64_t lastPicture = INT64_MIN;
    std::int64_t pictures = 0, audioRecords = 0;
};

int takePicture(void* context, const Picture&, std::int64_t ptsMs, std::int64_t durationMs)
{
    auto* c = static_cast<Counting*>(context);
    check(ptsMs > c->lastPicture, "picture pts do not rise");
    check(durationMs > 0, "a picture without a duration");
    c->lastPicture = ptsMs;
    ++c->pictures;
    return 0;
}

int takeAudio(void* context, ByteView, const AudioPlacement&)
{
    ++static_cast<Counting*>(context)->audioRecords;
    return 0;
}

struct Opening {
    Counting counting;
};

int openSink(void* context, const StreamFormat& format, TimedSink& sink, AudioLimits& limits)
{
    auto* o = static_cast<Opening*>(context);
    sink.picture = takePicture;
    sink.audio = takeAudio;
    sink.context = &o->counting;
    sink.takesVideo = format.video;
    sink.takesAudio = format.audio != AudioMode::None;
    limits = audioLimitsOf(Container::Mkv, format.audio);
    return 0;
}

struct Walked {
    OnceResult result;
    RecordingScan scan;
};

void walkOnce(const std::uint8_t* data, std::size_t size, bool stream, Walked& walked)
{
    MemoryInput in;
    in.data = data;
    in.size = static_cast<std::int64_t>(size);
    in.chunk = 1 + static_cast<std::int64_t>(size % 4099);
    in.window.context = &in;
    if (stream) {
        in.window.read = readStream;
        in.window.size = kUnknownSize;
        in.window.stream = true;
    } else {
        in.window.read = readFile;
        in.window.size = in.size;
    }
    std::uint8_t header[16] = {};
    std::memcpy(header, data, 16);
    std::vector<OnceRecording> recordings{{&in.window, InputImage{header, 16}, &walked.scan}};
    Opening opening;
    OnceSetup setup;
    setup.audio = AudioMode::Copy;
    setup.open = openSink;
    setup.pictureSize = probeRecordingPictureSize;
    setup.context = &opening;
    writeOnce(recordings, setup, walked.result);
    check(walked.result.error == 0, "a sink that never fails ended the walk with an error");
    if (walked.result.complete) {
        check(walked.result.opened, "a complete walk never opened its output");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ++tally.inputs;
    if (size < 16 || size > (std::size_t{16} << 20)) return 0;
    const fuzz::ExactInput input = fuzz::exactInput(data, size);
    if (!fileTagAccepted(input.image)) return 0;
    ++tally.accepted;

    // What a conversion from a file decides: the full scan, then the clocks.
    const RecordingScan scan = scanRecording(input.image);
    const ScanRefs refs{scan};
    const std::vector<RecordingClock> clocks = planClocks(refs);
    const bool video = scan.pictures.count > 0;
    const bool audio = scan.audioSamples > 0;
    int width = 0, height = 0;
    // Nothing to play, or pictures whose size cannot be told: a conversion
    // refuses the recording, whichever way it is read.
    if ((!video && !audio) || (video && !probeRecordingPictureSize(scan, width, height))) {
        ++tally.refused;
        return 0;
    }
    const AudioMode mode = audio ? AudioMode::Copy : AudioMode::None;
    const StreamFormat format = formatOf(video ? &scan : nullptr, width, height, mode);
    const TimingDigest expected =
        expectedTiming(refs, clocks, video, audio, audioLimitsOf(Container::Mkv, mode));

    for (const bool stream : {true, false}) {
        Walked walked;
        walkOnce(input.bytes.get(), size, stream, walked);
        if (!walked.result.complete) {
            ++(stream ? tally.fromStreamIncomplete : tally.fromFileIncomplete);
            continue;
        }
        check(walked.result.format == format,
              "a complete one-read walk opened other streams than the full scan decides");
        check(walked.result.written == expected,
              "a complete one-read walk wrote other times than the full scan decides");
    }
    return 0;
}
