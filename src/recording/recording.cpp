#include "recording/recording.h"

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
