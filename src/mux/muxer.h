#pragma once

// Writes pictures and audio records into a Matroska, MP4 or QuickTime file
// with FFmpeg's muxers, encoding the audio to AAC where asked. Every
// function returns 0 or an FFmpeg error code (see ffmpegError).

#include "common/input_image.h"
#include "mux/ffmpeg.h"
#include "timeline/audio_timing.h"
#include "timeline/timeline.h"
#include "timeline/video_stream.h"

#include <cstdint>
#include <string>
#include <vector>

enum class Container : std::uint8_t { Mkv, Mp4, Mov };
enum class AudioMode : std::uint8_t { Copy, Aac, None };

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

struct MuxSetup {
    const char* url = nullptr;  // where FFmpeg writes (and, for MP4's index, reads back)
    Container container = Container::Mkv;
    bool video = false;
    VideoSetup videoSetup;
    AudioMode audio = AudioMode::None;
};

struct Muxer {
    OutputContextOwner out;
    AVStream* video = nullptr;
    AVStream* audio = nullptr;
    PacketOwner packet;
    AudioMode audioMode = AudioMode::None;
    MuxStep step = MuxStep::OpeningFile;  // the last step begun; names a failure
    std::int64_t lastVideoPts = -1;
    bool lengthPrefixed = false;  // H.264 with an avcC record: no start codes
    // The audio is on a sample clock: the sample the next one written will
    // be, and whether any has been.
    std::int64_t nextSample = 0;
    bool audioStarted = false;
    // AAC: A-law decoded, converted to the encoder's format, queued.
    CodecContextOwner alawDecoder, encoder;
    ResamplerOwner resampler;
    AudioFifoOwner fifo;
    FrameOwner decoded, converted;
    std::int64_t encodedSamples = 0;  // the pts of the next frame to encode
};

// A picture size from a key picture's parameter sets and slice header.
bool probePictureSize(VideoCodec codec, const Picture& picture, int& width, int& height);

// The picture size of a recording: its first parameter sets and first key
// picture, as its scan kept them. False where it has none or they are
// refused.
bool probeRecordingPictureSize(const RecordingScan& scan, int& width, int& height);

int openMuxer(Muxer& m, const MuxSetup& setup);

// `ptsMs` must rise from picture to picture; `durationMs` is the picture's
// time on screen.
int writePicture(Muxer& m, const Picture& picture, std::int64_t ptsMs, std::int64_t durationMs,
                 bool key);

// One audio record's A-law samples, where `placement` puts them (the
// silence before them included; see planAudioTiming).
int writeAudio(Muxer& m, ByteView samples, const AudioPlacement& placement);

// A failure of these functions in words: the step that failed and FFmpeg's
// reason.
std::string muxErrorText(const Muxer& m, int code);

// What a container can hold of the audio's timing, for planAudioTiming.
AudioLimits audioLimitsOf(Container container, AudioMode audio);

// Drains the encoder, writes the trailer (MP4's index moves to the front) and
// closes the file.
int finishMuxer(Muxer& m);
