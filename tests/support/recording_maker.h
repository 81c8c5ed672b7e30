#pragma once

// Wraps a raw H.264 or H.265 Annex B stream and raw A-law samples into a
// recording laid out the way cameras write them: each NAL unit its own video
// record behind a four-byte start code, the NAL units of one picture sharing
// its timestamp, 40 ms audio records interleaved in timestamp order, and an
// end record. Timestamps are in milliseconds from a non-zero base.

#include "support/recording_builder.h"

#include <cstdint>
#include <string>
#include <vector>

enum class VideoCodec { h264, h265 };

// The NAL units of an Annex B stream, without their start codes.
std::vector<Bytes> splitAnnexB(const Bytes& stream);

// The NAL units grouped into pictures (access units). H.264: parameter sets,
// SEI and delimiters open a new picture once the current one has a slice, and
// so does a slice whose first macroblock is 0. H.265: VPS, SPS, PPS, access
// unit delimiters, prefix SEI and the reserved types that may only precede a
// picture open a new one once the current one has a slice segment, and so
// does a slice segment with first_slice_segment_in_pic_flag set.
std::vector<std::vector<Bytes>> groupIntoPictures(const std::vector<Bytes>& nalUnits,
                                                  VideoCodec codec = VideoCodec::h264);

// A stretch of missing audio: the audio record that would fall at or after
// `at` (milliseconds from the base) and every later one move `length` later.
struct AudioGap {
    std::int32_t at = 0;
    std::int32_t length = 0;
};

struct RecordingPlan {
    VideoCodec codec = VideoCodec::h264;
    std::string fileTag = "HXVS";
    std::int32_t baseTimestamp = 1'000'000;
    // Time of each picture in milliseconds from the base; pictures beyond
    // the list continue at 40 ms steps.
    std::vector<std::int32_t> frameTimes;
    std::size_t samplesPerAudioRecord = 320;  // 40 ms at 8000 Hz
    // Time of each audio record in milliseconds from the base. When the list
    // is empty, records start at `audioStart` and follow 40 ms apart, moved
    // by `audioGaps`; records beyond a non-empty list continue 40 ms apart
    // from its last time.
    std::vector<std::int32_t> audioTimes;
    std::int32_t audioStart = 0;
    std::vector<AudioGap> audioGaps;
    // A camera clock that steps back: records of both streams at or after
    // `at` (the times above, which also give the order of the records) are
    // stamped `length` earlier.
    AudioGap stepBack;
};

// The time of each of `count` audio records under `plan`, in milliseconds
// from the base.
std::vector<std::int32_t> audioRecordTimes(const RecordingPlan& plan, std::size_t count);

Bytes makeRecording(const Bytes& annexB, const Bytes& alaw, const RecordingPlan& plan);
