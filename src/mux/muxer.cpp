#include "mux/muxer.h"

#include "mux/avc_record.h"
#include "mux/video_packets.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kSampleRate = 8000;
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

int writePacketOf(Muxer& m, AVPacket* p, AVStream* stream, AVRational from)
{
    p->stream_index = stream->index;
    av_packet_rescale_ts(p, from, stream->time_base);
    const int ret = av_interleaved_write_frame(m.out.get(), p);  // takes the packet's data
    return fileError(m, ret);
}

int writePacket(Muxer& m, AVStream* stream, AVRational from)
{
    return writePacketOf(m, m.packet.get(), stream, from);
}

// Where the AAC encoder's packets go: the audio stream.
int takeAacPacket(void* context, AVPacket* packet, AVRational timeBase)
{
    auto* m = static_cast<Muxer*>(context);
    return writePacketOf(*m, packet, std::get<AacAudio>(m->audio).stream, timeBase);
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

// The tick of the file's clock that a sample position becomes, rounded as
// the muxer rounds it.
std::int64_t tickOf(const AlawAudio& a, std::int64_t sample)
{
    return av_rescale_q(sample, kSamples, a.stream->time_base);
}

// One packet: the held samples, then `count` more (silence where `samples`
// is null). The held samples end where these start, at `a.next - count`.
int writeAlawPacket(Muxer& m, AlawAudio& a, const std::uint8_t* samples, std::int64_t count)
{
    const std::size_t held = a.held.size();
    const auto n = static_cast<std::size_t>(count);
    AVPacket* p = m.packet.get();
    const int ret = av_new_packet(p, static_cast<int>(held + n));
    if (ret < 0) return ret;
    if (held > 0) std::memcpy(p->data, a.held.data(), held);
    if (samples != nullptr) {
        std::memcpy(p->data + held, samples, n);
    } else {
        std::memset(p->data + held, kAlawSilence, n);
    }
    p->pts = p->dts = a.next - count - static_cast<std::int64_t>(held);
    p->duration = static_cast<std::int64_t>(held + n);
    a.held.clear();
    return writePacket(m, a.stream, kSamples);
}

int writeHeldAlaw(Muxer& m, AlawAudio& a)
{
    if (a.held.empty()) return 0;
    return writeAlawPacket(m, a, nullptr, 0);
}

// `count` samples at `at` (silence where `samples` is null). Matroska keeps
// milliseconds: a packet that starts and ends on the same one (a record of
// a few samples, or the silence its odd end leaves before the next record)
// would share its time with the packet after it, which players and
// remuxers read as time that stands still. Such a packet is held and joins
// the samples that follow it directly, until the packet they make ends on
// a later tick; packets are cut nowhere else, and every sample keeps its
// position. (Audio that does not follow on only comes after a jump of the
// clock, far beyond a tick: the held samples are a packet of their own.)
int putAlaw(Muxer& m, AlawAudio& a, std::int64_t at, const std::uint8_t* samples,
            std::int64_t count)
{
    if (!a.held.empty() && at != a.next) {
        const int ret = writeHeldAlaw(m, a);
        if (ret < 0) return ret;
    }
    const std::int64_t start = at - static_cast<std::int64_t>(a.held.size());
    a.next = at + count;
    if (tickOf(a, a.next) == tickOf(a, start)) {
        if (samples != nullptr) {
            a.held.insert(a.held.end(), samples, samples + count);
        } else {
            a.held.insert(a.held.end(), static_cast<std::size_t>(count), kAlawSilence);
        }
        return 0;
    }
    return writeAlawPacket(m, a, samples, count);
}

// A-law on a sample clock: silence as A-law bytes, a second at a time.
int writeAlawSilence(Muxer& m, AlawAudio& a, std::int64_t at, std::int64_t samples)
{
    while (samples > 0) {
        const std::int64_t n = std::min<std::int64_t>(samples, kSilenceChunk);
        const int ret = putAlaw(m, a, at, nullptr, n);
        if (ret < 0) return ret;
        at += n;
        samples -= n;
    }
    return 0;
}

int writeAlaw(Muxer& m, AlawAudio& a, ByteView samples, const AudioPlacement& placement)
{
    m.step = MuxStep::WritingAudio;
    const int ret = writeAlawSilence(m, a, placement.start - placement.silence, placement.silence);
    if (ret < 0) return ret;
    const std::int32_t keep = std::min(placement.keep, samples.length);
    if (keep <= 0) return 0;
    return putAlaw(m, a, placement.start, samples.data, keep);
}

int writeAac(Muxer& m, AacAudio& a, ByteView samples, const AudioPlacement& placement)
{
    m.step = MuxStep::EncodingAudio;
    const PacketSink sink{takeAacPacket, &m};
    int ret = 0;
    if (placement.jump) {
        ret = completeAacFrame(a.encoder, sink);
        if (ret < 0) return ret;
        setAacPosition(a.encoder, placement.start);
    } else if (!a.started) {
        // The audio starts where its first record was recorded.
        setAacPosition(a.encoder, placement.start - placement.silence);
    }
    a.started = true;
    ret = queueAacSilence(a.encoder, placement.silence, sink);
    if (ret < 0) return ret;
    a.next = placement.start;
    const std::int32_t keep = std::min(placement.keep, samples.length);
    if (keep <= 0) return 0;
    a.next += keep;
    return queueAacAlaw(a.encoder, ByteView{samples.data, keep}, sink);
}

}  // namespace

