// The muxer in small real runs: pictures and audio records written into a
// file in a temporary folder, then read back with FFmpeg's demuxers (and
// its AAC decoder) the way a player would.

#include "mux/muxer.h"
#include "mux/ffmpeg.h"
#include "remux/nal_bytes.h"
#include "support/files.h"
#include "timing/timeline.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// ------------------------------------------------------------ inputs

// The first NAL units of the sample recording (H.264, 320x240): its
// parameter sets, SEI and key slice, then P slices, one per picture.
struct SampleNalUnits {
    std::vector<Bytes> leading;  // SPS, PPS, SEI
    Bytes idr;
    std::vector<Bytes> p;
};

Bytes readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct CollectVideo {
    std::vector<Bytes> nalUnits;
    void video(std::int32_t, ByteView payload)
    {
        const ByteView nal = nalUnitOf(payload);
        if (nalUnits.size() < 12) nalUnits.emplace_back(nal.data, nal.data + nal.length);
    }
    void audio(std::int32_t, ByteView) {}
    void endRecord(std::int64_t) {}
    void unknownTag(std::int64_t) {}
    void damagedRecord(const DamagedRecord&) {}
};

const SampleNalUnits& sample()
{
    static const SampleNalUnits units = [] {
        const Bytes bytes = readBytes(fs::path(HXDEMUX_SOURCE_DIR) / "examples" / "sample.264");
        CollectVideo collect;
        walkRecords(nal::imageOf(bytes), collect);
        SampleNalUnits u;
        for (const Bytes& n : collect.nalUnits) {
            const unsigned type = n.at(0) & 0x1Fu;
            if (type == 5) {
                u.idr = n;
            } else if (type == 1) {
                u.p.push_back(n);
            } else if (u.idr.empty()) {
                u.leading.push_back(n);
            }
        }
        return u;
    }();
    return units;
}

Picture pictureOf(const std::vector<const Bytes*>& nalUnits, bool key)
{
    Picture p{};
    p.key = key;
    for (const Bytes* n : nalUnits) p.nalUnits.push_back(nal::viewOf(*n));
    return p;
}

// The key picture: parameter sets, SEI and the IDR slice.
Picture keyPicture()
{
    const SampleNalUnits& s = sample();
    std::vector<const Bytes*> units;
    for (const Bytes& n : s.leading) units.push_back(&n);
    units.push_back(&s.idr);
    return pictureOf(units, true);
}

Picture pPicture(std::size_t i)
{
    return pictureOf({&sample().p.at(i)}, false);
}

VideoSetup sampleVideo()
{
    const SampleNalUnits& s = sample();
    return {
        VideoCodec::H264, 320, 240, {nal::viewOf(s.leading.at(0)), nal::viewOf(s.leading.at(1))}};
}

// A picture as Matroska and MP4 store it: each NAL unit behind its 4-byte
// big-endian length.
std::string lengthPrefixed(const Picture& p)
{
    std::string out;
    for (const ByteView& n : p.nalUnits) {
        const auto size = static_cast<std::uint32_t>(n.length);
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>((size >> shift) & 0xFFu);
        out.append(reinterpret_cast<const char*>(n.data), static_cast<std::size_t>(n.length));
    }
    return out;
}

// A-law samples that differ from record to record and from silence (0xD5).
Bytes alaw(std::size_t count, std::uint8_t first)
{
    Bytes out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(first + i % 7);
    return out;
}

// ------------------------------------------------------------ read back

struct ReadPacket {
    std::int64_t ptsMs;  // the packet's pts in milliseconds, rounded down
    std::int64_t pts;    // in the stream's time base
    std::int64_t duration;
    bool key;
    std::string data;
};

struct ReadBack {
    bool opened = false;
    AVCodecID videoCodec = AV_CODEC_ID_NONE, audioCodec = AV_CODEC_ID_NONE;
    int width = 0, height = 0;
    std::string videoExtradata;
    AVRational audioTimeBase{0, 1};
    std::vector<ReadPacket> video, audio;
    // AAC: what the decoder gives, its trimming applied as a player applies it.
    std::int64_t decodedSamples = 0;
    std::int64_t firstDecodedPtsMs = -1;
};

struct InputFree {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};

