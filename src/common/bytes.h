/*
 * Reads and writes fields byte by byte, so the result depends on neither the host's byte order nor
 * the pointer's alignment.
 */
#pragma once

// Little-endian fields and four-byte tags in byte buffers. Callers check
// that the bytes are there first.

#include <cstdint>
#include <cstring>

inline std::int32_t loadLe32(const std::uint8_t* p)
{
    // Widened to unsigned before shifting, as a top byte of 0x80 or more would not fit a signed
    // int.
    const std::uint32_t v =
        static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    return static_cast<std::int32_t>(v);
}

inline void storeLe32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

inline void storeLe16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// The array holds four letters and a terminator, which is not compared.
inline bool tagIs(const std::uint8_t* p, const char (&tag)[5])
{
    return std::memcmp(p, tag, 4) == 0;
}
