#include "remux/remux.h"

#include "mux/muxer.h"
#include "platform/files.h"
#include "platform/output_file.h"
#include "platform/paths.h"
#include "remux/messages.h"
#include "remux/progress.h"
#include "remux/recording_file.h"
#include "timing/timeline.h"
#include "walk/cut.h"
#include "walk/walk_once.h"
#include "walk/walk_recording.h"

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

void reportDamage(const std::string& path, const RecordingScan& scan, const RecordingClock& clock,
                  const std::string& output, bool offsets)
{
    for (const std::string& line : damageInTime(scan, clock, output, offsets)) report(path, line);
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

// The output's name and container; reports and returns false where its
// folder cannot take it.
bool planOutput(const Options& options, RemuxPlan& plan)
{
    plan.toStandardOutput = writesToStandardOutput(options);
    plan.container = options.container;
    if (plan.toStandardOutput) {
        plan.output = "standard output";
        return true;
    }
    plan.output = options.output.empty()
                      ? defaultOutputFor(options.recordings[0], options.container)
                      : options.output;
    plan.container = containerOf(plan.output).value_or(options.container);
    std::string reason;
    if (outputFolderUsable(plan.output, !options.output.empty(), reason)) return true;
    report(plan.output, cannotCreateIn(folderOf(plan.output), reason));
    return false;
}

// Opens the recordings and checks their file tags, and that the output is
// none of them and, without -y, new; reports and returns false where not.
bool openRecordings(const Options& options, RemuxPlan& plan)
{
    plan.recordings.resize(options.recordings.size());
    for (std::size_t i = 0; i < plan.recordings.size(); ++i) {
        PlannedRecording& r = plan.recordings[i];
        r.path =
            options.recordings[i] == "-" ? std::string("standard input") : options.recordings[i];
        std::string reason;
        if (options.recordings[i] != "-" && isFolder(options.recordings[i])) {
            // A card's or a folder's recordings, each to its own file.
            report(r.path,
                   "is a folder: convert the recordings in it with --each (hxremux --each " +
                       r.path + ")");
            return false;
        }
        if (!openRecording(options.recordings[i], *r.file, reason)) {
            report(r.path, reason);
            return false;
        }
        if (!fileTagAccepted(r.file->header)) {
            report(r.path, notARecording(r.file->header));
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
    for (const PlannedRecording& r : plan.recordings) plan.scans.push_back(std::cref(r.scan));
    return true;
}

// A picture on screen for longer than an MP4 or MOV file's 32-bit
// durations hold: a camera clock that jumped by weeks.
std::string pictureStepRefusal()
{
    return "an MP4 or MOV file cannot hold video whose clock jumps by more than 24 days: use a "
           ".mkv output";
}

// Checks and decides everything from the recordings' scans; reports and
// returns false where the remux cannot be done.
bool planFromScans(const Options& options, RemuxPlan& plan)
{
    bool anyAudio = false;
    for (PlannedRecording& r : plan.recordings) {
        probeRecordingPictureSize(r.scan, r.width, r.height);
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

    plan.audio =
        options.audio.value_or(plan.container == Container::Mp4 ? AudioMode::Aac : AudioMode::Copy);
    if (!anyAudio) plan.audio = AudioMode::None;

    plan.clocks = planClocks(plan.scans);
    if (const std::optional<std::int64_t> longest = longestPictureStepOf(plan.container);
        plan.videoFormat != nullptr && longest &&
        longestPictureStep(plan.scans, plan.clocks) > *longest) {
        report(plan.output, pictureStepRefusal());
        return false;
    }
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

int writeHeld(void* pending, const std::uint8_t* data, std::size_t size, std::int64_t offset)
{
    return writeHeldAt(*static_cast<const PendingOutput*>(pending), data, size, offset);
}

std::int64_t readHeld(void* pending, std::uint8_t* data, std::size_t size, std::int64_t offset)
{
    return readHeldAt(*static_cast<PendingOutput*>(pending), data, size, offset);
}

// Whether any recording is read from standard input: a stream has no file
// time, and an output joined with one gets no date (written to standard
// output, its header goes out before the recordings' lengths are known).
bool readsStandardInput(const RemuxPlan& plan)
{
    return std::any_of(plan.recordings.begin(), plan.recordings.end(),
                       [](const PlannedRecording& r) { return r.file->window.stream; });
}

// A file's time to the second, in milliseconds: what every copy of a file
// keeps (rsync's and tar's; FAT keeps two seconds), so that a recording
// gives the same date wherever it is converted. The camera's own clock
// tells no more than that.
std::int64_t wholeSecondsOf(std::int64_t ns)
{
    constexpr std::int64_t kSecond = 1000000000;
    return (ns / kSecond - (ns % kSecond < 0 ? 1 : 0)) * 1000;
}

// When the output starts, in milliseconds since 1970 UTC: the first
// recording's start. A camera writes a recording as it records it, so its
// file's time of modification is when the recording ended; it started its
// length before. Until the recordings are scanned their lengths are not
// known: the end stands for the start, and the output is given its start
// as it is finished (setFinalDate). None where a recording is read from
// standard input, or the first has no file time.
std::optional<std::int64_t> outputStartMs(const RemuxPlan& plan)
{
    const RecordingFile& first = *plan.recordings.front().file;
    if (readsStandardInput(plan) || !first.timed) return std::nullopt;
    const std::int64_t endMs = wholeSecondsOf(first.times.modified);
    if (plan.clocks.empty()) return endMs;
    return endMs - recordingLengthMs(plan.recordings.front().scan);
}

// How long the output lasts: to where its last picture or audio record ends.
std::int64_t outputLengthMs(const RemuxPlan& plan)
{
    std::int64_t end = 0;
    for (std::size_t i = 0; i < plan.recordings.size() && i < plan.clocks.size(); ++i)
        end = std::max(end, recordingEndMs(plan.recordings[i].scan, plan.clocks[i]));
    return end;
}

// A size in decimal units, as the progress line and the page count
// megabytes (10^6 bytes): "850 kB", "3.2 MB", "48 MB", "2.1 GB"; to a tenth
// below 10 of a unit, whole from there.
std::string sizeText(std::int64_t bytes)
{
    const char* unit = "kB";
    double value = static_cast<double>(bytes) / 1e3;
    if (bytes >= 999500) {
        unit = "MB";
        value = static_cast<double>(bytes) / 1e6;
    }
    if (bytes >= 999500000) {
        unit = "GB";
        value = static_cast<double>(bytes) / 1e9;
    }
    char text[32];
    std::snprintf(text, sizeof text, value < 9.95 ? "%.1f %s" : "%.0f %s", value, unit);
    return text;
}

// The output being written: a temporary file put in place when complete,
// or standard output as a stream.
struct OutputRun {
    OutputRun(RemuxPlan& p, const Options& o, Progress& g) : plan(p), options(o), progress(g)
    {
        pending.finalPath = plan.output;
    }
    ~OutputRun() { progress.everyStep = {}; }
    OutputRun(const OutputRun&) = delete;
    OutputRun& operator=(const OutputRun&) = delete;

    RemuxPlan& plan;
    const Options& options;
    Progress& progress;
    PendingOutput pending;
    ReaderGone readerGone{};
    std::string url{};
    HeldFile held{&pending, writeHeld, readHeld};  // the muxer's way to the temporary file
    std::unique_ptr<Muxer> muxer = std::make_unique<Muxer>();
    // Why the output could not be opened: its temporary file could not be
    // made, or nothing would go in it.
    std::optional<std::string> cannotOpen{};
    std::optional<CutSink> cut{};  // --from and --to, in front of the muxer
};

// Where the walks write: the muxer, or the cut in front of it.
TimedSink outputSink(OutputRun& run)
{
    return run.cut ? cutSink(*run.cut) : muxerSink(*run.muxer);
}

// Opens the output with `format`'s streams: 0 or an FFmpeg error code.
int openOutput(OutputRun& run, const StreamFormat& format)
{
    const RemuxPlan& plan = run.plan;
    // Sound alone, left out: a file without a stream plays nothing (and
    // FFmpeg's muxers refuse to begin one).
    if (!format.video && format.audio == AudioMode::None) {
        run.cannotOpen =
            "nothing to write: the recordings hold no pictures, and --audio none leaves out "
            "their sound";
        return AVERROR(EINVAL);
    }
    std::string reason;
    if (plan.toStandardOutput) {
        // Nothing to put in place: the bytes go to the reader as they are
        // made, and FFmpeg's pipe protocol never seeks back in them, so the
        // muxer writes Matroska without an index and MP4 and MOV in
        // fragments.
        run.readerGone.holdOff();
        run.url = "pipe:1";
    } else if (!createTemporary(run.pending, reason)) {
        run.cannotOpen = cannotCreateIn(folderOf(plan.output), reason);
        return AVERROR(EIO);
    } else {
        removeOnInterrupt(run.pending);
        run.url = "file:" + run.pending.temporaryPath;
        // The file reaches the device while the conversion goes on, not
        // all of it in the flush at the end.
        run.progress.everyStep = {
            [](void* pending) { startWriteback(*static_cast<PendingOutput*>(pending)); },
            &run.pending};
    }
    MuxSetup setup;
    setup.url = run.url.c_str();
    if (holdsTemporary(run.pending)) setup.held = &run.held;
    setup.container = plan.container;
    setup.video = format.video;
    setup.videoSetup = {format.codec, format.width, format.height, viewsOf(format.parameterSets)};
    setup.audio = format.audio;
    if (const std::optional<std::int64_t> start = outputStartMs(plan)) {
        setup.dated = true;
        setup.dateMs = *start;
    }
    // Fails most often on the video's parameter sets, which the
    // container's header carries and the muxer must read.
    const int ret = openMuxer(*run.muxer, setup);
    if (ret >= 0 && (run.options.fromMs || run.options.toMs))
        run.cut = makeCut(muxerSink(*run.muxer), {run.options.fromMs, run.options.toMs});
    return ret;
}

// Closes what was written and removes it.
void abandonOutput(OutputRun& run)
{
    run.cut.reset();
    run.muxer = std::make_unique<Muxer>();
    discardOutput(run.pending);
    run.pending = PendingOutput{run.plan.output, ""};
}

int failRun(OutputRun& run, const std::string& file, const std::string& what)
{
    run.progress.clear();
    report(file, what);
    abandonOutput(run);
    return kStatusFailure;
}

int failToWrite(OutputRun& run, int ret)
{
    run.progress.clear();
    if (run.cannotOpen) return failRun(run, run.plan.output, *run.cannotOpen);
    // Met by the one walk, which writes before the whole recording is known.
    if (ret == kPictureStepTooLong) return failRun(run, run.plan.output, pictureStepRefusal());
    if (run.plan.toStandardOutput && ret == AVERROR(EPIPE)) run.readerGone.endRun();
    // Where the output stood, and which recording was being read: what a
    // full card or a pulled cable cut short.
    std::string where;
    if (failedInPackets(*run.muxer) && !run.progress.name.empty()) {
        where = run.muxer->lastVideoPts >= 0
                    ? " at " + clockTime(run.muxer->lastVideoPts) + ", from " + run.progress.name
                    : " from " + run.progress.name;
    }
    return failRun(run, run.plan.output, muxErrorText(*run.muxer, ret, where));
}

// Ends the file, puts it in place and says what was damaged; returns the
// exit status.
int finishOutput(OutputRun& run)
{
    const RemuxPlan& plan = run.plan;
    std::int64_t cutStartMs = 0, lengthMs = outputLengthMs(plan);
    if (run.cut) {
        const int ret = finishCut(*run.cut);
        if (ret < 0) return failToWrite(run, ret);
        if (run.cut->pictures == 0 && run.cut->audioRecords == 0) {
            return failRun(
                run, plan.output,
                "nothing lies between --from and --to: the recordings last " + clockTime(lengthMs));
        }
        cutStartMs = run.cut->startMs;
        lengthMs = run.cut->endMs;
    }
    // A cut is dated where it starts.
    if (const std::optional<std::int64_t> start = outputStartMs(plan))
        setFinalDate(*run.muxer, *start + cutStartMs);
    const int ret = finishMuxer(*run.muxer);
    run.progress.clear();
    if (ret < 0) return failToWrite(run, ret);
    // Records whose timestamps put each one before the last (a clock that
    // jumps weeks back and forth) can leave nothing in place: a file with
    // no packet plays nothing, and some readers cannot open one at all.
    if (run.muxer->packets == 0) {
        return failRun(run, plan.output,
                       "nothing to write: the recordings' timestamps leave none of their "
                       "pictures or sound in place");
    }
    // The output ends where its last recording did: it takes that one's
    // file times, as a copy of it would.
    const RecordingFile& last = *plan.recordings.back().file;
    run.pending.timed = last.timed && !readsStandardInput(plan);
    run.pending.modifiedNs = last.times.modified;
    run.pending.accessedNs = last.times.accessed;
    std::string reason;
    if (!plan.toStandardOutput && !commitOutput(run.pending, run.options.overwrite, reason)) {
        return failRun(run, plan.output, reason);
    }
    if (run.cut && run.options.fromMs && cutStartMs != *run.options.fromMs) {
        // The video is copied: a player starts only at a key picture. Said
        // even when quiet: it tells what the file holds.
        const bool before = cutStartMs < *run.options.fromMs;
        report(plan.output, "starts at " + clockTimeMs(cutStartMs) + ", at the " +
                                (before ? "key picture before " : "first key picture after ") +
                                clockTimeMs(*run.options.fromMs) +
                                " (the video is copied, so it starts on a key picture)");
    }
    if (!run.options.quiet)
        report(plan.output, clockTime(lengthMs) + ", " + sizeText(run.muxer->size));
    int status = kStatusDone;
    for (std::size_t i = 0; i < run.plan.recordings.size(); ++i) {
        const PlannedRecording& r = run.plan.recordings[i];
        if (!isDamaged(r.scan)) continue;
        reportDamage(r.path, r.scan, run.plan.clocks[i], run.plan.output, run.options.verbose);
        status = kStatusDamaged;
    }
    return status;
}

StreamFormat planFormat(const RemuxPlan& plan)
{
    const PlannedRecording* v = plan.videoFormat;
    return formatOf(v != nullptr ? &v->scan : nullptr, v != nullptr ? v->width : 0,
                    v != nullptr ? v->height : 0, plan.audio);
}

// Writes what the plan decided, walking each recording again; returns the
// exit status.
int writeAgain(OutputRun& run)
{
    RemuxPlan& plan = run.plan;
    Progress& progress = run.progress;
    int ret = openOutput(run, planFormat(plan));
    if (ret < 0) return failToWrite(run, ret);

    HeldPicture held;
    AudioCursor audioCursor{AudioRecordWalk{plan.scans, &plan.clocks},
                            AudioPlacer{plan.audioLimits}};
    const std::size_t count = plan.recordings.size();
    for (std::size_t i = 0; i < count && ret >= 0; ++i) {
        PlannedRecording& r = plan.recordings[i];
        RecordingFile& file = *r.file;
        // What was scanned is what is written: a recording a camera is
        // still writing is not written against a scan of less.
        if (!unchangedSinceOpened(file)) return failRun(run, r.path, changedWhileRead());
        rewindRecording(file);
        progress.startWrite(r.path, file.size);
        std::optional<std::int64_t> nextPictureTime;
        if (i + 1 < count && plan.recordings[i + 1].scan.pictures.count > 0) {
            nextPictureTime =
                timeOf(plan.clocks[i + 1].front(), plan.recordings[i + 1].scan.pictures.first);
        }
        RecordDigest digest;
        TimedSink sink = outputSink(run);
        ret = writeRecording(sink, file.window, r.scan, plan.clocks[i], nextPictureTime, held,
                             audioCursor, WalkProgress{Progress::advanceBy, &progress}, &digest);
        if (ret >= 0 && file.window.failed) return failRun(run, r.path, readFailure(file));
        if (ret >= 0 && digest.value != r.scan.digest.value) {
            return failRun(run, r.path, changedWhileRead());
        }
    }
    if (ret < 0) return failToWrite(run, ret);
    return finishOutput(run);
}

int openForOnce(void* context, const StreamFormat& format, TimedSink& sink, AudioLimits& limits)
{
    OutputRun& run = *static_cast<OutputRun*>(context);
    const int ret = openOutput(run, format);
    if (ret < 0) return ret;
    sink = outputSink(run);
    limits = audioLimitsOf(run.plan.container, format.audio);
    return 0;
}

void startingOnce(void* context, std::size_t recording)
{
    OutputRun& run = *static_cast<OutputRun*>(context);
    if (recording > 0) run.plan.recordings[recording - 1].file->scanProgress = nullptr;
    const PlannedRecording& r = run.plan.recordings[recording];
    RecordingFile& file = *r.file;
    run.progress.startScan(r.path, file.size, 1);
    // What opening read is counted first, then each read beyond it.
    file.furthestRead = file.window.start + file.window.filled;
    run.progress.advance(file.furthestRead);
    file.scanProgress = &run.progress;
}

// Standard output from files: what is written there cannot be taken back,
// and a file can be read twice. Each recording is scanned first and the
// output written from the scans, so that a recording whose timestamps need
// the whole scan is written whole instead of given up half way; the bytes
// are those the one walk gives where it is enough. Returns the exit status.
int scanThenWrite(RemuxPlan& plan, const Options& options, Progress& progress)
{
    for (PlannedRecording& r : plan.recordings) {
        RecordingFile& file = *r.file;
        progress.startScan(r.path, file.size, 2);
        // What opening read is counted first, then each read beyond it.
        file.furthestRead = file.window.start + file.window.filled;
        progress.advance(file.furthestRead);
        file.scanProgress = &progress;
        r.scan = scanRecording(file.window, file.header);
        file.scanProgress = nullptr;
        if (file.window.failed) {
            progress.clear();
            report(r.path, readFailure(file));
            return kStatusFailure;
        }
        progress.scanned(file, r.scan);
    }
    if (!planFromScans(options, plan)) {
        progress.clear();
        return kStatusFailure;
    }
    OutputRun run{plan, options, progress};
    return writeAgain(run);
}

// Scans and writes each recording in one walk; where the walk could not
// decide everything as it went, or decided otherwise than the full scans,
// writes again from them. Returns the exit status.
int writeRemux(RemuxPlan& plan, const Options& options, Progress& progress)
{
    if (plan.toStandardOutput &&
        std::none_of(plan.recordings.begin(), plan.recordings.end(),
                     [](const PlannedRecording& r) { return r.file->window.stream; })) {
        return scanThenWrite(plan, options, progress);
    }
    OutputRun run{plan, options, progress};
    std::vector<OnceRecording> recordings;
    for (PlannedRecording& r : plan.recordings)
        recordings.push_back({&r.file->window, r.file->header, &r.scan});
    OnceSetup setup;
    setup.audio =
        options.audio.value_or(plan.container == Container::Mp4 ? AudioMode::Aac : AudioMode::Copy);
    setup.open = openForOnce;
    setup.pictureSize = probeRecordingPictureSize;
    setup.starting = startingOnce;
    setup.context = &run;
    OnceResult once;
    writeOnce(recordings, setup, once);
    for (PlannedRecording& r : plan.recordings) r.file->scanProgress = nullptr;
    if (once.error < 0) return failToWrite(run, once.error);
    bool fromStream = false;
    for (PlannedRecording& r : plan.recordings) {
        RecordingFile& file = *r.file;
        if (file.window.failed) return failRun(run, r.path, readFailure(file));
        if (!file.window.stream) continue;
        fromStream = true;
        // A stream's walk ends before the stream only at an end record, or
        // at a record it cannot look past.
        if (file.window.size == kUnknownSize && !r.scan.endRecord) {
            return failRun(run, r.path,
                           "a record runs on for more than 64 MiB, further than a stream is "
                           "looked ahead: save the recording into a file and convert that");
        }
        if (file.window.size != kUnknownSize) file.size = file.window.size;
    }
    for (const PlannedRecording& r : plan.recordings) progress.scanned(*r.file, r.scan);
    if (!planFromScans(options, plan)) {
        progress.clear();
        abandonOutput(run);
        return kStatusFailure;
    }
    if (once.complete && once.format == planFormat(plan) &&
        once.written == expectedTiming(plan.scans, plan.clocks, plan.videoFormat != nullptr,
                                       plan.audio != AudioMode::None, plan.audioLimits)) {
        return finishOutput(run);
    }
    // Standard output is written in one walk only where a recording is a
    // stream (files alone are scanned first): that stream is what refuses.
    if (fromStream) {
        return failRun(run, "standard input",
                       "the recording's timestamps need a second read, which a stream cannot "
                       "give: save the recording into a file and convert that");
    }
    abandonOutput(run);
    return writeAgain(run);
}

}  // namespace

int remuxRecordings(const Options& options)
{
    // Shown while the recordings are read.
    Progress progress;
    progress.wanted = !options.quiet && platform::isTerminal(2);
    RemuxPlan plan;
    if (!planOutput(options, plan) || !openRecordings(options, plan)) return kStatusFailure;
    return writeRemux(plan, options, progress);
}
