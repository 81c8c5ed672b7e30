#include "recording/recording.h"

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
        if (kDurationOffset + i < image.bytesRead) field[i] = image.data[kDurationOffset + i];
    }
    return loadLe32(field);
}

DamagedRecord describeDamage(const std::uint8_t* record, std::int32_t offset, std::int32_t left)
{
    if (left < kTagBytes) return {Damage::IncompleteTag, offset, 0, 0};
    if (left < kRecordHeaderBytes) return {Damage::IncompleteHeader, offset, 0, 0};
    const std::int32_t length = loadLe32(record + 4);
    if (length < 0) return {Damage::NegativeLength, offset, length, 0};
    return {Damage::PayloadPastEnd, offset, length, left - kRecordHeaderBytes};
}

bool zeroToEnd(const InputImage& image, std::int32_t offset, SalvageState& state)
{
    const std::int32_t end = image.bytesRead;
    if (offset < 0 || offset >= end) return false;
    if (offset < state.zeroFrom || offset >= state.zeroUntil) {
        // One pass from `offset` to the first byte that is not zero, eight
        // bytes at a time where they are there.
        std::int32_t at = offset;
        while (end - at >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, image.data + at, sizeof word);
            if (word != 0) break;
            at += 8;
        }
        while (at < end && image.data[at] == 0) ++at;
        state.zeroFrom = offset;
        state.zeroUntil = at;
    }
    return state.zeroFrom <= offset && offset < state.zeroUntil && state.zeroUntil == end;
}

bool recordCanStart(const InputImage& image, std::int32_t offset, SalvageState& state)
{
    const std::int32_t end = image.bytesRead;
    if (offset == end) return true;
    if (offset < kFileHeaderBytes || offset > end) return false;
    const std::int32_t left = end - offset;
    const std::uint8_t* record = image.data + offset;
    if (left >= kTagBytes && tagIs(record, "HXFI")) return true;
    if (left >= kRecordHeaderBytes && (tagIs(record, "HXVF") || tagIs(record, "HXAF"))) {
        const std::int32_t length = loadLe32(record + 4);
        return length >= 0 && length <= left - kRecordHeaderBytes;
    }
    return record[0] == 0 && zeroToEnd(image, offset, state);
}

namespace {

// Whether `timestamp`, of a record found inside the payload of a record of
// the other stream or of the same one (`sameStream`) whose timestamp is
// `own`, can follow what its stream had before.
bool plausibleTimestamp(std::int32_t timestamp, bool video, bool sameStream, std::int32_t own,
                        const SalvageState& state)
{
    const bool haveStream = video ? state.haveVideo : state.haveAudio;
    const std::int32_t last = video ? state.lastVideo : state.lastAudio;
    const std::int32_t reference = sameStream || !haveStream ? own : last;
    // Differences in 32-bit two's complement, like every timestamp's; widened
    // so that negating one cannot overflow.
    const std::int64_t step = static_cast<std::int32_t>(static_cast<std::uint32_t>(timestamp) -
                                                        static_cast<std::uint32_t>(reference));
    if (!sameStream && !haveStream) return step >= -kSalvageWindow && step <= kSalvageWindow;
    return step >= 0 && step <= kSalvageWindow;
}

}  // namespace

std::int32_t salvagedLength(const InputImage& image, std::int32_t offset, SalvageState& state)
{
    const std::int32_t end = image.bytesRead;
    const std::uint8_t* record = image.data + offset;
    const std::int32_t length = loadLe32(record + 4);
    if (length < 0) return -1;
    const std::int32_t payload = offset + kRecordHeaderBytes;  // at most `end`: the header is whole
    // The claimed end, where it lies in the data; compared with what is left
    // so that no sum can overflow.
    const bool fits = length <= end - payload;
    if (fits && recordCanStart(image, payload + length, state)) return -1;

    const bool video = tagIs(record, "HXVF");
    const std::int32_t own = loadLe32(record + 8);
    // Offsets inside the claimed payload where a whole header fits in the data.
    const std::int32_t limit =
        std::min(fits ? payload + length : end, end - kRecordHeaderBytes + 1);
    for (std::int32_t at = payload; at < limit;) {
        const void* h = std::memchr(image.data + at, 'H', static_cast<std::size_t>(limit - at));
        if (h == nullptr) break;
        at = static_cast<std::int32_t>(static_cast<const std::uint8_t*>(h) - image.data);
        const std::uint8_t* found = image.data + at;
        const bool foundVideo = tagIs(found, "HXVF");
        if (foundVideo || tagIs(found, "HXAF")) {
            const std::int32_t foundLength = loadLe32(found + 4);
            const std::int32_t room = end - at - kRecordHeaderBytes;  // at least 0: at < limit
            if (foundLength >= 0 && foundLength <= room &&
                plausibleTimestamp(loadLe32(found + 8), foundVideo, foundVideo == video, own,
                                   state) &&
                recordCanStart(image, at + kRecordHeaderBytes + foundLength, state)) {
                return at - payload;
            }
        }
        ++at;
    }
    return -1;
}
