// Fuzz target: hxremux's reading of a recording and its real muxing. The
// input is a recording; it is scanned, its clocks are planned alone and
// joined after itself, and it is written through hxremux's own recording
// writer into real containers (Matroska with A-law copied, QuickTime with
// A-law on a sample clock, and for small inputs MP4 with AAC), which are
// then read back with FFmpeg's demuxers.
//
// All of it in memory: the muxers write through the held-file interface
// hxremux writes its outputs with (the same AVIOContext, faststart and
// all) into a growing buffer, and the demuxers read that buffer through an
// AVIOContext of their own; nothing touches the file system, and what
// FFmpeg lets us set up once (the demuxers looked up, its log silenced) is
// set up once per process.
//
// Beyond "no crash": the plan never puts a joined recording before the end
// of the one it follows; every muxing call succeeds for a recording that
// hxremux accepts (codec and picture size known), but for the two refusals
// hxremux reports (a header that damaged parameter sets make impossible,
// A-law in QuickTime across a gap that is not filled, and a picture longer
// on screen than MP4 and MOV hold); the file holds
// one video packet per picture the scan counted, with rising times (a file
// with no packet at all, which hxremux refuses, is not read back).

#include "fuzz_support.h"
#include "mux/ffmpeg.h"
#include "mux/muxer.h"
#include "recording/recording.h"
#include "timing/timeline.h"
#include "timing/video_stream.h"
#include "walk/walk_recording.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "remux fuzz target: %s\n", what);
        std::abort();
    }
}

void checkCall(int ret, const char* what)
{
    if (ret < 0) {
        std::fprintf(stderr, "remux fuzz target: %s failed: %s\n", what, ffmpegError(ret).c_str());
        std::abort();
    }
}

// ------------------------------------------------------------------ reading back

struct InputFree {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};

// The output: bytes written at any offset, read back from any offset.
struct MemoryFile {
    std::vector<std::uint8_t> bytes;
};

int memoryWriteAt(void* file, const std::uint8_t* data, std::size_t size, std::int64_t offset)
{
    auto& bytes = static_cast<MemoryFile*>(file)->bytes;
    if (offset < 0) return EINVAL;
    const auto at = static_cast<std::size_t>(offset);
    if (bytes.size() < at + size) bytes.resize(at + size);
    std::memcpy(bytes.data() + at, data, size);
    return 0;
}

std::int64_t memoryReadAt(void* file, std::uint8_t* data, std::size_t size, std::int64_t offset)
{
    const auto& bytes = static_cast<MemoryFile*>(file)->bytes;
    if (offset < 0) return -EINVAL;
    if (static_cast<std::size_t>(offset) >= bytes.size()) return 0;
    const std::size_t n = std::min(size, bytes.size() - static_cast<std::size_t>(offset));
    std::memcpy(data, bytes.data() + offset, n);
    return static_cast<std::int64_t>(n);
}

// The demuxers' side: a position in the written bytes.
struct MemoryReader {
    const std::vector<std::uint8_t>* bytes = nullptr;
    std::int64_t position = 0;
};

int readPacket(void* opaque, std::uint8_t* data, int size)
{
    auto* r = static_cast<MemoryReader*>(opaque);
    const auto total = static_cast<std::int64_t>(r->bytes->size());
    const std::int64_t n = std::min<std::int64_t>(size, total - r->position);
    if (n <= 0) return AVERROR_EOF;
    std::memcpy(data, r->bytes->data() + r->position, static_cast<std::size_t>(n));
    r->position += n;
    return static_cast<int>(n);
}

std::int64_t seekPacket(void* opaque, std::int64_t offset, int whence)
{
    auto* r = static_cast<MemoryReader*>(opaque);
    const auto total = static_cast<std::int64_t>(r->bytes->size());
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return total;
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += r->position;
            break;
        case SEEK_END:
            offset += total;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    r->position = offset;
    return offset;
}

struct IoFree {
    void operator()(AVIOContext* pb) const
    {
        av_freep(&pb->buffer);
        avio_context_free(&pb);
    }
};

// What is looked up once per process.
struct Demuxers {
    const AVInputFormat* matroska = nullptr;
    const AVInputFormat* mov = nullptr;
};
const Demuxers& demuxers()
{
    static const Demuxers d = [] {
        av_log_set_level(AV_LOG_QUIET);
        Demuxers found{av_find_input_format("matroska"), av_find_input_format("mov")};
        check(found.matroska != nullptr && found.mov != nullptr, "FFmpeg has no such demuxer");
        return found;
    }();
    return d;
}

