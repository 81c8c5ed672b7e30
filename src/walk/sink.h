#pragma once

// Where the walks with times hand what they have placed on the output's
// clock: hxremux's muxer, or a player's demuxer. Each call returns 0 or a
// negative error code (FFmpeg's, for the muxer), which ends the walk.

#include "common/input_image.h"
#include "timing/audio_timing.h"
#include "timing/video_stream.h"

#include <cstdint>

// A walk that finds records other than its scan found: the same code as
// FFmpeg's AVERROR_BUG, so that the muxer's messages read it as one.
constexpr int kWalkMismatch = -0x21475542;

struct TimedSink {
    // A picture, `ptsMs` rising from one to the next, on screen for
    // `durationMs`.
    int (*picture)(void* context, const Picture& picture, std::int64_t ptsMs,
                   std::int64_t durationMs) = nullptr;
    // One audio record's A-law samples, where `placement` puts them (the
    // silence before them included).
    int (*audio)(void* context, ByteView samples, const AudioPlacement& placement) = nullptr;
    void* context = nullptr;
    // The streams it takes; the others are walked past.
    bool takesVideo = false, takesAudio = false;
};
