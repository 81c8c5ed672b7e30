/*
 * Answers, from raw header bytes and without keeping any state, what the record walk and its
 * callers need to know about a file's tag and duration, a record that does not fit, and a
 * timestamp found inside another record's payload.
 */
#include "recording/recording.h"

#include "common/timestamps.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::int32_t kDurationOffset = 8;

}  // namespace

bool fileTagAccepted(const InputImage& image)
{
    if (image.bytesRead < kTagBytes) return false;
    return tagIs(image.data, "HXVS") || tagIs(image.data, "HXVT");
}

std::int32_t durationField(const InputImage& image)
{
    std::uint8_t field[4] = {};
    for (std::int32_t i = 0; i < 4; ++i) {
        // With 10 bytes of input only the field's two low bytes are filled.
        if (kDurationOffset + i < image.bytesRead) field[i] = image.data[kDurationOffset + i];
    }
    return loadLe32(field);
}

DamagedRecord describeDamage(const std::uint8_t* record, std::int64_t offset, std::int64_t left)
{
    if (left < kTagBytes) return {Damage::IncompleteTag, offset, 0, 0};
    if (left < kRecordHeaderBytes) return {Damage::IncompleteHeader, offset, 0, 0};
    // Read only now that 16 bytes are known to be there; the last return relies on the caller
    // having found that the payload does not fit.
    const std::int32_t length = loadLe32(record + 4);
    if (length < 0) return {Damage::NegativeLength, offset, length, 0};
    return {Damage::PayloadPastEnd, offset, length, left - kRecordHeaderBytes};
}

bool plausibleTimestamp(std::int32_t timestamp, bool video, bool sameStream, std::int32_t own,
                        const SalvageState& state)
{
    const bool haveStream = video ? state.haveVideo : state.haveAudio;
    const std::int32_t last = video ? state.lastVideo : state.lastAudio;
    // For the same stream the enclosing record's own stamp counts, since the walk stores it in
    // `state` only after the search.
    const std::int32_t reference = sameStream || !haveStream ? own : last;
    // Differences in 32-bit two's complement, like every timestamp's; widened
    // so that negating one cannot overflow.
    const std::int64_t step = wrappingDifference(timestamp, reference);
    if (!sameStream && !haveStream) return step >= -kSalvageWindow && step <= kSalvageWindow;
    // After 1000, stamps 1000 to 61000 pass and 999 does not.
    return step >= 0 && step <= kSalvageWindow;
}
