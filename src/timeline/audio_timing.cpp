#include "timeline/audio_timing.h"

#include <algorithm>

AudioTiming planAudioTiming(const std::vector<AudioRecordTime>& records, const AudioLimits& limits)
{
    constexpr std::int64_t kSamplesPerMs = kAudioRate / 1000;
    AudioTiming timing;
    timing.placements.reserve(records.size());
    std::int64_t next = 0;  // the sample after the last one placed
    for (std::size_t i = 0; i < records.size(); ++i) {
        const AudioRecordTime& record = records[i];
        const std::int64_t target = record.timeMs * kSamplesPerMs;
        AudioPlacement placement;
        placement.keep = record.samples;
        if (i == 0) {
            next = target;
        }
        const std::int64_t gap = target - next;
        if (gap > kLongestFilledGapMs * kSamplesPerMs) {
            if (!limits.jumps || (limits.longestJump && gap > *limits.longestJump)) {
                timing.refusal =
                    limits.jumps ? AudioRefusal::JumpTooLong : AudioRefusal::JumpInContinuousAudio;
                timing.refusedAtMs = record.timeMs;
                timing.placements.clear();
                return timing;
            }
            placement.jump = true;
            next = target;
        } else if (gap > 0) {
            placement.silence = gap;
            next = target;
        } else if (-gap > record.samples) {
            // Lagging by more than this record: it is dropped, and the
            // records after it catch up with their times.
            placement.keep = 0;
        }
        placement.start = next;
        if (i + 1 < records.size() && placement.keep > 0) {
            // A record that would run on past the next one's time by more
            // than that record's length (a length field that still fits but
            // is wrong, or audio lagging a record behind) ends at the next
            // record's time: what follows stays in place.
            const AudioRecordTime& after = records[i + 1];
            const std::int64_t nextTarget = after.timeMs * kSamplesPerMs;
            if (nextTarget - next <= kLongestFilledGapMs * kSamplesPerMs &&
                next + placement.keep - nextTarget > after.samples) {
                placement.keep =
                    static_cast<std::int32_t>(std::max<std::int64_t>(nextTarget - next, 0));
            }
        }
        next += placement.keep;
        timing.placements.push_back(placement);
    }
    return timing;
}
