#pragma once

// One recording's pictures and audio records, walked straight into a sink
// on the output's clock, as its scan decided them. The remux and its fuzz
// target both write through this, so that what is fuzzed is what ships.

#include "common/input_image.h"
#include "timing/timeline.h"
#include "walk/sink.h"

#include <cstdint>
#include <optional>
#include <vector>

// The last picture placed is held back until the next one gives its
// duration; it carries over from one recording to the next. Every walk
// that hands pictures on (the writers, the players' walk) holds them so.
struct HeldPicture {
    Picture picture;
    bool present = false;
    std::int64_t pts = 0;
    std::int64_t lastPts = -1;
};

// Holds `picture`, whose time on the output's clock is `time`: its pts is
// that time, at least 1 ms after the picture before (picturePts). Where a
// picture was held, it is handed back in `picture`, with its pts and now
// its duration, and the result is true.
bool holdPicture(HeldPicture& held, Picture& picture, std::int64_t time, std::int64_t& pts,
                 std::int64_t& duration);
// The held picture handed back, where there is one, for the end of the
// walk: its duration comes from elsewhere.
bool releasePicture(HeldPicture& held, Picture& picture, std::int64_t& pts);

// Called as the walk moves on, with the number of bytes it has passed.
struct WalkProgress {
    void (*advance)(void* context, std::int64_t bytes) = nullptr;
    void* context = nullptr;
};

// The audio records of all the recordings written, on the output's clock,
// and the placement rule's state: each record is placed as the walk comes
// to it, and the state carries over from one recording to the next. The
// plan has run the same rule over the same records, so nothing is refused
// here that the plan let through.
struct AudioCursor {
    AudioRecordWalk records;
    AudioPlacer placer;
};

// Writes every picture and audio record of `image`. A picture's time is its
// timestamp on its segment's clock, at least 1 ms after the picture before
// it; each audio record with samples takes the next placement. The
// recording's last picture lasts until `nextPictureTime` (the next
// recording's first picture), or else as long as the distance between its
// last two pictures. Returns 0 or the sink's error code.
// `digest` receives the records walked, for comparing with the scan's.
int writeRecording(TimedSink& sink, const InputImage& image, const RecordingScan& scan,
                   const RecordingClock& clock, std::optional<std::int64_t> nextPictureTime,
                   HeldPicture& held, AudioCursor& audio, WalkProgress progress = {},
                   RecordDigest* digest = nullptr);
// The same through a window over a file.
int writeRecording(TimedSink& sink, ReadWindow& window, const RecordingScan& scan,
                   const RecordingClock& clock, std::optional<std::int64_t> nextPictureTime,
                   HeldPicture& held, AudioCursor& audio, WalkProgress progress = {},
                   RecordDigest* digest = nullptr);
