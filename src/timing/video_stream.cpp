#include "timing/video_stream.h"

#include <cstring>

#include <utility>

namespace {

constexpr std::int32_t kStartCodeBytes = 4;

unsigned h264Type(ByteView nal)
{
    return nal.data[0] & 0x1Fu;
}

unsigned h265Type(ByteView nal)
{
    return (nal.data[0] >> 1) & 0x3Fu;
}

}  // namespace

ByteView nalUnitOf(ByteView payload)
{
    if (payload.length <= kStartCodeBytes) return {payload.data, 0};
    return {payload.data + kStartCodeBytes, payload.length - kStartCodeBytes};
}

VideoCodec codecOfParameterSet(ByteView nal)
{
    if (nal.length < 2 || (nal.data[0] & 0x80u) != 0) return VideoCodec::Unknown;
    // An H.265 parameter set: types 32 to 34, layer 0, temporal id plus one = 1.
    const unsigned hevc = h265Type(nal);
    if (hevc >= 32 && hevc <= 34 && (nal.data[0] & 1u) == 0 && nal.data[1] == 1) {
        return VideoCodec::H265;
    }
    // An H.264 sequence or picture parameter set. The first bytes of an
    // H.265 parameter set (0x40, 0x42, 0x44) read as H.264 types 0, 2 and 4.
    const unsigned avc = h264Type(nal);
    if ((avc == 7 || avc == 8) && (nal.data[0] & 0x60u) != 0) return VideoCodec::H264;
    return VideoCodec::Unknown;
}

NalInfo classifyNal(VideoCodec codec, ByteView nal)
{
    if (nal.length < 1) return {NalRole::Trailing, false};
    if (codec == VideoCodec::H265) {
        if (nal.length < 2) return {NalRole::Trailing, false};
        const unsigned type = h265Type(nal);
        if (type <= 31) {
            // Types 0 to 31 are slices; 16 to 23 are random access points.
            const bool first = nal.length > 2 && (nal.data[2] & 0x80u) != 0;
            return {first ? NalRole::FirstSlice : NalRole::Slice, type >= 16 && type <= 23};
        }
        // Video, sequence and picture parameter sets, delimiter, prefix SEI;
        // 41 to 47 are reserved as such. End of sequence and end of
        // bitstream (36, 37) close the picture before them, like filler
        // data (38) and suffix SEI (40).
        if (type <= 35 || type == 39) return {NalRole::Leading, false};
        if (type >= 41 && type <= 47) return {NalRole::Leading, false};
        return {NalRole::Trailing, false};
    }
    const unsigned type = h264Type(nal);
    if (type >= 1 && type <= 5) {
        // first_mb_in_slice is the first field: ue(v) 0 is a single 1 bit.
        const bool first = nal.length > 1 && (nal.data[1] & 0x80u) != 0;
        return {first ? NalRole::FirstSlice : NalRole::Slice, type == 5};
    }
    // SEI, parameter sets, delimiter, and the types 14 to 18 a picture may
    // begin with.
    if ((type >= 6 && type <= 9) || (type >= 14 && type <= 18)) return {NalRole::Leading, false};
    return {NalRole::Trailing, false};
}

namespace {

constexpr std::size_t kNalRoom = 4;  // before each NAL unit: a start code or a length

// Appends a copy of `nal` to the picture's own bytes, and views it there.
void keepNalUnit(Picture& p, ByteView nal)
{
    const std::uint8_t* before = p.bytes.data();
    const std::size_t at = p.bytes.size();
    p.bytes.resize(at + kNalRoom + static_cast<std::size_t>(nal.length));
    std::memcpy(p.bytes.data() + at + kNalRoom, nal.data, static_cast<std::size_t>(nal.length));
    if (p.bytes.data() != before) {
        // The bytes moved: view them where they are now.
        std::size_t offset = 0;
        for (ByteView& view : p.nalUnits) {
            view.data = p.bytes.data() + offset + kNalRoom;
            offset += kNalRoom + static_cast<std::size_t>(view.length);
        }
    }
    p.nalUnits.push_back({p.bytes.data() + at + kNalRoom, nal.length});
}

void startPicture(Picture& p)
{
    p.nalUnits.clear();
    p.bytes.clear();
    p.key = false;
}

}  // namespace

std::vector<ByteView> viewsOf(const std::vector<NalBytes>& nalUnits)
{
    std::vector<ByteView> views;
    for (const NalBytes& nal : nalUnits)
        views.push_back({nal.data(), static_cast<std::int32_t>(nal.size())});
    return views;
}

Picture copyOf(const Picture& picture)
{
    Picture copy;
    copy.timestamp = picture.timestamp;
    copy.offset = picture.offset;
    copy.key = picture.key;
    for (const ByteView& nal : picture.nalUnits) keepNalUnit(copy, nal);
    return copy;
}

bool addNalUnit(PictureGrouper& g, std::int32_t timestamp, ByteView nal, std::int64_t offset)
{
    const NalInfo info = classifyNal(g.codec, nal);
    const bool slice = info.role == NalRole::Slice || info.role == NalRole::FirstSlice;
    bool started = false;
    if (g.hasSlice && info.role != NalRole::Trailing &&
        (timestamp != g.current.timestamp || info.role != NalRole::Slice)) {
        std::swap(g.completed, g.current);
        startPicture(g.current);
        g.hasSlice = false;
        started = true;
    }
    if (slice) {
        if (!g.hasSlice) {
            g.current.timestamp = timestamp;
            g.current.offset = offset;
        }
        g.hasSlice = true;
        g.current.key = g.current.key || info.key;
    }
    if (g.keepBytes) keepNalUnit(g.current, nal);
    return started;
}

bool finishPictures(PictureGrouper& g)
{
    if (!g.hasSlice) return false;
    std::swap(g.completed, g.current);
    startPicture(g.current);
    g.hasSlice = false;
    return true;
}