// Reads the output back: its video packets, whose pts must rise.
std::int64_t videoPacketsIn(const MemoryFile& file, Container container)
{
    MemoryReader reader{&file.bytes, 0};
    constexpr int kBuffer = 32 * 1024;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBuffer));
    check(buffer != nullptr, "no memory for a buffer");
    std::unique_ptr<AVIOContext, IoFree> pb(
        avio_alloc_context(buffer, kBuffer, 0, &reader, readPacket, nullptr, seekPacket));
    if (!pb) av_free(buffer);
    check(pb != nullptr, "no memory for an I/O context");
    AVFormatContext* raw = avformat_alloc_context();
    check(raw != nullptr, "no memory for a format context");
    raw->pb = pb.get();
    // The packets as stored: parsers would only split again what the muxer
    // wrote whole, and set up most of what a run allocates.
    raw->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
    const AVInputFormat* format =
        container == Container::Mkv ? demuxers().matroska : demuxers().mov;
    // On failure avformat_open_input frees the context itself.
    checkCall(avformat_open_input(&raw, nullptr, format, nullptr), "reading the output back");
    std::unique_ptr<AVFormatContext, InputFree> in(raw);
    PacketOwner packet(av_packet_alloc());
    check(packet != nullptr, "no memory for a packet");
    std::int64_t count = 0;
    std::int64_t lastPts = AV_NOPTS_VALUE;
    while (av_read_frame(in.get(), packet.get()) >= 0) {
        const AVStream* stream = in->streams[packet->stream_index];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            check(packet->pts != AV_NOPTS_VALUE, "a video packet without a pts");
            check(lastPts == AV_NOPTS_VALUE || packet->pts > lastPts, "video pts do not rise");
            lastPts = packet->pts;
            ++count;
        }
        av_packet_unref(packet.get());
    }
    return count;
}

// ------------------------------------------------------------------ one run

struct Plan {
    const InputImage& image;
    const RecordingScan& scan;
    const RecordingClock& clock;
    bool video;
    VideoSetup videoSetup;
};

// The samples the audio will hold in a container, silence included: bounds
// the work of one input.
std::int64_t samplesIn(const AudioTiming& timing)
{
    std::int64_t samples = 0;
    for (const AudioPlacement& p : timing.placements) samples += p.silence + p.keep;
    return samples;
}

// Muxes the recording as hxremux does: the audio placed first (what the
// container cannot hold is refused before anything is written), then every
// picture and record written and read back. Inputs whose audio would be
// more samples than `maxSamples` are left out, to keep each run short.
void muxInto(const Plan& plan, Container container, AudioMode audio, std::int64_t maxSamples)
{
    if (plan.scan.audioSamples == 0) audio = AudioMode::None;
    // hxremux refuses a picture longer on screen than the container holds.
    const std::optional<std::int64_t> longestStep = longestPictureStepOf(container);
    if (plan.video && longestStep && longestPictureStep({plan.scan}, {plan.clock}) > *longestStep) {
        return;
    }
    AudioTiming timing;
    if (audio != AudioMode::None) {
        timing = planAudioTiming(audioRecordTimes({plan.scan}, {plan.clock}),
                                 audioLimitsOf(container, audio));
        if (timing.refusal != AudioRefusal::None) return;
        check(timing.placements.size() == plan.scan.audioRecords.size(),
              "one placement per audio record with samples");
        if (samplesIn(timing) > maxSamples) return;
    }
    MemoryFile file;
    const HeldFile output{&file, memoryWriteAt, memoryReadAt};
    MuxSetup setup;
    // Only names the output to the muxers (the faststart reads back "its own url").
    setup.url = container == Container::Mkv   ? "out.mkv"
                : container == Container::Mov ? "out.mov"
                                              : "out.mp4";
    setup.held = &output;
    setup.container = container;
    setup.video = plan.video;
    setup.videoSetup = plan.videoSetup;
    setup.audio = audio;
    {
        Muxer muxer;
        // Parameter sets that give a picture size may still be too damaged
        // for the container's header (or give a size it cannot hold):
        // hxremux reports that and writes nothing.
        const int opened = openMuxer(muxer, setup);
        if (opened == AVERROR_INVALIDDATA || opened == AVERROR(EINVAL)) return;
        checkCall(opened, "openMuxer");
        HeldPicture held;
        const std::vector<RecordingClock> clocks{plan.clock};
        AudioCursor cursor{AudioRecordWalk{{plan.scan}, &clocks},
                           AudioPlacer{audioLimitsOf(container, audio)}};
        TimedSink sink = muxerSink(muxer);
        const int ret =
            writeRecording(sink, plan.image, plan.scan, plan.clock, std::nullopt, held, cursor);
        checkCall(ret, "writeRecording");
        check(audio == AudioMode::None || !audioRecordAhead(cursor.records, 0),
              "an audio record was not placed");
        checkCall(finishMuxer(muxer), "finishMuxer");
        // Nothing left in place by the timestamps: hxremux refuses such a
        // file and removes it (FFmpeg's own Matroska reader cannot open one).
        if (muxer.packets == 0) {
            check(!plan.video, "pictures the scan counted were not written");
            return;
        }
    }
    const std::int64_t packets = videoPacketsIn(file, container);
    check(packets == (plan.video ? plan.scan.pictures.count : 0),
          "the file holds another number of video packets than the scan counted pictures");
}

