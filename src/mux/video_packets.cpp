/*
 * Lays NAL units out in memory allocated through FFmpeg. Both functions add up the size first,
 * allocate once and then copy, counting four prefix bytes for each unit.
 */
#include "mux/video_packets.h"

#include <cstring>

int setAnnexBExtradata(AVCodecParameters* par, const std::vector<ByteView>& parameterSets)
{
    std::size_t size = 0;
    for (const ByteView& nal : parameterSets) size += 4 + static_cast<std::size_t>(nal.length);
    if (size == 0) return 0;
    // FFmpeg wants zeroed padding behind extradata, and av_mallocz supplies it; extradata_size
    // leaves the padding out. The block must come from FFmpeg's allocator because par takes it
    // over and frees it that way.
    auto* data = static_cast<std::uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (data == nullptr) return AVERROR(ENOMEM);
    std::uint8_t* at = data;
    for (const ByteView& nal : parameterSets) {
        const std::uint8_t startCode[4] = {0, 0, 0, 1};
        std::memcpy(at, startCode, 4);
        std::memcpy(at + 4, nal.data, static_cast<std::size_t>(nal.length));
        at += 4 + nal.length;
    }
    par->extradata = data;
    par->extradata_size = static_cast<int>(size);
    return 0;
}

int fillPicturePacket(AVPacket* p, const Picture& picture, bool lengthPrefixed)
{
    std::size_t size = 0;
    for (const ByteView& nal : picture.nalUnits) size += 4 + static_cast<std::size_t>(nal.length);
    // Keeps the size plus padding within the int that av_new_packet takes.
    if (size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) return AVERROR(EINVAL);
    const int ret = av_new_packet(p, static_cast<int>(size));
    if (ret < 0) return ret;
    std::uint8_t* at = p->data;
    for (const ByteView& nal : picture.nalUnits) {
        const auto n = static_cast<std::uint32_t>(nal.length);
        const std::uint8_t startCode[4] = {0, 0, 0, 1};
        // Most significant byte first: a length of 74565 becomes 0, 1, 35, 69.
        const std::uint8_t length[4] = {
            static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
            static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
        std::memcpy(at, lengthPrefixed ? length : startCode, 4);
        std::memcpy(at + 4, nal.data, static_cast<std::size_t>(nal.length));
        at += 4 + nal.length;
    }
    return 0;
}
