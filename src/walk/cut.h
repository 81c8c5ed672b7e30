#pragma once

// A cut of the output: what the walks hand on between two times of the
// output's clock, moved so that the cut starts at zero. The video is copied,
// so the cut starts at a picture a player can start from: the key picture
// at or before `fromMs` (the first key picture after it where there is none
// before). The audio is cut at the same place, so both streams keep their
// sync; it ends at `toMs` with the video.
//
// The walks hand pictures and audio records on as they decide them; until
// a picture after `fromMs` shows which key picture the cut starts at, the
// pictures since the last key picture and the audio records that may fall
// in the cut are held (copies: the walks' own are gone once handed on).

#include "timing/audio_timing.h"
#include "timing/video_stream.h"
#include "walk/sink.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

struct CutRange {
    std::optional<std::int64_t> fromMs;  // none: from the start, all of it
    std::optional<std::int64_t> toMs;    // none: to the end
};

struct CutSink {
    TimedSink inner;
    CutRange range;
    bool decided = false;
    // Where the cut starts on the output's clock: its new zero.
    std::int64_t startMs = 0;
    // What was handed on: pictures, and audio records with samples.
    std::int64_t pictures = 0, audioRecords = 0;
    // Where what was handed on ends, on the cut's clock.
    std::int64_t endMs = 0;

    // Until the start is decided: pictures and audio records in the order
    // they came.
    struct Held {
        bool picture = false;
        Picture p{};
        std::int64_t pts = 0, duration = 0;
        std::vector<std::uint8_t> samples{};
        AudioPlacement placement{};
    };
    std::deque<Held> held{};
    bool keyHeld = false;  // `held`'s pictures start at a key picture, at `keyPts`
    std::int64_t keyPts = 0;
    std::int64_t heldEndMs = 0;  // where the last picture held leaves the screen
};

// A cut of `range` in front of `inner`. Without a `fromMs` the cut starts
// at zero and nothing is held.
CutSink makeCut(const TimedSink& inner, const CutRange& range);

// The sink the walks write into; `cut` must stay where it is.
TimedSink cutSink(CutSink& cut);

// Hands on what is still held, once the walks are done: where no picture
// came after `fromMs`, the cut starts at the last key picture if its
// pictures last until then, and holds only audio otherwise. 0 or the inner
// sink's error.
int finishCut(CutSink& cut);
