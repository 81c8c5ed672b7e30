// What the fuzz targets of hxremux's reading share: the input in a block of
// exactly its size, and the order of the segments of a recording joined
// after itself.
#pragma once

#include "common/input_image.h"
#include "timing/timeline.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace fuzz {

// Each target's own check: prints the target's name and what failed, and aborts.
using Check = void (*)(bool ok, const char* what);

// The fuzzer's input copied into a block of exactly its size, so that any
// read past the data is caught (libFuzzer's own buffer may be larger).
struct ExactInput {
    std::unique_ptr<std::uint8_t[]> bytes;
    InputImage image;
};

inline ExactInput exactInput(const std::uint8_t* data, std::size_t size)
{
    ExactInput input{std::unique_ptr<std::uint8_t[]>(new std::uint8_t[size == 0 ? 1 : size]), {}};
    if (size != 0) std::memcpy(input.bytes.get(), data, size);
    input.image = InputImage{input.bytes.get(), static_cast<std::int32_t>(size)};
    return input;
}

// A recording joined after itself: one clock per segment, and every segment
// starting no earlier than the end of the one before, across the join too.
inline void checkJoinedSegmentsInOrder(const RecordingScan& scan,
                                       const std::vector<RecordingClock>& joined, Check check)
{
    std::vector<std::pair<const Clock*, const Segment*>> segments;
    for (const RecordingClock& clock : joined) {
        check(clock.size() == scan.segments.size(), "one clock per segment");
        for (std::size_t i = 0; i < clock.size(); ++i)
            segments.push_back({&clock[i], &scan.segments[i]});
    }
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const auto& [clock, segment] = segments[i];
        const auto& [clockBefore, before] = segments[i - 1];
        check(timeOf(*clock, firstTimestamp(*segment)) >=
                  timeOf(*clockBefore, lastTimestamp(*before)),
              "a segment starts before the end of the one before");
    }
}

}  // namespace fuzz