namespace {

// The video stream: the codec, the picture size and the parameter sets the
// container's header carries.
int addVideoStream(Muxer& m, const MuxSetup& setup)
{
    m.video = avformat_new_stream(m.out.get(), nullptr);
    if (m.video == nullptr) return AVERROR(ENOMEM);
    m.video->time_base = kMilliseconds;
    AVCodecParameters* par = m.video->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id =
        setup.videoSetup.codec == VideoCodec::H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    par->width = setup.videoSetup.width;
    par->height = setup.videoSetup.height;
    const int ret = setExtradata(m, par, setup.videoSetup);
    if (ret < 0) return ret;
    // Apple's players take H.265 in MP4 and QuickTime files only under this
    // name of the sample entry.
    if (setup.videoSetup.codec == VideoCodec::H265 && setup.container != Container::Mkv) {
        par->codec_tag = MKTAG('h', 'v', 'c', '1');
    }
    return 0;
}

// The audio stream: the A-law as recorded, or AAC from the encoder.
int addAudioStream(Muxer& m, const MuxSetup& setup)
{
    AVStream* stream = avformat_new_stream(m.out.get(), nullptr);
    if (stream == nullptr) return AVERROR(ENOMEM);
    stream->time_base = kSamples;
    if (setup.audio == AudioMode::Aac) {
        AacAudio& aac = m.audio.emplace<AacAudio>();
        aac.stream = stream;
        return openAacEncoder(aac.encoder, stream->codecpar,
                              (m.out->oformat->flags & AVFMT_GLOBALHEADER) != 0);
    }
    m.audio.emplace<AlawAudio>().stream = stream;
    AVCodecParameters* par = stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_PCM_ALAW;
    par->sample_rate = kSampleRate;
    av_channel_layout_default(&par->ch_layout, 1);
    par->bits_per_coded_sample = 8;
    par->block_align = 1;
    par->bit_rate = kSampleRate * 8;
    return 0;
}

// Opens the file and writes the container's header, with the options each
// container is written with.
int writeHeader(Muxer& m, const MuxSetup& setup)
{
    AVFormatContext* context = m.out.get();
    int ret = setup.held != nullptr ? openHeldOutput(m.held, context, *setup.held)
                                    : avio_open(&context->pb, setup.url, AVIO_FLAG_WRITE);
    if (ret < 0) return ret;
    m.step = MuxStep::WritingHeader;
    AVDictionary* options = nullptr;
    // Matroska's optional CRC-32 elements would cost a fifth of the run and
    // guard nothing the file system does not. Where the output cannot seek
    // (a pipe: "pipe:1"), FFmpeg's Matroska muxer leaves out what it would
    // go back to fill in (the index, the duration) by itself.
    if (setup.container == Container::Mkv) av_dict_set(&options, "write_crc32", "0", 0);
    if (setup.container != Container::Mkv) {
        // MP4 and QuickTime files carry their index at the front, so that
        // they play while they download. An output that cannot seek gets
        // fragments instead, nothing written ever changed after: the index
        // (with the edit lists that keep each stream's start) once the first
        // fragment is known, then a fragment from each key picture, ten
        // seconds at most, so that little is held in memory.
        if ((context->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0) {
            av_dict_set(&options, "movflags", "+faststart", 0);
        } else {
            av_dict_set(&options, "movflags",
                        "+frag_keyframe+empty_moov+delay_moov+default_base_moof", 0);
            av_dict_set(&options, "frag_duration", "10000000", 0);  // microseconds
        }
        // The video's own clock, milliseconds: exact, and a picture of the
        // longest pause 32-bit timestamps can hold still has a duration
        // that fits the file's 32-bit fields.
        av_dict_set(&options, "video_track_timescale", "1000", 0);
    }
    ret = avformat_write_header(context, &options);
    av_dict_free(&options);
    return fileError(m, ret);
}

}  // namespace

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
    if (setup.video && (ret = addVideoStream(m, setup)) < 0) return ret;
    if (setup.audio != AudioMode::None && (ret = addAudioStream(m, setup)) < 0) return ret;
    return writeHeader(m, setup);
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
    if (auto* alaw = std::get_if<AlawAudio>(&m.audio))
        return writeAlaw(m, *alaw, samples, placement);
    if (auto* aac = std::get_if<AacAudio>(&m.audio)) return writeAac(m, *aac, samples, placement);
    return 0;
}

bool failedInPackets(const Muxer& m)
{
    return m.step == MuxStep::WritingPicture || m.step == MuxStep::WritingAudio ||
           m.step == MuxStep::EncodingAudio;
}

std::string muxErrorText(const Muxer& m, int code, const std::string& where)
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
    return std::string(step) + where + ": " + ffmpegError(code);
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
    int ret = 0;
    if (auto* alaw = std::get_if<AlawAudio>(&m.audio)) {
        m.step = MuxStep::WritingAudio;
        ret = writeHeldAlaw(m, *alaw);
        if (ret < 0) return ret;
    }
    m.step = MuxStep::FinishingFile;
    if (auto* aac = std::get_if<AacAudio>(&m.audio)) {
        ret = finishAacEncoder(aac->encoder, PacketSink{takeAacPacket, &m});
        if (ret < 0) return ret;
    }
    ret = fileError(m, av_write_trailer(m.out.get()));
    if (ret < 0) return ret;
    if (m.held) return closeHeldOutput(m.held, m.out.get());
    return avio_closep(&m.out->pb);
}

namespace {

int sinkPicture(void* context, const Picture& picture, std::int64_t ptsMs, std::int64_t durationMs)
{
    return writePicture(*static_cast<Muxer*>(context), picture, ptsMs, durationMs, picture.key);
}

int sinkAudio(void* context, ByteView samples, const AudioPlacement& placement)
{
    return writeAudio(*static_cast<Muxer*>(context), samples, placement);
}

}  // namespace

TimedSink muxerSink(Muxer& m)
{
    return TimedSink{sinkPicture, sinkAudio, &m, m.video != nullptr, hasAudio(m)};
}
