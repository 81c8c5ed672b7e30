#pragma once

// Recordings scanned and placed in one walk each, the walk every reader
// takes its packets from (hxremux's writer, the players): it follows the
// scan a little behind, over the pictures and audio records the walk has
// made and not yet handed on, and hands on each once its time is certain:
// the outlier rules have decided it, every step back before it has been
// judged (a clock change, or a stream that stepped alone), and the clock of
// its segment is known. That look-ahead is bounded in the recording's time
// (kLookAheadMs, kJointStepWindowMs) and in bytes (kQueuedBytes); where it
// is not enough, the walk stops handing on and only scans, and a caller
// that can read the recording again goes on from the full scans, as
// writeRecording does.
//
// What is written in one walk is checked against what the full scans
// decide (formatOf, expectedTiming): the streams the output was opened with
// and every packet's time. Where they agree, the file is the one the two walks give,
// byte for byte; where they do not, the caller writes again.

#include "recording/read_window.h"
#include "timing/timeline.h"
#include "walk/audio_mode.h"
#include "walk/sink.h"
#include "walk/walk_recording.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// How far into a recording, in the time of either stream, the scan goes
// before it assumes that a stream it has not met is absent: long enough for
// a camera whose microphone starts a few seconds after its pictures.
constexpr std::int32_t kLookAheadMs = 10000;
// Past this many bytes waiting (each record counted with what the queue
// keeps of it), the writer decides on what it has, or gives up.
constexpr std::int64_t kQueuedBytes = std::int64_t{8} << 20;

// One recording to walk, and the scan the walk fills in.
struct OnceRecording {
    ReadWindow* window = nullptr;
    InputImage header{nullptr, 0};
    RecordingScan* scan = nullptr;
};

// The output's streams.
struct StreamFormat {
    bool video = false;
    VideoCodec codec = VideoCodec::Unknown;
    int width = 0, height = 0;
    std::vector<NalBytes> parameterSets;
    AudioMode audio = AudioMode::None;

    bool operator==(const StreamFormat&) const = default;
};

// Every packet's time, one fold for each stream.
struct TimingDigest {
    std::uint64_t video = 0xcbf29ce484222325u, audio = 0xcbf29ce484222325u;

    void picture(std::int64_t pts, std::int64_t duration);
    void audioRecord(const AudioPlacement& placement);
    bool operator==(const TimingDigest&) const = default;
};

struct OnceSetup {
    AudioMode audio = AudioMode::Copy;  // what the audio becomes, where there is any
    // Opens the output with `format`'s streams, and says where their packets
    // go and what the container holds of the audio's timing: 0 or an error
    // code.
    int (*open)(void* context, const StreamFormat& format, TimedSink& sink,
                AudioLimits& limits) = nullptr;
    // The pictures' size, from the scan's first key picture; false where it
    // cannot be told. Without it the format's size is left at 0.
    bool (*pictureSize)(const RecordingScan& scan, int& width, int& height) = nullptr;
    // Told as the walk of each recording starts.
    void (*starting)(void* context, std::size_t recording) = nullptr;
    void* context = nullptr;
};

struct OnceResult {
    int error = 0;          // a write failed (the sink's error code): the walk stopped there
    bool opened = false;    // the output was opened: something may have been written
    bool complete = false;  // every picture and audio record was written
    StreamFormat format;    // what it was opened with
    TimingDigest written;
};

// --- The walk, a packet at a time: records in, packets with their decided
// times out, as soon as they are decided. The caller asks for the next
// step; the walk reads (through the recordings' windows) only as far as it
// needs to decide one, and never calls back into the caller but for the
// notices of `OnceWalkSetup`.

struct OnceWalkSetup {
    AudioMode audio = AudioMode::Copy;  // what the audio becomes, where there is any
    // As OnceSetup's.
    bool (*pictureSize)(const RecordingScan& scan, int& width, int& height) = nullptr;
    void (*starting)(void* context, std::size_t recording) = nullptr;
    void* context = nullptr;
};

enum class OnceStep : std::uint8_t {
    // The output's streams are decided (onceResult's `format`): the caller
    // opens its output and says so with openedOnce before the next step.
    Format,
    Picture,  // a picture, its time and its time on screen
    Audio,    // an audio record's A-law samples, where its placement puts them
    // The walk is over: onceResult says whether everything was handed on.
    End,
    // A fed stream's bytes have not come as far as the next step needs
    // (see kReadLater): the caller steps again once more has come.
    Later,
};

struct OncePacket {
    OnceStep kind = OnceStep::End;
    std::int64_t offset = 0;  // its record in the file (a picture's first slice's)
    Picture picture;
    std::int64_t pts = 0, duration = 0;
    std::vector<std::uint8_t> samples;
    AudioPlacement placement;
};

struct OnceWalkState;

struct OnceWalk {
    std::unique_ptr<OnceWalkState> state;

    OnceWalk();
    ~OnceWalk();
    OnceWalk(OnceWalk&&) noexcept;
    OnceWalk& operator=(OnceWalk&&) noexcept;
};

// Starts a walk of `recordings` (kept by the caller until the walk ends),
// whose file tags must have been accepted; each recording's `scan` is
// filled in as it is read.
void startOnce(OnceWalk& walk, std::vector<OnceRecording>& recordings, const OnceWalkSetup& setup);
// The next step. Where it is a packet, `packet` holds it (moved out of the
// walk: the caller may keep it).
OnceStep nextOnce(OnceWalk& walk, OncePacket& packet);
// After Format: the output is open, with what its container holds of the
// audio's timing, and takes these of the streams (the others are walked
// past).
void openedOnce(OnceWalk& walk, const AudioLimits& limits, bool takesVideo, bool takesAudio);
// The caller could not take a packet (a write failed, a player stopped):
// the walk ends with `error` (negative) as its result's.
void stopOnce(OnceWalk& walk, int error);
const OnceResult& onceResult(const OnceWalk& walk);

// Walks each recording once, scanning it into its `scan` and writing into
// the sink `setup.open` gives what can be decided as it goes. The
// recordings' file tags must have been accepted.
void writeOnce(std::vector<OnceRecording>& recordings, const OnceSetup& setup, OnceResult& result);

// The streams and times writeRecording gives the recordings, from their
// full scans: what a complete one walk must have written.
StreamFormat formatOf(const RecordingScan* videoFormat, int width, int height, AudioMode audio);
TimingDigest expectedTiming(const ScanRefs& scans, const std::vector<RecordingClock>& clocks,
                            bool video, bool audio, const AudioLimits& limits);