// The picture size the parameter sets and the first key picture give
// (probeRecordingPictureSize), remembered by those bytes: the probe opens
// a decoder, a tenth of a run under the sanitizers, and mutants mostly
// keep the pictures of the input they come from. Each new set of bytes is
// still probed once.
bool pictureSizeOf(const RecordingScan& scan, int& width, int& height)
{
    struct Size {
        bool known;
        int width, height;
    };
    static std::unordered_map<std::string, Size> sizes;
    std::string key(1, static_cast<char>(scan.codec));
    for (const auto* nals : {&scan.parameterSets, &scan.firstKeyPicture})
        for (const ByteView& nal : viewsOf(*nals)) {
            key += std::to_string(nal.length) + ':';
            key.append(reinterpret_cast<const char*>(nal.data),
                       static_cast<std::size_t>(nal.length));
        }
    if (const auto found = sizes.find(key); found != sizes.end()) {
        width = found->second.width;
        height = found->second.height;
        return found->second.known;
    }
    const bool known = probeRecordingPictureSize(scan, width, height);
    if (sizes.size() >= 4096) sizes.clear();
    sizes.emplace(std::move(key), Size{known, width, height});
    return known;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20)) return 0;
    demuxers();

    const fuzz::ExactInput input = fuzz::exactInput(data, size);
    const InputImage& image = input.image;
    if (!fileTagAccepted(image)) return 0;

    const RecordingScan scan = scanRecording(image);
    check(scan.codec == detectCodec(image), "scan and detection disagree on the codec");
    check(scan.keyPictures <= scan.pictures.count, "more key pictures than pictures");

    // Alone, the recording starts at time zero; joined after itself, it
    // starts no earlier than its own last record.
    const std::vector<RecordingClock> alone = planClocks({scan});
    check(alone.size() == 1, "one clock per recording");
    check(alone[0].size() == scan.segments.size(), "one clock per segment");
    // What hxremux refuses, it never muxes.
    if (scan.pictures.count == 0 && scan.audioSamples == 0) return 0;
    check(!alone[0].empty(), "a recording with pictures or samples has a segment");
    check(timeOf(alone[0][0], firstTimestamp(scan)) == 0,
          "the first recording does not start at 0");
    const std::vector<RecordingClock> joined = planClocks({scan, scan});
    check(joined.size() == 2, "one clock per recording");
    check(joined[0][0].base == alone[0][0].base && joined[0][0].shift == alone[0][0].shift,
          "joining changed the first recording's clock");
    // Every segment starts no earlier than the end of the one before.
    fuzz::checkJoinedSegmentsInOrder(scan, joined, check);

    Plan plan{image, scan, alone[0], scan.pictures.count > 0, {}};
    if (plan.video) {
        if (scan.codec == VideoCodec::Unknown || scan.keyPictures == 0) return 0;
        int width = 0, height = 0;
        if (!pictureSizeOf(scan, width, height)) return 0;
        plan.videoSetup = {scan.codec, width, height, viewsOf(scan.parameterSets)};
    }

    // The audio writes its gaps out as silence: only where that stays small.
    muxInto(plan, Container::Mkv, AudioMode::Copy, 60 * 8000);
    muxInto(plan, Container::Mov, AudioMode::Copy, 60 * 8000);
    if (size <= 16384) muxInto(plan, Container::Mp4, AudioMode::Aac, 10 * 8000);
    return 0;
}
