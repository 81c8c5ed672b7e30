#include "remux/remux.h"

#include "mux/muxer.h"
#include "mux/write_recording.h"
#include "remux/messages.h"
#include "remux/output_file.h"
#include "remux/progress.h"
#include "remux/recording_file.h"
#include "timeline/timeline.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// One recording of the plan: open, scanned, its picture size probed.
struct PlannedRecording {
    std::string path;
    std::unique_ptr<RecordingFile> file = std::make_unique<RecordingFile>();
    RecordingScan scan;
    int width = 0, height = 0;
};

// Everything a remux reads, checks and decides before anything is written.
struct RemuxPlan {
    std::string output;  // its path; "standard output" for -o -, as messages name it
    bool toStandardOutput = false;
    Container container = Container::Mkv;
    AudioMode audio = AudioMode::None;
    std::vector<PlannedRecording> recordings;
    // The recording whose parameter sets and picture size the video stream
    // takes: the first with pictures; none without video.
    const PlannedRecording* videoFormat = nullptr;
    std::vector<RecordingClock> clocks;
    ScanRefs scans;  // the recordings' scans, in order
    AudioLimits audioLimits;
};

const char* codecName(VideoCodec codec)
{
    switch (codec) {
        case VideoCodec::H264:
            return "H.264";
        case VideoCodec::H265:
            return "H.265";
        case VideoCodec::Unknown:
            break;
    }
    return "unknown";
}

// Opens a recording and scans it; reports and returns false on failure.
bool openAndScan(PlannedRecording& r, Progress& progress)
{
    // Read twice: this scan, then the writing.
    if (!openAndScanRecording(r.path, *r.file, r.scan, progress, 2)) return false;
    progress.scanned(*r.file, r.scan);
    probeRecordingPictureSize(r.scan, r.width, r.height);
    return true;
}

void reportDamage(const std::string& path, const RecordingScan& scan, const std::string& output)
{
    for (const std::string& line : outliersInWords(scan)) report(path, line);
    for (const DamageFound& d : damageFound(scan)) {
        const char* where = !d.recordsAfterKept        ? "; everything before it is in "
                            : scan.cutRecords == 1 ? "; the records after it are in "
                                                   : "; the records after them are in ";
        report(path, "damaged: " + d.words + where + output);
    }
}

// Whether standard output is the file `file` is read from (-o - >>rec.264).
bool standardOutputIs(const RecordingFile& file)
{
#if defined(_WIN32)
    (void)file;
    return false;
#else
    return isSameFile("/dev/stdout", file);
#endif
}

