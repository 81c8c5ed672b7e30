#pragma once

// NAL unit headers (and the first body byte where it matters) for the
// grouping, scan and clock tests: each constant is one kind of NAL unit, so
// that a case reads as the sequence of what a camera sends.

#include "common/input_image.h"
#include "support/recording_builder.h"

#include <cstdint>

namespace nal {

// H.264: the header byte, then the first slice-header byte. first_mb_in_slice
// is the first field, ue(v): a leading 1 bit means 0 (the picture's first slice).
inline const Bytes kSps264{0x67, 0x42, 0x00, 0x1e};
inline const Bytes kPps264{0x68, 0xce, 0x38, 0x80};
inline const Bytes kSei264{0x06, 0x05, 0x10};
inline const Bytes kAud264{0x09, 0xf0};
inline const Bytes kIdrFirst{0x65, 0x88, 0x84};
inline const Bytes kIdrNext{0x65, 0x40, 0x84};  // first_mb_in_slice 1
inline const Bytes kPFirst{0x41, 0x9a, 0x02};
inline const Bytes kPNext{0x41, 0x20, 0x02};  // first_mb_in_slice 3
inline const Bytes kEndOfSeq264{0x0a};
inline const Bytes kFiller264{0x0c, 0xff, 0xff};

// H.265: two header bytes (type << 1, then layer 0 / temporal id plus one = 1),
// then the slice segment's first byte: first_slice_segment_in_pic_flag is its top bit.
inline const Bytes kVps265{0x40, 0x01, 0x0c, 0x01};
inline const Bytes kSps265{0x42, 0x01, 0x01, 0x01};
inline const Bytes kPps265{0x44, 0x01, 0xc1, 0x72};
inline const Bytes kAud265{0x46, 0x01, 0x50};
inline const Bytes kPrefixSei265{0x4e, 0x01, 0x05, 0x10};
inline const Bytes kSuffixSei265{0x50, 0x01, 0x84, 0x10};
inline const Bytes kEndOfSeq265{0x48, 0x01};
inline const Bytes kIdrFirst265{0x26, 0x01, 0xaf};  // type 19, IDR_W_RADL
inline const Bytes kIdrNext265{0x26, 0x01, 0x2f};
inline const Bytes kTrailFirst265{0x02, 0x01, 0xd0};  // type 1, TRAIL_R
inline const Bytes kTrailNext265{0x02, 0x01, 0x50};

// A video payload: the four-byte start code, then the NAL unit.
inline Bytes payloadOf(const Bytes& nalUnit)
{
    return concat({Bytes{0, 0, 0, 1}, nalUnit});
}

// An audio payload of `samples` A-law bytes.
inline Bytes audioOf(std::size_t samples, std::uint8_t value = 0xd5)
{
    return audioPayload(Bytes(samples, value));
}

inline ByteView viewOf(const Bytes& bytes)
{
    return {bytes.data(), static_cast<std::int32_t>(bytes.size())};
}

inline InputImage imageOf(const Bytes& bytes)
{
    return {bytes.data(), static_cast<std::int32_t>(bytes.size())};
}

}  // namespace nal
