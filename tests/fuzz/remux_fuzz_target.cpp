// Fuzz target: hxremux's reading of a recording and its real muxing. The
// input is a recording; it is scanned, its clocks are planned alone and
// joined after itself, and it is written through hxremux's own recording
// writer into real files (Matroska with A-law copied, QuickTime with A-law on a sample
// clock, and for small inputs MP4 with AAC), which are then read back with
// FFmpeg's demuxers.
//
// Beyond "no crash": the plan never puts a joined recording before the end
// of the one it follows; every muxing call succeeds for a recording that
// hxremux accepts (codec and picture size known), but for the two refusals
// hxremux reports (a header that damaged parameter sets make impossible,
// and A-law in QuickTime across a gap that is not filled); the file holds
// one video packet per picture the scan counted, with rising times.

#include "fuzz_support.h"
#include "mux/ffmpeg.h"
#include "mux/muxer.h"
#include "recording/recording.h"
#include "timing/timeline.h"
#include "timing/video_stream.h"
#include "walk/walk_recording.h"

#include <stdlib.h>  // mkdtemp

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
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

// Reads the file back: its video packets, whose pts must rise.
std::int64_t videoPacketsIn(const std::string& path)
{
    AVFormatContext* raw = nullptr;
    checkCall(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), "reading the output back");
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
void muxInto(const Plan& plan, const std::string& path, Container container, AudioMode audio,
             std::int64_t maxSamples)
{
    if (plan.scan.audioSamples == 0) audio = AudioMode::None;
    AudioTiming timing;
    if (audio != AudioMode::None) {
        timing = planAudioTiming(audioRecordTimes({plan.scan}, {plan.clock}),
                                 audioLimitsOf(container, audio));
        if (timing.refusal != AudioRefusal::None) return;
        check(timing.placements.size() == plan.scan.audioRecords.size(),
              "one placement per audio record with samples");
        if (samplesIn(timing) > maxSamples) return;
    }
    const std::string url = "file:" + path;
    MuxSetup setup;
    setup.url = url.c_str();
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
    }
    const std::int64_t packets = videoPacketsIn(path);
    check(packets == (plan.video ? plan.scan.pictures.count : 0),
          "the file holds another number of video packets than the scan counted pictures");
}

std::string g_dir;

void setUp()
{
    char dir[] = "/tmp/hxremux-fuzz-XXXXXX";
    check(::mkdtemp(dir) != nullptr, "cannot create a temporary directory");
    g_dir = dir;
    av_log_set_level(AV_LOG_QUIET);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20)) return 0;
    if (g_dir.empty()) setUp();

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
        if (!probeRecordingPictureSize(scan, width, height)) return 0;
        plan.videoSetup = {scan.codec, width, height, viewsOf(scan.parameterSets)};
    }

    // The audio writes its gaps out as silence: only where that stays small.
    muxInto(plan, g_dir + "/out.mkv", Container::Mkv, AudioMode::Copy, 8 * 60 * 8000);
    muxInto(plan, g_dir + "/out.mov", Container::Mov, AudioMode::Copy, 8 * 60 * 8000);
    if (size <= 16384) muxInto(plan, g_dir + "/out.mp4", Container::Mp4, AudioMode::Aac, 10 * 8000);
    return 0;
}
