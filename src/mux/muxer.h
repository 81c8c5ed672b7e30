#pragma once

// Writes pictures and audio records into a Matroska, MP4 or QuickTime file
// with FFmpeg's muxers, encoding the audio to AAC where asked. Every
// function returns 0 or an FFmpeg error code (see ffmpegError).

#include "common/input_image.h"
#include "mux/aac_encoder.h"
#include "mux/container.h"
#include "mux/ffmpeg.h"
#include "mux/held_io.h"
#include "mux/picture_size.h"
#include "timing/audio_timing.h"
#include "timing/video_stream.h"
#include "walk/sink.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// What the muxer was doing when one of its calls failed, for the message.
enum class MuxStep : std::uint8_t {
    OpeningFile,
    WritingHeader,
    WritingPicture,
    WritingAudio,
    EncodingAudio,
    FinishingFile,
};

struct VideoSetup {
    VideoCodec codec = VideoCodec::Unknown;
    int width = 0, height = 0;
    std::vector<ByteView> parameterSets;  // become the stream's extradata
};

// A file the caller has open and writes through itself, so that FFmpeg never
// opens it by name. Both calls take an explicit offset (no shared position).
struct HeldFile {
    void* file = nullptr;  // handed back to each call
    // Writes all `size` bytes at `offset`: 0, or a positive errno value.
    int (*writeAt)(void* file, const std::uint8_t* data, std::size_t size,
                   std::int64_t offset) = nullptr;
    // Reads up to `size` bytes at `offset`: the count (0 at the end), or -errno.
    std::int64_t (*readAt)(void* file, std::uint8_t* data, std::size_t size,
                           std::int64_t offset) = nullptr;
};

struct MuxSetup {
    const char* url = nullptr;  // where FFmpeg writes (and, for MP4's index, reads back)
    // When set, the output goes through this file alone, which must be
    // empty and outlive the muxer; `url` only names it to the muxers. When
    // null, FFmpeg opens `url` itself (a path, or a pipe: "pipe:1").
    const HeldFile* held = nullptr;
    Container container = Container::Mkv;
    bool video = false;
    VideoSetup videoSetup;
    AudioMode audio = AudioMode::None;
    // The date the file carries, in milliseconds since 1970-01-01 00:00 UTC
    // (see openMuxer); none without `dated`.
    bool dated = false;
    std::int64_t dateMs = 0;
};

// The audio the file gets: none, the A-law samples as recorded, or AAC.
// Either way it is on a sample clock: `next` is the sample the next one
// written will be.
struct NoAudio {};
struct AlawAudio {
    AVStream* stream = nullptr;
    std::int64_t next = 0;
    // Samples not written yet, ending at `next`: a packet that would start
    // and end on the same tick of the file's clock (a millisecond in
    // Matroska; MP4 and QuickTime keep the sample clock itself) waits here
    // for the samples after it, so that no two packets share a time. Never
    // more than a tick's worth.
    std::vector<std::uint8_t> held;
};
struct AacAudio {
    AVStream* stream = nullptr;
    std::int64_t next = 0;
    bool started = false;
    AacEncoder encoder;
};
using MuxedAudio = std::variant<NoAudio, AlawAudio, AacAudio>;

struct Muxer {
    HeldOutputOwner held;  // before `out`: freed after the context that writes through it
    OutputContextOwner out;
    AVStream* video = nullptr;
    MuxedAudio audio;
    PacketOwner packet;
    MuxStep step = MuxStep::OpeningFile;  // the last step begun; names a failure
    std::int64_t lastVideoPts = -1;
    std::int64_t packets = 0;     // written, of either stream
    bool lengthPrefixed = false;  // H.264 with an avcC record: no start codes
    Container container = Container::Mkv;
    const HeldFile* heldFile = nullptr;  // where the date is written over, if held
    std::string url;                     // else the file it is written over in
    // The date written with the header, and the one the file ends with.
    bool dated = false;
    std::int64_t headerDateMs = 0, dateMs = 0;
    std::int64_t size = -1;  // the file's size in bytes, once finished
};

inline bool hasAudio(const Muxer& m)
{
    return !std::holds_alternative<NoAudio>(m.audio);
}

// Opens the file and writes its header. A date is written where players
// and tools look for one: MP4 and QuickTime files get it as their
// creation time (to the second, in the movie's, each track's and each
// media's header), Matroska files as their DateUTC and as the tag
// DATE_RECORDED (to the millisecond). A date before 1970 or after 9999 is
// not written.
int openMuxer(Muxer& m, const MuxSetup& setup);

// The date the finished file carries, where it was opened with one: the
// header (and the MP4 index) may be written before the date is known, so
// finishMuxer writes this one over the one it was opened with, in place
// (the same bytes as a file opened with this date), when they differ.
void setFinalDate(Muxer& m, std::int64_t dateMs);

// `ptsMs` must rise from picture to picture; `durationMs` is the picture's
// time on screen. MP4 and MOV files keep each picture's duration as a
// 32-bit delta: a longer one (a camera clock that jumped by weeks) is
// kPictureStepTooLong, before anything of the picture is written. Callers
// that plan ahead refuse such recordings up front (longestPictureStep).
int writePicture(Muxer& m, const Picture& picture, std::int64_t ptsMs, std::int64_t durationMs,
                 bool key);

// The longest picture duration the container holds, in milliseconds;
// unlimited where absent (Matroska).
std::optional<std::int64_t> longestPictureStepOf(Container container);
constexpr int kPictureStepTooLong = FFERRTAG('H', 'X', 'P', 'S');

// One audio record's A-law samples, where `placement` puts them (the
// silence before them included; see planAudioTiming).
int writeAudio(Muxer& m, ByteView samples, const AudioPlacement& placement);

// The muxer as the timed walks' sink: the streams it was opened with.
TimedSink muxerSink(Muxer& m);

// A failure of these functions in words: the step that failed, `where`
// after it (what was being written, as the caller knows it), and FFmpeg's
// reason.
std::string muxErrorText(const Muxer& m, int code, const std::string& where = {});

// Whether the failure was in writing the streams' packets (a picture, the
// audio), rather than in starting or finishing the file.
bool failedInPackets(const Muxer& m);

// What a container can hold of the audio's timing, for planAudioTiming.
AudioLimits audioLimitsOf(Container container, AudioMode audio);

// Drains the encoder, writes the trailer (MP4's index moves to the front) and
// closes the file, its size in `m.size`; then writes the final date over
// the first one, where they differ. Files not held are opened again by
// their url for that; a pipe never needs it (its date must be known
// before it is opened).
int finishMuxer(Muxer& m);