ReadBack readBack(const fs::path& file)
{
    ReadBack r;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, file.string().c_str(), nullptr, nullptr) < 0) return r;
    std::unique_ptr<AVFormatContext, InputFree> in(raw);
    if (avformat_find_stream_info(in.get(), nullptr) < 0) return r;
    r.opened = true;
    CodecContextOwner decoder;
    FrameOwner frame(av_frame_alloc());
    int audioIndex = -1;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVCodecParameters* par = in->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            r.videoCodec = par->codec_id;
            r.width = par->width;
            r.videoExtradata.assign(reinterpret_cast<const char*>(par->extradata),
                                    static_cast<std::size_t>(par->extradata_size));
            r.height = par->height;
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            r.audioCodec = par->codec_id;
            r.audioTimeBase = in->streams[i]->time_base;
            audioIndex = static_cast<int>(i);
            if (par->codec_id == AV_CODEC_ID_AAC) {
                decoder.reset(avcodec_alloc_context3(avcodec_find_decoder(par->codec_id)));
                avcodec_parameters_to_context(decoder.get(), par);
                decoder->pkt_timebase = in->streams[i]->time_base;
                avcodec_open2(decoder.get(), nullptr, nullptr);
            }
        }
    }
    auto drain = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            if (r.firstDecodedPtsMs < 0 && frame->pts != AV_NOPTS_VALUE) {
                r.firstDecodedPtsMs = av_rescale_q(frame->pts, decoder->pkt_timebase, {1, 1000});
            }
            r.decodedSamples += frame->nb_samples;
            av_frame_unref(frame.get());
        }
    };
    PacketOwner packet(av_packet_alloc());
    while (av_read_frame(in.get(), packet.get()) >= 0) {
        const AVStream* stream = in->streams[packet->stream_index];
        ReadPacket p{av_rescale_q_rnd(packet->pts, stream->time_base, {1, 1000}, AV_ROUND_DOWN),
                     packet->pts, packet->duration, (packet->flags & AV_PKT_FLAG_KEY) != 0,
                     std::string(reinterpret_cast<const char*>(packet->data),
                                 static_cast<std::size_t>(packet->size))};
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) r.video.push_back(p);
        if (packet->stream_index == audioIndex) {
            r.audio.push_back(p);
            if (decoder && avcodec_send_packet(decoder.get(), packet.get()) >= 0) drain();
        }
        av_packet_unref(packet.get());
    }
    if (decoder) {
        avcodec_send_packet(decoder.get(), nullptr);
        drain();
    }
    return r;
}

// ------------------------------------------------------------ runs

struct MuxRun {
    TempDir dir;
    fs::path file;
    Muxer muxer;
    std::string url;
    Container container;
    AudioMode audio;

    MuxRun(Container c, AudioMode a, bool video = true) : container(c), audio(a)
    {
        const char* name = container == Container::Mkv   ? "out.mkv"
                           : container == Container::Mp4 ? "out.mp4"
                                                         : "out.mov";
        file = dir / name;
        url = "file:" + file.string();
        MuxSetup setup;
        setup.url = url.c_str();
        setup.container = container;
        setup.video = video;
        if (video) setup.videoSetup = sampleVideo();
        setup.audio = audio;
        EXPECT_EQ(openMuxer(muxer, setup), 0);
    }
};

// Audio records at their times, placed as the remux places them.
struct TimedAudio {
    std::int64_t timeMs;
    Bytes samples;
};

std::vector<AudioPlacement> placementsOf(const MuxRun& run, const std::vector<TimedAudio>& records)
{
    std::vector<AudioRecordTime> times;
    for (const TimedAudio& r : records)
        times.push_back({r.timeMs, static_cast<std::int32_t>(r.samples.size())});
    const AudioTiming timing = planAudioTiming(times, audioLimitsOf(run.container, run.audio));
    EXPECT_EQ(timing.refusal, AudioRefusal::None);
    return timing.placements;
}

std::vector<std::int64_t> ptsMsOf(const std::vector<ReadPacket>& packets)
{
    std::vector<std::int64_t> out;
    for (const ReadPacket& p : packets) out.push_back(p.ptsMs);
    return out;
}

std::vector<bool> keysOf(const std::vector<ReadPacket>& packets)
{
    std::vector<bool> out;
    for (const ReadPacket& p : packets) out.push_back(p.key);
    return out;
}

std::string asText(const Bytes& b)
{
    return {b.begin(), b.end()};
}

TEST(Muxer, ProbesThePictureSizeFromTheKeyPicture)
{
    int width = 0, height = 0;
    ASSERT_TRUE(probePictureSize(VideoCodec::H264, keyPicture(), width, height));
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    // Without its sequence parameter set, a slice tells no size.
    int w = 0, h = 0;
    EXPECT_FALSE(probePictureSize(VideoCodec::H264, pictureOf({&sample().idr}, true), w, h));
}

// Matroska: pictures at their own times with their key flags, a time that
// does not rise moved one past the one before; A-law blocks copied byte for
// byte on the audio's sample clock: a gap becomes silence of its length
// (in blocks of at most a second), and a record that starts before the
// previous one ended follows it.
TEST(Muxer, MatroskaKeepsPictureTimesKeyFlagsAndAlawRecords)
{
    MuxRun run(Container::Mkv, AudioMode::Copy);
    std::vector<Picture> pictures;
    pictures.push_back(keyPicture());
    for (std::size_t i = 0; i < 3; ++i) pictures.push_back(pPicture(i));
    const std::vector<std::int64_t> pts{0, 40, 100, 100};
    const std::vector<TimedAudio> records{
        {0, alaw(320, 1)}, {40, alaw(320, 20)}, {2000, alaw(160, 40)}, {1990, alaw(320, 60)}};
    const std::vector<AudioPlacement> placements = placementsOf(run, records);
    Muxer& m = run.muxer;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        ASSERT_EQ(writeAudio(m, nal::viewOf(records[i].samples), placements.at(i)), 0);
        ASSERT_EQ(writePicture(m, pictures[i], pts[i], 40, pictures[i].key), 0);
    }
    ASSERT_EQ(finishMuxer(m), 0);

    const ReadBack r = readBack(run.file);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.videoCodec, AV_CODEC_ID_H264);
    EXPECT_EQ(r.width, 320);
    EXPECT_EQ(r.height, 240);
    EXPECT_EQ(ptsMsOf(r.video), (std::vector<std::int64_t>{0, 40, 100, 101}));
    EXPECT_EQ(keysOf(r.video), (std::vector<bool>{true, false, false, false}));
    ASSERT_EQ(r.video.size(), pictures.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(r.video[i].data, lengthPrefixed(pictures[i])) << "picture " << i;
    }
    EXPECT_EQ(r.audioCodec, AV_CODEC_ID_PCM_ALAW);
    // 80 to 2000 ms is silence; the record of 1990 follows the one of 2000.
    EXPECT_EQ(ptsMsOf(r.audio), (std::vector<std::int64_t>{0, 40, 80, 1080, 2000, 2020}));
    ASSERT_EQ(r.audio.size(), 6u);
    const std::vector<std::string> expected{asText(records[0].samples), asText(records[1].samples),
                                            std::string(8000, '\xD5'),  std::string(7360, '\xD5'),
                                            asText(records[2].samples), asText(records[3].samples)};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(r.audio[i].data, expected[i]) << "audio packet " << i;
    }
}