// Reads, checks and decides everything; writes nothing. Reports and returns
// false where the remux cannot be done.
bool planRemux(const Options& options, RemuxPlan& plan, Progress& progress)
{
    plan.toStandardOutput = writesToStandardOutput(options);
    plan.container = options.container;
    if (plan.toStandardOutput) {
        plan.output = "standard output";
    } else {
        plan.output = options.output.empty()
                          ? defaultOutputFor(options.recordings[0], options.container)
                          : options.output;
        plan.container = containerOf(plan.output).value_or(options.container);
        if (!outputFolderUsable(plan.output, !options.output.empty())) return false;
    }

    plan.recordings.resize(options.recordings.size());
    for (std::size_t i = 0; i < plan.recordings.size(); ++i) {
        plan.recordings[i].path = options.recordings[i];
        if (!openAndScan(plan.recordings[i], progress)) return false;
    }

    bool anyAudio = false;
    for (const PlannedRecording& r : plan.recordings) {
        // Audio records without samples give nothing to write.
        anyAudio = anyAudio || r.scan.audioSamples > 0;
        if (r.scan.pictures.count == 0 && r.scan.audioSamples == 0) {
            report(r.path, "holds no pictures and no audio samples");
            return false;
        }
        if (r.scan.pictures.count == 0) continue;
        if (r.scan.codec == VideoCodec::Unknown) {
            report(r.path, "cannot tell H.264 from H.265: the video has no parameter sets");
            return false;
        }
        if (r.width == 0) {
            report(r.path, "cannot find the picture size: no key picture with its parameter sets");
            return false;
        }
        const PlannedRecording* format = plan.videoFormat;
        if (format == nullptr) {
            plan.videoFormat = &r;
            continue;
        }
        if (r.scan.codec != format->scan.codec || r.width != format->width ||
            r.height != format->height) {
            report(r.path, std::string("cannot be joined: its video is ") +
                               codecName(r.scan.codec) + " " + std::to_string(r.width) + "x" +
                               std::to_string(r.height) + ", that of " + format->path + " is " +
                               codecName(format->scan.codec) + " " + std::to_string(format->width) +
                               "x" + std::to_string(format->height));
            return false;
        }
    }

    for (const PlannedRecording& r : plan.recordings) {
        if (plan.toStandardOutput && standardOutputIs(*r.file)) {
            report(plan.output, "is one of the recordings: refusing to write into it");
            return false;
        }
        if (!plan.toStandardOutput && isSameFile(plan.output, *r.file)) {
            report(plan.output, "is one of the recordings: refusing to overwrite it");
            return false;
        }
    }
    if (!plan.toStandardOutput && !options.overwrite && pathExists(plan.output)) {
        report(plan.output, "already exists (use -y to replace it)");
        return false;
    }

    plan.audio =
        options.audio.value_or(plan.container == Container::Mp4 ? AudioMode::Aac : AudioMode::Copy);
    if (!anyAudio) plan.audio = AudioMode::None;

    for (const PlannedRecording& r : plan.recordings) plan.scans.push_back(std::cref(r.scan));
    plan.clocks = planClocks(plan.scans);
    if (plan.audio != AudioMode::None) {
        // The placement rule over every audio record, for what the
        // container cannot hold; the writer places them again as it goes.
        plan.audioLimits = audioLimitsOf(plan.container, plan.audio);
        AudioRecordWalk walk{plan.scans, &plan.clocks};
        AudioPlacer placer{plan.audioLimits};
        AudioRefusal refusal = AudioRefusal::None;
        AudioPlacement placement;
        while (refusal == AudioRefusal::None &&
               placeNextAudioRecord(walk, placer, placement, refusal)) {
        }
        if (refusal == AudioRefusal::JumpInContinuousAudio) {
            report(plan.output,
                   "a .mov file cannot keep A-law audio in time across a gap of more "
                   "than ten minutes: use a .mkv output, or --audio aac");
            return false;
        }
        if (refusal == AudioRefusal::JumpTooLong) {
            report(plan.output,
                   "an MP4 or MOV file cannot hold AAC audio whose clock jumps by more "
                   "than three days: use a .mkv output, or --audio none");
            return false;
        }
    }
    return true;
}

// A reader of standard output that goes away (the other end of the pipe is
// closed: `hxremux -o - rec.264 | head -c 1000`) ends the run as it ends
// cat: by SIGPIPE, without a word. The signal is held off while the run
// writes, so that the write fails instead and the progress line is erased
// first; then it is let through. Where SIGPIPE was ignored when the program
// started, it stays ignored: the failed write is reported in one line.
struct ReaderGone {
#if defined(SIGPIPE)
    bool signalWanted = false;

    void holdOff()
    {
        signalWanted = std::signal(SIGPIPE, SIG_IGN) != SIG_IGN;
    }
    void endRun() const
    {
        if (!signalWanted) return;
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
    }
#else
    void holdOff() {}
    void endRun() const {}
#endif
};

