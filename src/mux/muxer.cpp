#include "mux/muxer.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kSampleRate = 8000;
constexpr int kAacBitRate = 32000;
constexpr std::uint8_t kAlawSilence = 0xD5;
constexpr int kSilenceChunk = kSampleRate;  // samples written at a time
constexpr AVRational kMilliseconds{1, 1000};
constexpr AVRational kSamples{1, kSampleRate};

const char* formatName(Container c)
{
    switch (c) {
        case Container::Mkv:
            return "matroska";
        case Container::Mp4:
            return "mp4";
        case Container::Mov:
            return "mov";
    }
    return "matroska";
}

// Write errors of the file itself are kept in its context, not always
// returned by the muxer.
int fileError(const Muxer& m, int ret)
{
    if (ret < 0) return ret;
    return m.out->pb != nullptr && m.out->pb->error < 0 ? m.out->pb->error : 0;
}

int writePacket(Muxer& m, AVStream* stream, AVRational from)
{
    AVPacket* p = m.packet.get();
    p->stream_index = stream->index;
    av_packet_rescale_ts(p, from, stream->time_base);
    const int ret = av_interleaved_write_frame(m.out.get(), p);  // takes the packet's data
    return fileError(m, ret);
}

int setAnnexBExtradata(AVCodecParameters* par, const std::vector<ByteView>& parameterSets)
{
    std::size_t size = 0;
    for (const ByteView& nal : parameterSets) size += 4 + static_cast<std::size_t>(nal.length);
    if (size == 0) return 0;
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

// Bits of a NAL unit's payload, its emulation prevention bytes taken out.
struct RbspBits {
    std::vector<std::uint8_t> bytes;
    std::size_t bit = 0;
    bool overrun = false;

    explicit RbspBits(ByteView nal)
    {
        int zeros = 0;
        for (std::int32_t i = 1; i < nal.length; ++i) {  // behind the NAL header
            const std::uint8_t b = nal.data[i];
            if (zeros >= 2 && b == 3) {
                zeros = 0;
                continue;
            }
            zeros = b == 0 ? zeros + 1 : 0;
            bytes.push_back(b);
        }
    }
    unsigned read(int count)
    {
        unsigned v = 0;
        for (int i = 0; i < count; ++i, ++bit) {
            if (bit / 8 >= bytes.size()) {
                overrun = true;
                return 0;
            }
            v = (v << 1) | ((static_cast<unsigned>(bytes[bit / 8]) >> (7 - bit % 8)) & 1u);
        }
        return v;
    }
    // An unsigned exp-Golomb code.
    unsigned readUe()
    {
        int zeros = 0;
        while (read(1) == 0) {
            if (overrun || ++zeros > 31) {
                overrun = true;
                return 0;
            }
        }
        return ((1u << zeros) - 1) + read(zeros);
    }
};

// The H.264 profiles whose sequence parameter set carries the chroma format
// and bit depths, which avcC repeats for profiles 100, 110, 122 and 144.
bool hasChromaFormat(unsigned profile)
{
    for (unsigned p : {100u, 110u, 122u, 244u, 44u, 83u, 86u, 118u, 128u, 138u, 139u, 134u, 135u}) {
        if (profile == p) return true;
    }
    return false;
}

// The avcC record (ISO/IEC 14496-15) of one sequence and one picture
// parameter set, so that the muxers take the pictures length-prefixed as
// they are written, with no search for start codes. Empty when the
// parameter sets cannot give one; the stream is then written in Annex B
// form and the muxer converts it.
std::vector<std::uint8_t> avcRecordOf(const std::vector<ByteView>& parameterSets)
{
    const ByteView* sps = nullptr;
    const ByteView* pps = nullptr;
    for (const ByteView& nal : parameterSets) {
        if (nal.length < 1) continue;
        const unsigned type = nal.data[0] & 0x1Fu;
        if (type == 7 && sps == nullptr) sps = &nal;
        if (type == 8 && pps == nullptr) pps = &nal;
    }
    if (sps == nullptr || pps == nullptr || sps->length < 4 || sps->length > 0xFFFF ||
        pps->length > 0xFFFF) {
        return {};
    }
    const unsigned profile = sps->data[1];
    std::vector<std::uint8_t> record{1, sps->data[1], sps->data[2], sps->data[3], 0xFF, 0xE1};
    const auto put = [&record](ByteView nal) {
        record.push_back(static_cast<std::uint8_t>(nal.length >> 8));
        record.push_back(static_cast<std::uint8_t>(nal.length));
        record.insert(record.end(), nal.data, nal.data + nal.length);
    };
    put(*sps);
    record.push_back(1);
    put(*pps);
    if (profile == 100 || profile == 110 || profile == 122 || profile == 144) {
        RbspBits bits(*sps);
        bits.read(24);  // profile, constraint flags, level
        bits.readUe();  // seq_parameter_set_id
        unsigned chroma = 1, lumaDepth = 0, chromaDepth = 0;
        if (hasChromaFormat(profile)) {
            chroma = bits.readUe();
            if (chroma == 3) bits.read(1);  // separate_colour_plane_flag
            lumaDepth = bits.readUe();
            chromaDepth = bits.readUe();
        }
        if (bits.overrun || chroma > 3 || lumaDepth > 6 || chromaDepth > 6) return {};
        record.push_back(static_cast<std::uint8_t>(0xFC | chroma));
        record.push_back(static_cast<std::uint8_t>(0xF8 | lumaDepth));
        record.push_back(static_cast<std::uint8_t>(0xF8 | chromaDepth));
        record.push_back(0);  // no sequence parameter set extensions
    }
    return record;
}

int setExtradata(Muxer& m, AVCodecParameters* par, const VideoSetup& video)
{
    if (video.codec == VideoCodec::H264) {
        const std::vector<std::uint8_t> record = avcRecordOf(video.parameterSets);
        if (!record.empty()) {
            auto* data = static_cast<std::uint8_t*>(
                av_mallocz(record.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (data == nullptr) return AVERROR(ENOMEM);
            std::memcpy(data, record.data(), record.size());
            par->extradata = data;
            par->extradata_size = static_cast<int>(record.size());
            m.lengthPrefixed = true;
            return 0;
        }
    }
    return setAnnexBExtradata(par, video.parameterSets);
}

// The picture as one packet: each NAL unit behind a four-byte start code
// (Annex B), or behind its length as four big-endian bytes.
int fillPicturePacket(AVPacket* p, const Picture& picture, bool lengthPrefixed)
{
    std::size_t size = 0;
    for (const ByteView& nal : picture.nalUnits) size += 4 + static_cast<std::size_t>(nal.length);
    if (size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) return AVERROR(EINVAL);
    const int ret = av_new_packet(p, static_cast<int>(size));
    if (ret < 0) return ret;
    std::uint8_t* at = p->data;
    for (const ByteView& nal : picture.nalUnits) {
        const auto n = static_cast<std::uint32_t>(nal.length);
        const std::uint8_t startCode[4] = {0, 0, 0, 1};
        const std::uint8_t length[4] = {
            static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
            static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
        std::memcpy(at, lengthPrefixed ? length : startCode, 4);
        std::memcpy(at + 4, nal.data, static_cast<std::size_t>(nal.length));
        at += 4 + nal.length;
    }
    return 0;
}

void setMono(AVChannelLayout* layout)
{
    av_channel_layout_uninit(layout);
    av_channel_layout_default(layout, 1);
}

int openAacEncoder(Muxer& m)
{
    const AVCodec* alaw = avcodec_find_decoder(AV_CODEC_ID_PCM_ALAW);
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (alaw == nullptr || aac == nullptr) return AVERROR_ENCODER_NOT_FOUND;

    m.alawDecoder.reset(avcodec_alloc_context3(alaw));
    m.encoder.reset(avcodec_alloc_context3(aac));
    m.decoded.reset(av_frame_alloc());
    m.converted.reset(av_frame_alloc());
    if (!m.alawDecoder || !m.encoder || !m.decoded || !m.converted) return AVERROR(ENOMEM);

    AVCodecContext* dec = m.alawDecoder.get();
    dec->sample_rate = kSampleRate;
    setMono(&dec->ch_layout);
    int ret = avcodec_open2(dec, alaw, nullptr);
    if (ret < 0) return ret;

    AVCodecContext* enc = m.encoder.get();
    enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    enc->sample_rate = kSampleRate;
    setMono(&enc->ch_layout);
    enc->bit_rate = kAacBitRate;
    enc->time_base = kSamples;
    enc->flags |= AV_CODEC_FLAG_BITEXACT;
    if ((m.out->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    ret = avcodec_open2(enc, aac, nullptr);
    if (ret < 0) return ret;
    ret = avcodec_parameters_from_context(m.audio->codecpar, enc);
    if (ret < 0) return ret;

    SwrContext* swr = nullptr;
    ret = swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, kSampleRate, &dec->ch_layout,
                              dec->sample_fmt, kSampleRate, 0, nullptr);
    m.resampler.reset(swr);
    if (ret < 0) return ret;
    ret = swr_init(swr);
    if (ret < 0) return ret;

    m.fifo.reset(av_audio_fifo_alloc(enc->sample_fmt, 1, enc->frame_size));
    return m.fifo ? 0 : AVERROR(ENOMEM);
}

int drainEncoder(Muxer& m)
{
    for (;;) {
        int ret = avcodec_receive_packet(m.encoder.get(), m.packet.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return 0;
        if (ret < 0) return ret;
        ret = writePacket(m, m.audio, m.encoder->time_base);
        if (ret < 0) return ret;
    }
}

// Encodes queued samples: whole frames, or with `all` what is left as well.
int encodeQueued(Muxer& m, bool all)
{
    AVCodecContext* enc = m.encoder.get();
    for (;;) {
        const int queued = av_audio_fifo_size(m.fifo.get());
        if (queued == 0 || (!all && queued < enc->frame_size)) return 0;
        FrameOwner frame(av_frame_alloc());
        if (!frame) return AVERROR(ENOMEM);
        frame->nb_samples = std::min(queued, enc->frame_size);
        frame->format = enc->sample_fmt;
        frame->sample_rate = enc->sample_rate;
        int ret = av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
        if (ret < 0) return ret;
        ret = av_frame_get_buffer(frame.get(), 0);
        if (ret < 0) return ret;
        if (av_audio_fifo_read(m.fifo.get(), reinterpret_cast<void**>(frame->data),
                               frame->nb_samples) != frame->nb_samples) {
            return AVERROR_BUG;
        }
        frame->pts = m.encodedSamples;
        m.encodedSamples += frame->nb_samples;
        ret = avcodec_send_frame(enc, frame.get());
        if (ret < 0) return ret;
        ret = drainEncoder(m);
        if (ret < 0) return ret;
    }
}

int queueSilence(Muxer& m, std::int64_t samples)
{
    AVCodecContext* enc = m.encoder.get();
    FrameOwner silence(av_frame_alloc());
    if (!silence) return AVERROR(ENOMEM);
    silence->nb_samples = kSilenceChunk;
    silence->format = enc->sample_fmt;
    int ret = av_channel_layout_copy(&silence->ch_layout, &enc->ch_layout);
    if (ret < 0) return ret;
    ret = av_frame_get_buffer(silence.get(), 0);
    if (ret < 0) return ret;
    av_samples_set_silence(silence->data, 0, kSilenceChunk, 1, enc->sample_fmt);
    while (samples > 0) {
        const int n = static_cast<int>(std::min<std::int64_t>(samples, kSilenceChunk));
        if (av_audio_fifo_write(m.fifo.get(), reinterpret_cast<void**>(silence->data), n) != n) {
            return AVERROR(ENOMEM);
        }
        samples -= n;
        ret = encodeQueued(m, false);
        if (ret < 0) return ret;
    }
    return 0;
}

int queueAlaw(Muxer& m, ByteView samples)
{
    AVPacket* p = m.packet.get();
    int ret = av_new_packet(p, samples.length);
    if (ret < 0) return ret;
    std::memcpy(p->data, samples.data, static_cast<std::size_t>(samples.length));
    ret = avcodec_send_packet(m.alawDecoder.get(), p);
    av_packet_unref(p);
    if (ret < 0) return ret;
    for (;;) {
        ret = avcodec_receive_frame(m.alawDecoder.get(), m.decoded.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
        if (ret < 0) return ret;
        AVFrame* out = m.converted.get();
        av_frame_unref(out);
        out->format = m.encoder->sample_fmt;
        out->sample_rate = kSampleRate;
        ret = av_channel_layout_copy(&out->ch_layout, &m.encoder->ch_layout);
        if (ret < 0) return ret;
        ret = swr_convert_frame(m.resampler.get(), out, m.decoded.get());
        av_frame_unref(m.decoded.get());
        if (ret < 0) return ret;
        if (av_audio_fifo_write(m.fifo.get(), reinterpret_cast<void**>(out->data),
                                out->nb_samples) != out->nb_samples) {
            return AVERROR(ENOMEM);
        }
    }
    return encodeQueued(m, false);
}

// A-law on a sample clock: silence as A-law bytes.
int writeAlawSilence(Muxer& m, std::int64_t samples)
{
    while (samples > 0) {
        const int n = static_cast<int>(std::min<std::int64_t>(samples, kSilenceChunk));
        int ret = av_new_packet(m.packet.get(), n);
        if (ret < 0) return ret;
        std::memset(m.packet->data, kAlawSilence, static_cast<std::size_t>(n));
        m.packet->pts = m.packet->dts = m.nextSample;
        m.packet->duration = n;
        ret = writePacket(m, m.audio, kSamples);
        if (ret < 0) return ret;
        m.nextSample += n;
        samples -= n;
    }
    return 0;
}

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

int openMuxer(Muxer& m, const MuxSetup& setup)
{
    m.step = MuxStep::OpeningFile;
    AVFormatContext* context = nullptr;
    int ret =
        avformat_alloc_output_context2(&context, nullptr, formatName(setup.container), setup.url);
    if (ret < 0) return ret;
    m.out.reset(context);
    // The same recordings give the same bytes, wherever and whenever they
    // are converted (no random segment or track identifiers, no dates).
    context->flags |= AVFMT_FLAG_BITEXACT;
    m.packet.reset(av_packet_alloc());
    if (!m.packet) return AVERROR(ENOMEM);

    if (setup.video) {
        m.video = avformat_new_stream(context, nullptr);
        if (m.video == nullptr) return AVERROR(ENOMEM);
        m.video->time_base = kMilliseconds;
        AVCodecParameters* par = m.video->codecpar;
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id =
            setup.videoSetup.codec == VideoCodec::H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
        par->width = setup.videoSetup.width;
        par->height = setup.videoSetup.height;
        ret = setExtradata(m, par, setup.videoSetup);
        if (ret < 0) return ret;
        // Apple's players take H.265 in MP4 and QuickTime files only under
        // this name of the sample entry.
        if (setup.videoSetup.codec == VideoCodec::H265 && setup.container != Container::Mkv) {
            par->codec_tag = MKTAG('h', 'v', 'c', '1');
        }
    }
    m.audioMode = setup.audio;
    if (setup.audio != AudioMode::None) {
        m.audio = avformat_new_stream(context, nullptr);
        if (m.audio == nullptr) return AVERROR(ENOMEM);
        m.audio->time_base = kSamples;
        if (setup.audio == AudioMode::Aac) {
            ret = openAacEncoder(m);
            if (ret < 0) return ret;
        } else {
            AVCodecParameters* par = m.audio->codecpar;
            par->codec_type = AVMEDIA_TYPE_AUDIO;
            par->codec_id = AV_CODEC_ID_PCM_ALAW;
            par->sample_rate = kSampleRate;
            setMono(&par->ch_layout);
            par->bits_per_coded_sample = 8;
            par->block_align = 1;
            par->bit_rate = kSampleRate * 8;
        }
    }

    ret = avio_open(&context->pb, setup.url, AVIO_FLAG_WRITE);
    if (ret < 0) return ret;
    m.step = MuxStep::WritingHeader;
    AVDictionary* options = nullptr;
    // MP4 and QuickTime files carry their index at the front, so that they
    // play while they download.
    // Matroska's optional CRC-32 elements would cost a fifth of the run and
    // guard nothing the file system does not.
    if (setup.container == Container::Mkv) av_dict_set(&options, "write_crc32", "0", 0);
    if (setup.container != Container::Mkv) {
        av_dict_set(&options, "movflags", "+faststart", 0);
        // The video's own clock, milliseconds: exact, and a picture of the
        // longest pause 32-bit timestamps can hold still has a duration
        // that fits the file's 32-bit fields.
        av_dict_set(&options, "video_track_timescale", "1000", 0);
    }
    ret = avformat_write_header(context, &options);
    av_dict_free(&options);
    return fileError(m, ret);
}

int writePicture(Muxer& m, const Picture& picture, std::int64_t ptsMs, std::int64_t durationMs,
                 bool key)
{
    m.step = MuxStep::WritingPicture;
    if (ptsMs <= m.lastVideoPts) ptsMs = m.lastVideoPts + 1;
    m.lastVideoPts = ptsMs;
    const int ret = fillPicturePacket(m.packet.get(), picture, m.lengthPrefixed);
    if (ret < 0) return ret;
    AVPacket* p = m.packet.get();
    p->pts = p->dts = ptsMs;
    p->duration = std::max<std::int64_t>(durationMs, 1);
    if (key) p->flags |= AV_PKT_FLAG_KEY;
    return writePacket(m, m.video, kMilliseconds);
}

int writeAudio(Muxer& m, ByteView samples, const AudioPlacement& placement)
{
    if (m.audio == nullptr) return 0;
    const bool aac = m.audioMode == AudioMode::Aac;
    m.step = aac ? MuxStep::EncodingAudio : MuxStep::WritingAudio;
    int ret = 0;
    if (placement.jump && aac) {
        // The encoder takes whole frames only (a short one ends the
        // stream): the samples before the jump are completed with silence.
        const int rest = av_audio_fifo_size(m.fifo.get()) % m.encoder->frame_size;
        if (rest != 0) {
            ret = queueSilence(m, m.encoder->frame_size - rest);
            if (ret < 0) return ret;
        }
        m.encodedSamples = placement.start;
    }
    if (!m.audioStarted) {
        // The audio starts where its first record was recorded.
        m.audioStarted = true;
        m.encodedSamples = placement.start - placement.silence;
    }
    m.nextSample = placement.start - placement.silence;
    if (placement.silence > 0) {
        ret = aac ? queueSilence(m, placement.silence) : writeAlawSilence(m, placement.silence);
        if (ret < 0) return ret;
    }
    m.nextSample = placement.start;
    const std::int32_t keep = std::min(placement.keep, samples.length);
    if (keep <= 0) return 0;
    const ByteView kept{samples.data, keep};
    if (aac) {
        ret = queueAlaw(m, kept);
    } else {
        AVPacket* p = m.packet.get();
        ret = av_new_packet(p, keep);
        if (ret < 0) return ret;
        std::memcpy(p->data, kept.data, static_cast<std::size_t>(keep));
        p->pts = p->dts = placement.start;
        p->duration = keep;
        ret = writePacket(m, m.audio, kSamples);
    }
    m.nextSample += keep;
    return ret;
}

std::string muxErrorText(const Muxer& m, int code)
{
    const char* step = "cannot write the file";
    switch (m.step) {
        case MuxStep::OpeningFile:
            step = "cannot open the file";
            break;
        case MuxStep::WritingHeader:
            step = "cannot write the file's header";
            break;
        case MuxStep::WritingPicture:
            step = "cannot write a picture";
            break;
        case MuxStep::WritingAudio:
            step = "cannot write the audio";
            break;
        case MuxStep::EncodingAudio:
            step = "cannot encode the audio";
            break;
        case MuxStep::FinishingFile:
            step = "cannot finish the file";
            break;
    }
    return std::string(step) + ": " + ffmpegError(code);
}

AudioLimits audioLimitsOf(Container container, AudioMode audio)
{
    AudioLimits limits;
    if (container == Container::Mkv) return limits;  // every block has its time
    if (audio == AudioMode::Copy) {
        limits.jumps = false;  // QuickTime times PCM by its sample count alone
        return limits;
    }
    // The jump is the duration of the AAC frame before it, a 32-bit delta
    // of the file's time-to-sample table, less that frame's own samples.
    limits.longestJump = INT32_MAX - 2048;
    return limits;
}

int finishMuxer(Muxer& m)
{
    m.step = MuxStep::FinishingFile;
    int ret = 0;
    if (m.encoder) {
        ret = encodeQueued(m, true);
        if (ret < 0) return ret;
        ret = avcodec_send_frame(m.encoder.get(), nullptr);
        if (ret < 0) return ret;
        ret = drainEncoder(m);
        if (ret < 0) return ret;
    }
    ret = fileError(m, av_write_trailer(m.out.get()));
    if (ret < 0) return ret;
    ret = avio_closep(&m.out->pb);
    return ret;
}