// Matroska keeps milliseconds: A-law packets of less than a millisecond
// (records of a few samples, inserted or with a damaged length, and the
// short silences their odd ends leave before the next record) must not
// give two packets one time. A packet that would start and end on the same
// millisecond joins the samples that follow it directly; every sample keeps
// its place, and packets of a millisecond or more are cut as before.
struct ShortAlawCase {
    const char* name;
    std::vector<TimedAudio> records;
    std::vector<std::int64_t> packetMs;  // each packet's time
    std::vector<std::size_t> packetSamples;
};

void PrintTo(const ShortAlawCase& c, std::ostream* os)
{
    *os << c.name;
}

class ShortAlawPackets : public testing::TestWithParam<ShortAlawCase> {};

TEST_P(ShortAlawPackets, HaveTimesOfTheirOwnAndKeepEverySample)
{
    const ShortAlawCase& c = GetParam();
    MuxRun run(Container::Mkv, AudioMode::Copy, false);
    const std::vector<AudioPlacement> placements = placementsOf(run, c.records);
    ASSERT_EQ(placements.size(), c.records.size());
    // Every sample written, in order, with its position on the sample clock.
    std::string samples;
    std::vector<std::int64_t> positions;
    for (std::size_t i = 0; i < c.records.size(); ++i) {
        const AudioPlacement& p = placements[i];
        ASSERT_EQ(writeAudio(run.muxer, nal::viewOf(c.records[i].samples), p), 0);
        samples.append(static_cast<std::size_t>(p.silence), '\xD5');
        samples += asText(c.records[i].samples).substr(0, static_cast<std::size_t>(p.keep));
        for (std::int64_t s = p.start - p.silence; s < p.start + p.keep; ++s)
            positions.push_back(s);
    }
    ASSERT_EQ(finishMuxer(run.muxer), 0);

    const ReadBack r = readBack(run.file);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(ptsMsOf(r.audio), c.packetMs);
    std::vector<std::size_t> sizes;
    std::string read;
    for (std::size_t i = 0; i < r.audio.size(); ++i) {
        const ReadPacket& p = r.audio[i];
        if (i > 0) {
            EXPECT_GT(p.ptsMs, r.audio[i - 1].ptsMs) << "packet " << i;
        }
        // The packet's time is its first sample's position, in milliseconds.
        ASSERT_LT(read.size(), positions.size());
        EXPECT_EQ(p.ptsMs, av_rescale(positions[read.size()], 1000, kAudioRate)) << "packet " << i;
        sizes.push_back(p.data.size());
        read += p.data;
    }
    EXPECT_EQ(sizes, c.packetSamples);
    EXPECT_EQ(read.size(), samples.size());
    EXPECT_EQ(read, samples);
}

// Beyond the longest gap filled with silence: the audio's clock jumps.
const std::int64_t kAfterJumpMs = kLongestFilledGapMs + 60000;

INSTANTIATE_TEST_SUITE_P(
    Muxer, ShortAlawPackets,
    testing::Values(
        // The 3 samples join the 317 of silence after them.
        ShortAlawCase{"short_record",
                      {{0, alaw(320, 1)}, {40, alaw(3, 20)}, {80, alaw(320, 40)}},
                      {0, 40, 80},
                      {320, 320, 320}},
        // The record ends at 40.5 ms; the 4 samples of silence up to 41 ms
        // join the record after them.
        ShortAlawCase{
            "short_silence", {{0, alaw(324, 1)}, {41, alaw(320, 20)}}, {0, 41}, {324, 324}},
        // 1 + 2 + 3 samples from 40 ms end at 40.75 ms, on a millisecond of
        // their own; 2 of silence and 2 samples from there join the silence
        // up to 80 ms.
        ShortAlawCase{"several_short_records",
                      {{0, alaw(320, 1)},
                       {40, alaw(1, 20)},
                       {40, alaw(2, 30)},
                       {40, alaw(3, 40)},
                       {41, alaw(2, 50)},
                       {80, alaw(320, 60)}},
                      {0, 40, 41, 80},
                      {320, 6, 314, 320}},
        // Nothing follows the 3 samples directly: they are a packet of their
        // own before the clock jumps, and at the end.
        ShortAlawCase{"short_record_before_a_jump",
                      {{0, alaw(320, 1)}, {40, alaw(3, 20)}, {kAfterJumpMs, alaw(320, 40)}},
                      {0, 40, kAfterJumpMs},
                      {320, 3, 320}},
        ShortAlawCase{
            "short_record_at_the_end", {{0, alaw(320, 1)}, {40, alaw(3, 20)}}, {0, 40}, {320, 3}}),
    [](const testing::TestParamInfo<ShortAlawCase>& param) { return param.param.name; });