// Writes what the plan decided into a temporary file and puts it in place,
// or into standard output as a stream; returns the exit status.
int writeRemux(RemuxPlan& plan, const Options& options, Progress& progress)
{
    const std::string& output = plan.output;
    PendingOutput pending{output, ""};
    std::string reason;
    ReaderGone readerGone;
    if (plan.toStandardOutput) {
        // Nothing to put in place: the bytes go to the reader as they are
        // made, and FFmpeg's pipe protocol never seeks back in them, so the
        // muxer writes Matroska without an index and MP4 and MOV in
        // fragments.
        readerGone.holdOff();
    } else if (!createTemporary(pending, reason)) {
        report(output, cannotCreateIn(folderOf(output), reason));
        return kStatusFailure;
    } else {
        removeOnInterrupt(pending);
    }
    const auto fail = [&](const std::string& file, const std::string& what) {
        report(file, what);
        discardOutput(pending);
        return kStatusFailure;
    };

    const std::string url =
        plan.toStandardOutput ? std::string("pipe:1") : "file:" + pending.temporaryPath;
    MuxSetup setup;
    setup.url = url.c_str();
    setup.container = plan.container;
    setup.video = plan.videoFormat != nullptr;
    if (const PlannedRecording* format = plan.videoFormat) {
        setup.videoSetup = {format->scan.codec, format->width, format->height,
                            viewsOf(format->scan.parameterSets)};
    }
    setup.audio = plan.audio;
    Muxer muxer;
    const auto failToWrite = [&](int ret) {
        progress.clear();
        if (plan.toStandardOutput && ret == AVERROR(EPIPE)) readerGone.endRun();
        return fail(output, muxErrorText(muxer, ret));
    };
    int ret = openMuxer(muxer, setup);
    // Most often the video's parameter sets, which the container's header
    // carries and the muxer must read.
    if (ret < 0) return failToWrite(ret);

    HeldPicture held;
    AudioCursor audioCursor{AudioRecordWalk{plan.scans, &plan.clocks}, AudioPlacer{plan.audioLimits}};
    const std::size_t count = plan.recordings.size();
    for (std::size_t i = 0; i < count && ret >= 0; ++i) {
        PlannedRecording& r = plan.recordings[i];
        RecordingFile& file = *r.file;
        // What was scanned is what is written: a recording a camera is
        // still writing is not written against a scan of less.
        if (!unchangedSinceOpened(file)) return fail(r.path, changedWhileRead());
        rewindRecording(file);
        progress.startWrite(r.path, file.size);
        std::optional<std::int64_t> nextPictureTime;
        if (i + 1 < count && plan.recordings[i + 1].scan.pictures.count > 0) {
            nextPictureTime =
                timeOf(plan.clocks[i + 1].front(), plan.recordings[i + 1].scan.pictures.first);
        }
        RecordDigest digest;
        ret = writeRecording(muxer, file.window, r.scan, plan.clocks[i], nextPictureTime, held,
                             audioCursor, WalkProgress{Progress::advanceBy, &progress}, &digest);
        if (ret >= 0 && file.window.failed) {
            progress.clear();
            return fail(r.path, readFailure(file));
        }
        if (ret >= 0 && digest.value != r.scan.digest.value) {
            progress.clear();
            return fail(r.path, changedWhileRead());
        }
    }
    if (ret >= 0) ret = finishMuxer(muxer);
    progress.clear();
    if (ret < 0) return failToWrite(ret);
    if (!plan.toStandardOutput && !commitOutput(pending, options.overwrite, reason)) {
        return fail(output, reason);
    }

    int status = kStatusDone;
    for (const PlannedRecording& r : plan.recordings) {
        if (!isDamaged(r.scan)) continue;
        reportDamage(r.path, r.scan, output);
        status = kStatusDamaged;
    }
    return status;
}

}  // namespace

int remuxRecordings(const Options& options)
{
    // Shown while the recordings are scanned and while they are written.
    Progress progress;
    progress.wanted = !options.quiet && ::isatty(2) != 0;
    RemuxPlan plan;
    if (!planRemux(options, plan, progress)) return kStatusFailure;
    return writeRemux(plan, options, progress);
}
