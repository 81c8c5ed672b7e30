#include "timing/audio_timing.h"

#include <algorithm>

namespace {

constexpr std::int64_t kSamplesPerMs = kAudioRate / 1000;

}  // namespace

AudioRefusal placeAudioRecord(AudioPlacer& placer, const AudioRecordTime& record,
                              const AudioRecordTime* after, AudioPlacement& placement)
{
    const AudioLimits& limits = placer.limits;
    std::int64_t& next = placer.next;
    const std::int64_t target = record.timeMs * kSamplesPerMs;
    placement = AudioPlacement{};
    placement.keep = record.samples;
    if (!placer.started) {
        placer.started = true;
        next = target;
    }
    const std::int64_t gap = target - next;
    if (gap > kLongestFilledGapMs * kSamplesPerMs) {
        if (!limits.jumps) return AudioRefusal::JumpInContinuousAudio;
        if (limits.longestJump && gap > *limits.longestJump) return AudioRefusal::JumpTooLong;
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
    if (after != nullptr && placement.keep > 0) {
        // A record that would run on past the next one's time by more
        // than that record's length (a length field that still fits but
        // is wrong, or audio lagging a record behind) ends at the next
        // record's time: what follows stays in place.
        const std::int64_t nextTarget = after->timeMs * kSamplesPerMs;
        if (nextTarget - next <= kLongestFilledGapMs * kSamplesPerMs &&
            next + placement.keep - nextTarget > after->samples) {
            placement.keep =
                static_cast<std::int32_t>(std::max<std::int64_t>(nextTarget - next, 0));
        }
    }
    next += placement.keep;
    return AudioRefusal::None;
}

AudioTiming planAudioTiming(const std::vector<AudioRecordTime>& records, const AudioLimits& limits)
{
    AudioTiming timing;
    timing.placements.reserve(records.size());
    AudioPlacer placer{limits};
    for (std::size_t i = 0; i < records.size(); ++i) {
        const AudioRecordTime* after = i + 1 < records.size() ? &records[i + 1] : nullptr;
        AudioPlacement placement;
        timing.refusal = placeAudioRecord(placer, records[i], after, placement);
        if (timing.refusal != AudioRefusal::None) {
            timing.refusedAtMs = records[i].timeMs;
            timing.placements.clear();
            return timing;
        }
        timing.placements.push_back(placement);
    }
    return timing;
}