// H.264's parameter sets become an avcC record (ISO/IEC 14496-15) in every
// container: version 1, the sequence parameter set's profile, constraints
// and level, four-byte lengths, then each parameter set behind its 16-bit
// length. (The sample is Baseline: no chroma format fields follow.)
TEST(Muxer, H264ParameterSetsBecomeAnAvcRecord)
{
    const SampleNalUnits& s = sample();
    const Bytes& sps = s.leading.at(0);
    const Bytes& pps = s.leading.at(1);
    ASSERT_EQ(sps.at(0) & 0x1F, 7);
    ASSERT_EQ(pps.at(0) & 0x1F, 8);
    std::string expected{1,
                         static_cast<char>(sps[1]),
                         static_cast<char>(sps[2]),
                         static_cast<char>(sps[3]),
                         static_cast<char>(0xFF),
                         static_cast<char>(0xE1)};
    for (const Bytes* nal : {&sps, &pps}) {
        if (nal == &pps) expected += '\x01';
        expected += static_cast<char>(nal->size() >> 8);
        expected += static_cast<char>(nal->size() & 0xFF);
        expected += asText(*nal);
    }
    for (const Container c : {Container::Mkv, Container::Mp4, Container::Mov}) {
        MuxRun run(c, AudioMode::None);
        ASSERT_EQ(writePicture(run.muxer, keyPicture(), 0, 40, true), 0);
        ASSERT_EQ(finishMuxer(run.muxer), 0);
        const ReadBack r = readBack(run.file);
        ASSERT_TRUE(r.opened);
        EXPECT_EQ(r.videoExtradata, expected) << run.file;
        ASSERT_EQ(r.video.size(), 1u);
        EXPECT_EQ(r.video[0].data, lengthPrefixed(keyPicture())) << run.file;
    }
}

