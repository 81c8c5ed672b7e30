#pragma once

// Runs the built hxremux (and the tools that read its outputs) as a new
// process in a given folder, with both of its output streams kept apart:
// every hxremux message must be on standard error, and only --info, --help
// and --version write to standard output.

#include "support/files.h"

#include <sys/types.h>

#include <cstdint>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct Outcome {
    int status = -1;  // exit status, or 128 + signal number
    std::string out, err;
    bool timedOut = false;
};

// A started process whose standard output and error go to pipes.
struct Started {
    pid_t pid = -1;
    int outFd = -1, errFd = -1;
};

// Starts `argv` (argv[0] is the program, looked up on PATH when it has no
// slash) in `workDir`, with standard input from /dev/null.
Started start(const std::vector<std::string>& argv, const fs::path& workDir);

// Collects what a started process wrote and waits for it; a process still
// running after `limit` is killed and reported as timed out, so that a hang
// fails its test instead of the whole suite.
Outcome finish(Started& started, std::chrono::seconds limit = std::chrono::seconds(120));

Outcome run(const std::vector<std::string>& argv, const fs::path& workDir);

// The program under test, and hxremux with `args` run in `workDir`.
const std::string& hxremuxPath();
Outcome hxremux(const fs::path& workDir, const std::vector<std::string>& args);

// The project's version, as CMakeLists.txt's project() line gives it.
std::string projectVersion();

// The source tree's sample recording.
Bytes sampleRecording();

// Whether a tool is on PATH. When it is not, the caller skips, except
// under CI=true, where a missing tool is a failure (see requireTool).
bool haveTool(const std::string& name);
bool ciRequiresTools();

// Skips the current test when a tool is missing; fails it under CI=true.
#define REQUIRE_TOOL(name)                                                              \
    do {                                                                                \
        if (!haveTool(name)) {                                                          \
            if (ciRequiresTools()) FAIL() << (name) << " is missing (CI=true)";         \
            GTEST_SKIP() << (name) << " is missing (install it with scripts/setup.sh)"; \
        }                                                                               \
    } while (false)

// What ffprobe reads from a file: whether it opened it at all, the number
// of packets of each stream type, and the file's times in seconds (absent
// where ffprobe gives none: Matroska has no duration per stream).
struct Probe {
    bool readable = false;  // read without a word on standard error
    // Read, with complaints only from the video decoder about the stream's
    // own bytes (a damaged parameter set is copied as it was recorded).
    bool readableWithStreamComplaints = false;
    std::string error;       // ffprobe's standard error when not readable
    std::string videoCodec;  // empty without a video stream
    std::string audioCodec;  // empty without an audio stream
    long videoPackets = 0, audioPackets = 0;
    std::optional<double> duration;  // the file's
    std::optional<double> videoStart, audioStart, videoDuration, audioDuration;
    // With packet times read: the first packet whose decoding time does
    // not rise above the one before it in its stream, in words; empty when
    // every one rises.
    std::string dtsNotRising;
};
// `packetTimes` reads every packet's decoding time as well (a line each).
Probe ffprobe(const fs::path& file, bool packetTimes = false);

// Sets the file's times, as `touch -d` does: modification and access, in
// nanoseconds since 1970-01-01 00:00 UTC.
void setFileTimes(const fs::path& file, std::int64_t modifiedNs, std::int64_t accessedNs);

// The file's times in nanoseconds since 1970 UTC, as stat(1) shows them.
struct FileTimesNs {
    std::int64_t modified = 0, accessed = 0;
};
FileTimesNs fileTimesOf(const fs::path& file);

// The line a conversion ends with, unless -q: "hxremux: NAME: LENGTH, SIZE",
// with the output's length as ffprobe reads it, in whole seconds as players
// show it ("0:04", "1:02:03"), and its size in decimal units to a tenth
// below 10 of one ("68 kB", "3.2 MB", "48 MB"). `output` is the file
// written (the stream, for standard output, saved into one).
std::string doneLine(const std::string& name, const fs::path& output);
// The same where the output cannot tell its length (Matroska through a
// pipe has no duration): that of `sameLength`, a file of the same streams.
std::string doneLine(const std::string& name, const fs::path& output, const fs::path& sameLength);

// A size as that line gives it.
std::string sizeText(std::uintmax_t bytes);

// What ffmpeg says against the file's timestamps when it copies every
// stream of it to nothing, as a player's demuxer and a remuxer read them:
// its lines about timestamps that do not rise (two packets of a stream on
// one time), or its whole error output when it cannot read the file. Empty
// when there is nothing to say.
std::string timestampComplaints(const fs::path& file);

// The names in a folder, hidden ones included, sorted; with the bytes of
// each regular file, so that two listings differ when anything was written.
std::string listing(const fs::path& folder);

// ASan and UBSan reports in a run's standard error.
bool sanitizerReported(const Outcome& r);

// Whether writes can be stopped in this folder by taking the write bits
// away (false as root), and whether private mounts can be made instead.
bool permissionsStopWrites(const fs::path& scratch);
bool privateMountsWork();

// A well-formed recording's records, as they lie in the file.
struct RecordSpan {
    std::size_t start = 0, end = 0;  // header start; one past the payload
    std::string tag;
    std::int32_t timestamp = 0;
    unsigned nalType = 0;  // video: the H.264 NAL unit type of its payload
};
std::vector<RecordSpan> recordSpans(const Bytes& file);

// Stamps the record at `recordStart` with `timestamp`.
void setTimestamp(Bytes& file, std::size_t recordStart, std::int32_t timestamp);

// The sample with one bit flipped in the timestamp of the picture at
// 1001000 (bit 16, in each of its records) and of the audio record at
// 1002000 (bit 20): two outliers, and where their records start.
struct FlippedSample {
    Bytes bytes;
    std::size_t picture = 0, audio = 0;
};
FlippedSample sampleWithFlippedTimestamps();

// The sample's records before its end record, `copies` times over, each
// copy `stepMs` later than the one before; the file header and end record
// of the sample around them.
Bytes repeatedSample(int copies, std::int32_t stepMs);

// `copies` of the sample whose audio first comes `audioFromMs` in: within
// the look-ahead (a few seconds), the stream waits for it; after it, the
// writing waits for the full scan. Without audio where it never comes.
Bytes sampleWithLateAudio(std::int32_t audioFromMs = 6000, int copies = 3);
