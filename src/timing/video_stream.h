#pragma once

// What a recording's video records mean as a video stream: which codec the
// NAL units are, and which of them form one picture.
//
// A video record's payload is one NAL unit behind a four-byte start code.
// Parameter sets, SEI and delimiters go with the picture that follows them;
// a picture takes the timestamp of its first slice. A new picture starts at
// a slice, parameter set, SEI or delimiter once the current picture has a
// slice, if the timestamp has changed, the NAL unit is not a slice, or the
// slice starts a new picture (its first macroblock or first segment flag).

#include "common/input_image.h"

#include <cstdint>
#include <vector>

enum class VideoCodec : std::uint8_t { Unknown, H264, H265 };

// The bytes of a video payload behind its start code (empty for a payload of
// four bytes or fewer).
ByteView nalUnitOf(ByteView payload);

// The codec a NAL unit's header says, from parameter sets only: an H.264
// sequence or picture parameter set, or an H.265 video, sequence or picture
// parameter set (whose second header byte is 1: layer 0, temporal id 0).
// Unknown for every other NAL unit.
VideoCodec codecOfParameterSet(ByteView nal);

enum class NalRole : std::uint8_t {
    Leading,     // parameter sets, SEI, delimiters: open the next picture
    Slice,       // part of a picture
    FirstSlice,  // the first slice of a picture
    Trailing,    // stays with the current picture (H.265 suffix SEI, filler, ...)
};

struct NalInfo {
    NalRole role;
    bool key;  // an IDR slice (H.264) or an IRAP slice (H.265)
};

NalInfo classifyNal(VideoCodec codec, ByteView nal);

// A picture's NAL units, in record order. A picture made by the grouper
// holds its own copy of their bytes (`bytes`, each NAL unit behind four
// bytes of room), so that it outlives the stretch of the file its records
// were read through; the views then point into it, and the picture is moved,
// never copied (copyOf makes a copy with views of its own). A picture made
// elsewhere may view bytes its maker keeps.
struct Picture {
    std::int32_t timestamp = 0;
    std::int64_t offset = 0;  // where its first slice's record starts, as its maker gave it
    bool key = false;
    std::vector<ByteView> nalUnits;
    std::vector<std::uint8_t> bytes;

    Picture() = default;
    Picture(Picture&&) = default;
    Picture& operator=(Picture&&) = default;
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
};

// A copy of `picture` whose NAL units are its own.
Picture copyOf(const Picture& picture);

// NAL units kept apart from the records they came in.
using NalBytes = std::vector<std::uint8_t>;
std::vector<ByteView> viewsOf(const std::vector<NalBytes>& nalUnits);

// Groups NAL units into pictures as the records come. `add` returns true
// when the NAL unit starts a new picture and the previous one is complete
// in `completed`; `finish` hands over the last picture, if any. Without
// `keepBytes`, pictures carry their time and key flag only.
struct PictureGrouper {
    VideoCodec codec = VideoCodec::Unknown;
    bool keepBytes = true;
    Picture current{};
    bool hasSlice = false;
    Picture completed{};
};

// `offset` is where the NAL unit's record starts.
bool addNalUnit(PictureGrouper& g, std::int32_t timestamp, ByteView nal, std::int64_t offset = 0);
bool finishPictures(PictureGrouper& g);
