#include "mux/picture_size.h"

#include "mux/ffmpeg.h"
#include "mux/video_packets.h"

#include <vector>

namespace {

// Keeps FFmpeg's log quiet while it lives: a probe that fails says so by
// its result, and the caller words the message.
struct QuietLog {
    int level = av_log_get_level();
    QuietLog() { av_log_set_level(AV_LOG_QUIET); }
    ~QuietLog() { av_log_set_level(level); }
    QuietLog(const QuietLog&) = delete;
    QuietLog& operator=(const QuietLog&) = delete;
};

}  // namespace

bool probePictureSize(VideoCodec codec, const Picture& picture, int& width, int& height)
{
    const QuietLog quiet;
    const AVCodecID id = codec == VideoCodec::H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    ParserOwner parser(av_parser_init(id));
    const AVCodec* decoder = avcodec_find_decoder(id);
    if (!parser || decoder == nullptr) return false;
    CodecContextOwner context(avcodec_alloc_context3(decoder));
    PacketOwner packet(av_packet_alloc());
    if (!context || !packet || fillPicturePacket(packet.get(), picture, false) < 0) return false;
    std::uint8_t* out = nullptr;
    int outSize = 0;
    const std::uint8_t* data = packet->data;
    int left = packet->size;
    while (left > 0) {
        const int used = av_parser_parse2(parser.get(), context.get(), &out, &outSize, data, left,
                                          AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used <= 0) break;
        data += used;
        left -= used;
    }
    av_parser_parse2(parser.get(), context.get(), &out, &outSize, nullptr, 0, AV_NOPTS_VALUE,
                     AV_NOPTS_VALUE, 0);
    if (parser->width <= 0 || parser->height <= 0) return false;

    // The parser reads little of the parameter sets; FFmpeg's decoder reads
    // them whole, and what it refuses is not handed to the muxers, whose
    // own readers of parameter sets are not made for damaged ones.
    std::vector<ByteView> parameterSets;
    for (const ByteView& nal : picture.nalUnits) {
        if (codecOfParameterSet(nal) == codec) parameterSets.push_back(nal);
    }
    AVCodecParameters* par = avcodec_parameters_alloc();
    if (par == nullptr) return false;
    int ret = setAnnexBExtradata(par, parameterSets);
    if (ret >= 0) ret = avcodec_parameters_to_context(context.get(), par);
    avcodec_parameters_free(&par);
    if (ret < 0) return false;
    context->err_recognition |= AV_EF_EXPLODE;
    context->thread_count = 1;
    if (avcodec_open2(context.get(), decoder, nullptr) < 0) return false;

    width = parser->width;
    height = parser->height;
    return true;
}

bool probeRecordingPictureSize(const RecordingScan& scan, int& width, int& height)
{
    if (scan.keyPictures == 0 || scan.codec == VideoCodec::Unknown) return false;
    Picture probe;
    probe.nalUnits = viewsOf(scan.parameterSets);
    for (const ByteView& nal : viewsOf(scan.firstKeyPicture)) probe.nalUnits.push_back(nal);
    return probePictureSize(scan.codec, probe, width, height);
}
