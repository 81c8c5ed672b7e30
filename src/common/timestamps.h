#pragma once

#include <cstdint>

// Timestamps are 32-bit milliseconds that wrap around. The difference of two
// is taken in 32-bit two's complement (2147483647 - (-2) is -2147483647): the
// subtraction is done unsigned and converted back, so it never overflows and
// a timestamp just past the wrap still comes after the one before it.
inline std::int32_t wrappingDifference(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) -
                                     static_cast<std::uint32_t>(b));
}