// QuickTime times A-law by its sample count: a gap becomes silence of its
// length; a record that starts before the previous one ended follows it.
TEST(Muxer, QuickTimeFillsAlawGapsWithSilence)
{
    MuxRun run(Container::Mov, AudioMode::Copy);
    Muxer& m = run.muxer;
    // The third record starts 20 ms after the end before, the fourth 20 ms
    // before the end before.
    const std::vector<TimedAudio> timed{
        {0, alaw(320, 1)}, {40, alaw(320, 20)}, {100, alaw(320, 40)}, {120, alaw(160, 60)}};
    const std::vector<AudioPlacement> placements = placementsOf(run, timed);
    std::vector<Bytes> records;
    for (const TimedAudio& t : timed) records.push_back(t.samples);
    ASSERT_EQ(writePicture(m, keyPicture(), 0, 40, true), 0);
    ASSERT_EQ(writeAudio(m, nal::viewOf(records[0]), placements.at(0)), 0);
    ASSERT_EQ(writePicture(m, pPicture(0), 40, 40, false), 0);
    ASSERT_EQ(writeAudio(m, nal::viewOf(records[1]), placements.at(1)), 0);
    ASSERT_EQ(writePicture(m, pPicture(1), 80, 40, false), 0);
    ASSERT_EQ(writeAudio(m, nal::viewOf(records[2]), placements.at(2)), 0);
    ASSERT_EQ(writeAudio(m, nal::viewOf(records[3]), placements.at(3)), 0);
    ASSERT_EQ(finishMuxer(m), 0);

    const ReadBack r = readBack(run.file);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(ptsMsOf(r.video), (std::vector<std::int64_t>{0, 40, 80}));
    EXPECT_EQ(keysOf(r.video), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(r.audioCodec, AV_CODEC_ID_PCM_ALAW);
    std::string samples;
    for (const ReadPacket& p : r.audio) samples += p.data;
    const std::string expected = asText(records[0]) + asText(records[1]) +
                                 std::string(160, '\xD5') + asText(records[2]) + asText(records[3]);
    EXPECT_EQ(samples.size(), expected.size());
    EXPECT_EQ(samples, expected);
    ASSERT_FALSE(r.audio.empty());
    EXPECT_EQ(r.audio.front().pts, 0);
}

// AAC on every container: the decoded audio covers the records and the
// gaps between them, filled with silence, from the first record's time to
// the end of the last one.
struct AacCase {
    const char* name;
    Container container;
};

void PrintTo(const AacCase& c, std::ostream* os)
{
    *os << c.name;
}

// FFmpeg's AAC encoder: the samples it sends ahead of the first input sample.
constexpr std::int64_t kAacPriming = 1024;

class AacAudio : public testing::TestWithParam<AacCase> {};

TEST_P(AacAudio, CoversRecordsAndGapsFromFirstToLast)
{
    MuxRun run(GetParam().container, AudioMode::Aac);
    Muxer& m = run.muxer;
    // From 500 ms: two records, a gap of 920 ms, a record, a half record: the
    // last record ends at 1560 ms.
    const std::vector<TimedAudio> records{
        {500, alaw(320, 1)}, {540, alaw(320, 20)}, {1500, alaw(320, 40)}, {1540, alaw(160, 60)}};
    const std::vector<AudioPlacement> placements = placementsOf(run, records);
    // The encoder sends its 1024 samples of priming first, then whole
    // frames of 1024: the last one is padded. The priming lies just before
    // the first record's time, so that the first record plays at 500 ms.
    const std::int64_t recorded = (1560 - 500) * 8;
    const std::int64_t expectedSamples = kAacPriming + (recorded + 1023) / 1024 * 1024;
    ASSERT_EQ(writePicture(m, keyPicture(), 0, 40, true), 0);
    for (std::size_t i = 0; i < records.size(); ++i)
        ASSERT_EQ(writeAudio(m, nal::viewOf(records[i].samples), placements.at(i)), 0);
    ASSERT_EQ(finishMuxer(m), 0);

    const ReadBack r = readBack(run.file);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(r.audioCodec, AV_CODEC_ID_AAC);
    ASSERT_EQ(r.video.size(), 1u);
    EXPECT_EQ(r.video[0].ptsMs, 0);
    EXPECT_EQ(r.decodedSamples, expectedSamples);
    EXPECT_EQ(r.firstDecodedPtsMs, 500 - kAacPriming / 8);
}

INSTANTIATE_TEST_SUITE_P(Muxer, AacAudio,
                         testing::Values(AacCase{"mkv", Container::Mkv},
                                         AacCase{"mp4", Container::Mp4},
                                         AacCase{"mov", Container::Mov}),
                         [](const testing::TestParamInfo<AacCase>& param) {
                             return param.param.name;
                         });

// A gap of more than ten minutes is not filled with silence: the audio
// after it keeps its own time, in every container and audio mode that can
// say so. (QuickTime times A-law by its sample count alone: there the gap
// is refused before anything is written; see the audio timing's tests.)
struct LongGapCase {
    const char* name;
    Container container;
    AudioMode audio;
};

void PrintTo(const LongGapCase& c, std::ostream* os)
{
    *os << c.name;
}

class LongAudioGap : public testing::TestWithParam<LongGapCase> {};

TEST_P(LongAudioGap, KeepsTheTimeOfTheAudioAfterIt)
{
    const LongGapCase& c = GetParam();
    MuxRun run(c.container, c.audio);
    Muxer& m = run.muxer;
    const std::int64_t later = kLongestFilledGapMs + 60000;  // 11 minutes
    const std::vector<TimedAudio> records{{0, alaw(320, 1)}, {later, alaw(320, 20)}};
    const std::vector<AudioPlacement> placements = placementsOf(run, records);
    ASSERT_EQ(placements.size(), 2u);
    EXPECT_TRUE(placements[1].jump);
    ASSERT_EQ(writePicture(m, keyPicture(), 0, 40, true), 0);
    ASSERT_EQ(writeAudio(m, nal::viewOf(records[0].samples), placements[0]), 0);
    ASSERT_EQ(writePicture(m, pPicture(0), later, 40, false), 0);
    ASSERT_EQ(writeAudio(m, nal::viewOf(records[1].samples), placements[1]), 0);
    ASSERT_EQ(finishMuxer(m), 0);

    const ReadBack r = readBack(run.file);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(ptsMsOf(r.video), (std::vector<std::int64_t>{0, later}));
    // Where the audio ends: the end of its last packet, at the last record's
    // end, or for AAC up to one frame (128 ms) of padding after it.
    ASSERT_FALSE(r.audio.empty());
    const ReadPacket& last = r.audio.back();
    const std::int64_t end =
        last.ptsMs + av_rescale_q(last.duration, r.audioTimeBase, AVRational{1, 1000});
    EXPECT_GE(end, later);
    EXPECT_LE(end, later + 40 + 128);
    // Far less than eleven minutes of samples.
    std::int64_t bytes = 0;
    for (const ReadPacket& p : r.audio) bytes += static_cast<std::int64_t>(p.data.size());
    EXPECT_LT(bytes, 100000);
}

INSTANTIATE_TEST_SUITE_P(Muxer, LongAudioGap,
                         testing::Values(LongGapCase{"mkv_alaw", Container::Mkv, AudioMode::Copy},
                                         LongGapCase{"mkv_aac", Container::Mkv, AudioMode::Aac},
                                         LongGapCase{"mp4_aac", Container::Mp4, AudioMode::Aac},
                                         LongGapCase{"mov_aac", Container::Mov, AudioMode::Aac}),
                         [](const testing::TestParamInfo<LongGapCase>& param) {
                             return param.param.name;
                         });

#ifndef _WIN32

// ------------------------------------------------------------ a held file

// The caller's file, written and read only at explicit offsets through a
// POSIX descriptor; it can run out of room after `room` bytes written, and
// fail every read.
struct FdFile {
    int fd = -1;
    std::int64_t room = -1;  // bytes writeAt accepts in all; -1: no end
    std::int64_t written = 0;
    int reads = 0;
    int readError = 0;  // the errno of every read; 0: reads work
};

int fdWriteAt(void* file, const std::uint8_t* data, std::size_t size, std::int64_t offset)
{
    auto* f = static_cast<FdFile*>(file);
    if (f->room >= 0 && f->written + static_cast<std::int64_t>(size) > f->room) return ENOSPC;
    while (size > 0) {
        const ssize_t n = pwrite(f->fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
        f->written += n;
    }
    return 0;
}

std::int64_t fdReadAt(void* file, std::uint8_t* data, std::size_t size, std::int64_t offset)
{
    auto* f = static_cast<FdFile*>(file);
    ++f->reads;
    if (f->readError != 0) return -f->readError;
    ssize_t n = 0;
    do {
        n = pread(f->fd, data, size, offset);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -errno : n;
}

struct HeldRun {
    FdFile fd;
    HeldFile held{&fd, fdWriteAt, fdReadAt};
    explicit HeldRun(const fs::path& path)
    {
        fd.fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(fd.fd, 0) << path;
    }
    ~HeldRun()
    {
        if (fd.fd >= 0) close(fd.fd);
    }
    HeldRun(const HeldRun&) = delete;
    HeldRun& operator=(const HeldRun&) = delete;
};

// ------------------------------------------------------------ a longer run

// Forty seconds at 25 pictures a second, a key picture each second, an
// audio record with each picture, and a 40-second pause in the middle
// (A-law fills it with silence): more than twice the output's buffer, so
// that it is written in many calls, and MP4's index moves in several
// blocks.
struct Workload {
    Container container;
    AudioMode audio;
};

constexpr int kWorkloadPictures = 1000;
constexpr std::int64_t kAudioGapMs = 40000;

// Where picture and audio record `i` lie.
std::int64_t audioTimeOf(int i)
{
    return i * 40 + (i >= kWorkloadPictures / 2 ? kAudioGapMs : 0);
}

// Calls 0 (openMuxer) to the last (finishMuxer): `after` sees each one's
// index and result; the run stops at the first that fails. `beforeFinish`
// is called on the muxer just before it is finished.
void runWorkload(const Workload& w, const MuxSetup& base,
                 const std::function<void(std::size_t, int)>& after,
                 const std::function<void(Muxer&)>& beforeFinish = {})
{
    MuxSetup setup = base;
    setup.container = w.container;
    setup.video = true;
    setup.videoSetup = sampleVideo();
    setup.audio = w.audio;
    std::vector<Bytes> records;
    std::vector<AudioRecordTime> times;
    for (int i = 0; i < kWorkloadPictures; ++i) {
        records.push_back(alaw(320, static_cast<std::uint8_t>(i)));
        times.push_back({audioTimeOf(i), 320});
    }
    const AudioTiming timing = planAudioTiming(times, audioLimitsOf(w.container, w.audio));
    ASSERT_EQ(timing.refusal, AudioRefusal::None);
    ASSERT_EQ(timing.placements.size(), records.size());
    Muxer m;
    std::size_t call = 0;
    auto step = [&](int ret) {
        after(call++, ret);
        return ret == 0;
    };
    if (!step(openMuxer(m, setup))) return;
    for (int i = 0; i < kWorkloadPictures; ++i) {
        const bool key = i % 25 == 0;
        const Picture picture =
            key ? keyPicture() : pPicture(static_cast<std::size_t>(i) % sample().p.size());
        if (!step(writePicture(m, picture, audioTimeOf(i), 40, key))) return;
        const std::size_t r = static_cast<std::size_t>(i);
        if (!step(writeAudio(m, nal::viewOf(records[r]), timing.placements[r]))) return;
    }
    if (beforeFinish) beforeFinish(m);
    step(finishMuxer(m));
}

struct HeldCase {
    const char* name;
    Workload workload;
};

void PrintTo(const HeldCase& c, std::ostream* os)
{
    *os << c.name;
}

const auto kHeldCases = testing::Values(HeldCase{"mkv_alaw", {Container::Mkv, AudioMode::Copy}},
                                        HeldCase{"mkv_aac", {Container::Mkv, AudioMode::Aac}},
                                        HeldCase{"mp4_aac", {Container::Mp4, AudioMode::Aac}},
                                        HeldCase{"mov_alaw", {Container::Mov, AudioMode::Copy}},
                                        HeldCase{"mov_aac", {Container::Mov, AudioMode::Aac}});

const char* extensionOf(Container c)
{
    return c == Container::Mkv ? ".mkv" : c == Container::Mp4 ? ".mp4" : ".mov";
}

class HeldWrites : public testing::TestWithParam<HeldCase> {};

// The same packets give the same bytes whether FFmpeg opens the file by
// name or writes through the file we hold; MP4's and QuickTime's index
// moves to the front by reading the held file back, never by name.
TEST_P(HeldWrites, WritesTheBytesTheUrlWrites)
{
    const Workload& w = GetParam().workload;
    TempDir dir;
    const fs::path byName = dir / (std::string("by_name") + extensionOf(w.container));
    const fs::path held = dir / (std::string("held") + extensionOf(w.container));
    const std::string url = "file:" + byName.string();
    MuxSetup setup;
    setup.url = url.c_str();
    runWorkload(w, setup, [](std::size_t call, int ret) { ASSERT_EQ(ret, 0) << "call " << call; });

    HeldRun file(held);
    // The url only names the file: FFmpeg must not open it.
    const std::string heldUrl = "file:" + (dir / "not_there" / "held").string();
    setup.url = heldUrl.c_str();
    setup.held = &file.held;
    runWorkload(w, setup, [](std::size_t call, int ret) { ASSERT_EQ(ret, 0) << "call " << call; });

    const std::string expected = readFile(byName);
    const std::string written = readFile(held);
    EXPECT_GT(expected.size(), 2u * 256 * 1024);  // more than two buffers
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);
    if (w.container == Container::Mkv) {
        EXPECT_EQ(file.fd.reads, 0);
    } else {
        // The index moved through readAt, in several blocks.
        EXPECT_GT(file.fd.reads, 2);
    }
    EXPECT_FALSE(fs::exists(dir / "not_there"));
}

class DatedWrites : public testing::TestWithParam<HeldCase> {};

// A date set as the file is finished is written over the one it was opened
// with (MP4's index, written last, included): the file is then the very
// one opened with that date, whether FFmpeg wrote it by name or through
// the file we hold. The date is in the bytes: the one opened with stays
// where none is set.
TEST_P(DatedWrites, AFinalDateGivesTheFileOpenedWithIt)
{
    const Workload& w = GetParam().workload;
    TempDir dir;
    constexpr std::int64_t kOpenedMs = 1714564800250;      // 2024-05-01 12:00:00.250 UTC
    constexpr std::int64_t kFinalMs = kOpenedMs - 123456;  // 2 min 3.456 s before
    const auto path = [&](const char* name) {
        return dir / (std::string(name) + extensionOf(w.container));
    };
    const auto byName = [&](const char* name, std::int64_t openedMs, std::int64_t finalMs) {
        const std::string url = "file:" + path(name).string();
        MuxSetup setup;
        setup.url = url.c_str();
        setup.dated = true;
        setup.dateMs = openedMs;
        runWorkload(
            w, setup, [](std::size_t call, int ret) { ASSERT_EQ(ret, 0) << "call " << call; },
            [&](Muxer& m) {
                if (finalMs != openedMs) setFinalDate(m, finalMs);
            });
        return readFile(path(name));
    };
    const std::string expected = byName("final", kFinalMs, kFinalMs);
    EXPECT_TRUE(byName("set_by_name", kOpenedMs, kFinalMs) == expected);
    EXPECT_FALSE(byName("opened", kOpenedMs, kOpenedMs) == expected);

    HeldRun file(path("held"));
    const std::string heldUrl = "file:" + (dir / "not_there" / "held").string();
    MuxSetup setup;
    setup.url = heldUrl.c_str();
    setup.held = &file.held;
    setup.dated = true;
    setup.dateMs = kOpenedMs;
    runWorkload(
        w, setup, [](std::size_t call, int ret) { ASSERT_EQ(ret, 0) << "call " << call; },
        [&](Muxer& m) { setFinalDate(m, kFinalMs); });
    EXPECT_TRUE(readFile(path("held")) == expected);
    EXPECT_FALSE(fs::exists(dir / "not_there"));
}

// A held file that runs out of room: the call whose write hit the end
// returns ENOSPC, in whatever step it came (a buffer's worth of packets, the
// trailer, the index's move to the front), and nothing after it is called.
// A file that cannot be read back fails the index's move with its error.
// ASan checks that every context is freed.
enum class FullIn : std::uint8_t { FirstWrite, Packets, Trailer, Faststart, ReadBack };

struct FullCase {
    const char* name;
    Workload workload;
    FullIn where;
};

void PrintTo(const FullCase& c, std::ostream* os)
{
    *os << c.name;
}

class HeldFileFailing : public testing::TestWithParam<FullCase> {};

TEST_P(HeldFileFailing, FailsTheCallThatHitTheError)
{
    const FullCase& c = GetParam();
    TempDir dir;
    const fs::path path = dir / (std::string("held") + extensionOf(c.workload.container));
    const std::string url = "file:" + path.string();
    // A first run with room: the bytes written by the end of each call.
    std::vector<std::int64_t> writtenAfter;
    std::int64_t size = 0;
    {
        HeldRun file(path);
        MuxSetup setup;
        setup.url = url.c_str();
        setup.held = &file.held;
        runWorkload(c.workload, setup, [&](std::size_t call, int ret) {
            ASSERT_EQ(ret, 0) << "call " << call;
            writtenAfter.push_back(file.fd.written);
        });
        size = static_cast<std::int64_t>(fs::file_size(path));
    }
    ASSERT_GE(writtenAfter.size(), 3u);
    const std::size_t last = writtenAfter.size() - 1;
    // The call that is to fail, and the room that makes its first write fail.
    std::size_t failing = 0;
    std::int64_t room = 0;
    int expected = AVERROR(ENOSPC);
    switch (c.where) {
        case FullIn::FirstWrite:
            while (writtenAfter[failing] == 0) ++failing;
            room = 0;
            break;
        case FullIn::Packets:
            // The second call among the packets that writes.
            failing = 1;
            while (writtenAfter[failing] == writtenAfter[failing - 1]) ++failing;
            ++failing;
            while (writtenAfter[failing] == writtenAfter[failing - 1]) ++failing;
            ASSERT_LT(failing, last);
            room = writtenAfter[failing - 1] + 1;
            break;
        case FullIn::Trailer:
            failing = last;
            room = writtenAfter[last - 1] + 1;
            break;
        case FullIn::Faststart:
            // Everything written once; the index's move writes it again.
            failing = last;
            room = size;
            ASSERT_GT(writtenAfter[last], size);
            break;
        case FullIn::ReadBack:
            failing = last;
            room = -1;
            expected = AVERROR(EIO);
            break;
    }
    ASSERT_LT(failing, writtenAfter.size());

    HeldRun file(path);
    file.fd.room = room;
    if (c.where == FullIn::ReadBack) file.fd.readError = EIO;
    MuxSetup setup;
    setup.url = url.c_str();
    setup.held = &file.held;
    std::size_t calls = 0;
    runWorkload(c.workload, setup, [&](std::size_t call, int ret) {
        ++calls;
        if (call == failing) {
            EXPECT_EQ(ret, expected) << "call " << call << ": " << ffmpegError(ret);
        } else {
            EXPECT_EQ(ret, 0) << "call " << call << ": " << ffmpegError(ret);
        }
    });
    EXPECT_EQ(calls, failing + 1);
    if (room >= 0) {
        EXPECT_LE(file.fd.written, room);
    }
    if (c.where == FullIn::Faststart || c.where == FullIn::ReadBack) {
        EXPECT_GT(file.fd.reads, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Muxer, HeldFileFailing,
    testing::Values(
        FullCase{"mkv_alaw_first_write", {Container::Mkv, AudioMode::Copy}, FullIn::FirstWrite},
        FullCase{"mkv_alaw_packets", {Container::Mkv, AudioMode::Copy}, FullIn::Packets},
        FullCase{"mkv_alaw_trailer", {Container::Mkv, AudioMode::Copy}, FullIn::Trailer},
        FullCase{"mp4_aac_first_write", {Container::Mp4, AudioMode::Aac}, FullIn::FirstWrite},
        FullCase{"mp4_aac_packets", {Container::Mp4, AudioMode::Aac}, FullIn::Packets},
        FullCase{"mp4_aac_trailer", {Container::Mp4, AudioMode::Aac}, FullIn::Trailer},
        FullCase{"mp4_aac_faststart", {Container::Mp4, AudioMode::Aac}, FullIn::Faststart},
        FullCase{"mov_alaw_faststart", {Container::Mov, AudioMode::Copy}, FullIn::Faststart},
        FullCase{"mov_alaw_read_back", {Container::Mov, AudioMode::Copy}, FullIn::ReadBack}),
    [](const testing::TestParamInfo<FullCase>& param) { return param.param.name; });

INSTANTIATE_TEST_SUITE_P(Muxer, DatedWrites, kHeldCases,
                         [](const testing::TestParamInfo<HeldCase>& param) {
                             return param.param.name;
                         });
INSTANTIATE_TEST_SUITE_P(Muxer, HeldWrites, kHeldCases,
                         [](const testing::TestParamInfo<HeldCase>& param) {
                             return param.param.name;
                         });

// FFmpeg opens nothing through a held output but its own url, for reading.
TEST(HeldOutputOpens, OnlyItsOwnUrlForReading)
{
    TempDir dir;
    const fs::path path = dir / "held.mp4";
    const std::string url = "file:" + path.string();
    HeldRun file(path);
    MuxSetup setup;
    setup.url = url.c_str();
    setup.held = &file.held;
    setup.container = Container::Mp4;
    setup.video = true;
    setup.videoSetup = sampleVideo();
    Muxer m;
    ASSERT_EQ(openMuxer(m, setup), 0);
    ASSERT_EQ(writePicture(m, keyPicture(), 0, 40, true), 0);
    AVFormatContext* s = m.out.get();
    AVIOContext* pb = nullptr;
    const std::string other = "file:" + (dir / "other.mp4").string();
    EXPECT_LT(s->io_open(s, &pb, other.c_str(), AVIO_FLAG_READ, nullptr), 0);
    EXPECT_LT(s->io_open(s, &pb, url.c_str(), AVIO_FLAG_WRITE, nullptr), 0);
    EXPECT_LT(s->io_open(s, &pb, url.c_str(), AVIO_FLAG_READ_WRITE, nullptr), 0);
    EXPECT_EQ(pb, nullptr);
    EXPECT_FALSE(fs::exists(dir / "other.mp4"));
    // Its own url reads what has been written so far, from the start.
    avio_flush(s->pb);
    ASSERT_EQ(s->io_open(s, &pb, url.c_str(), AVIO_FLAG_READ, nullptr), 0);
    ASSERT_NE(pb, nullptr);
    std::uint8_t head[8] = {};
    EXPECT_EQ(avio_read(pb, head, sizeof head), 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(head) + 4, 4), "ftyp");
    EXPECT_GT(file.fd.reads, 0);
    EXPECT_EQ(s->io_close2(s, pb), 0);
    ASSERT_EQ(finishMuxer(m), 0);
}

#endif  // _WIN32

}  // namespace
