#include "remux/remux.h"

#include "mux/muxer.h"
#include "mux/recording_writer.h"
#include "remux/messages.h"
#include "remux/output_file.h"
#include "remux/progress.h"
#include "remux/recording_file.h"
#include "timeline/timeline.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

struct Source {
    RecordingScan scan;
    int width = 0, height = 0;
    bool identified = false;
    std::uint64_t volume = 0, index = 0;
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

// Loads a recording and scans it; reports and returns false on failure.
bool loadAndScan(const std::string& path, RecordingFile& file, Source& source)
{
    std::string reason;
    if (!loadRecording(path, file, reason)) {
        report(path, reason);
        return false;
    }
    if (!fileTagAccepted(file.image)) {
        report(path, notARecording(file.image));
        return false;
    }
    source.scan = scanRecording(file.image);
    source.identified = file.identified;
    source.volume = file.volume;
    source.index = file.index;
    const RecordingScan& scan = source.scan;
    probeRecordingPictureSize(scan, source.width, source.height);
    return true;
}

void reportDamage(const std::string& path, const RecordingScan& scan, const std::string& output)
{
    const std::string kept = "; everything before it is in " + output;
    if (scan.cutRecords > 0) {
        // Named at the record whose length was wrong, not where the walk found out.
        const CutRecord& c = scan.cutRecordList.front();
        const std::string first =
            " at offset " + std::to_string(c.offset) + " (" + std::to_string(c.length) + " bytes)";
        if (scan.cutRecords == 1) {
            report(path, "damaged: the record" + first + " has a wrong length: it was cut to " +
                             std::to_string(c.kept) +
                             " bytes, where a record inside it starts; the records after it are "
                             "in " +
                             output);
        } else {
            report(path, "damaged: " + std::to_string(scan.cutRecords) +
                             " records have wrong lengths, the first" + first +
                             ": each was cut where a record inside it starts; the records after "
                             "them are in " +
                             output);
        }
    }
    if (scan.unknownTags > 0) {
        report(path, "damaged: " + std::to_string(scan.unknownTags) +
                         " unknown tags where records should start, the first at offset " +
                         std::to_string(scan.unknownTagOffsets.front()) + kept);
    }
    if (scan.damage) report(path, "damaged: " + damageInWords(*scan.damage) + kept);
}

}  // namespace

int remuxRecordings(const Options& options)
{
    const std::string output =
        options.output.empty() ? defaultOutputFor(options.recordings[0]) : options.output;
    const Container container = *containerOf(output);
    if (!outputFolderUsable(output, !options.output.empty())) return kStatusFailure;

    // Everything is read and checked before anything is written. The first
    // recording stays loaded: its parameter sets become the stream's.
    const std::size_t count = options.recordings.size();
    std::vector<Source> sources(count);
    RecordingFile first;
    for (std::size_t i = 0; i < count; ++i) {
        RecordingFile other;
        RecordingFile& file = i == 0 ? first : other;
        if (!loadAndScan(options.recordings[i], file, sources[i])) return kStatusFailure;
    }

    const Source* model = nullptr;  // the first recording with pictures
    bool anyAudio = false;
    for (std::size_t i = 0; i < count; ++i) {
        const Source& s = sources[i];
        const std::string& path = options.recordings[i];
        // Audio records without samples give nothing to write.
        anyAudio = anyAudio || s.scan.audioSamples > 0;
        if (s.scan.pictures.count == 0 && s.scan.audioSamples == 0) {
            report(path, "holds no pictures and no audio samples");
            return kStatusFailure;
        }
        if (s.scan.pictures.count == 0) continue;
        if (s.scan.codec == VideoCodec::Unknown) {
            report(path, "cannot tell H.264 from H.265: the video has no parameter sets");
            return kStatusFailure;
        }
        if (s.width == 0) {
            report(path, "cannot find the picture size: no key picture with its parameter sets");
            return kStatusFailure;
        }
        if (model == nullptr) {
            model = &s;
            continue;
        }
        if (s.scan.codec != model->scan.codec || s.width != model->width ||
            s.height != model->height) {
            const std::size_t m = static_cast<std::size_t>(model - sources.data());
            report(path, std::string("cannot be joined: its video is ") + codecName(s.scan.codec) +
                             " " + std::to_string(s.width) + "x" + std::to_string(s.height) +
                             ", that of " + options.recordings[m] + " is " +
                             codecName(model->scan.codec) + " " + std::to_string(model->width) +
                             "x" + std::to_string(model->height));
            return kStatusFailure;
        }
    }
    if (model != nullptr && model != &sources[0]) {
        // Extradata comes from the first recording with pictures; reload it.
        const std::size_t m = static_cast<std::size_t>(model - sources.data());
        RecordingFile file;
        Source again;
        if (!loadAndScan(options.recordings[m], file, again)) return kStatusFailure;
        first = std::move(file);
        sources[m] = std::move(again);
    }

    for (const Source& s : sources) {
        RecordingFile probe;
        probe.identified = s.identified;
        probe.volume = s.volume;
        probe.index = s.index;
        if (isSameFile(output, probe)) {
            report(output, "is one of the recordings: refusing to overwrite it");
            return kStatusFailure;
        }
    }
    if (!options.overwrite && pathExists(output)) {
        report(output, "already exists (use -y to replace it)");
        return kStatusFailure;
    }

    AudioMode audio =
        options.audio.value_or(container == Container::Mp4 ? AudioMode::Aac : AudioMode::Copy);
    if (!anyAudio) audio = AudioMode::None;

    std::vector<RecordingScan> scans;
    for (const Source& s : sources) scans.push_back(s.scan);
    const std::vector<RecordingClock> clocks = planClocks(scans);
    AudioTiming audioTiming;
    if (audio != AudioMode::None) {
        audioTiming =
            planAudioTiming(audioRecordTimes(scans, clocks), audioLimitsOf(container, audio));
        if (audioTiming.refusal == AudioRefusal::JumpInContinuousAudio) {
            report(output,
                   "a .mov file cannot keep A-law audio in time across a gap of more "
                   "than ten minutes: use a .mkv output, or --audio aac");
            return kStatusFailure;
        }
        if (audioTiming.refusal == AudioRefusal::JumpTooLong) {
            report(output,
                   "an MP4 or MOV file cannot hold AAC audio whose clock jumps by more "
                   "than three days: use a .mkv output, or --audio none");
            return kStatusFailure;
        }
    }
    AudioCursor audioCursor{&audioTiming.placements, 0};

    PendingOutput pending{output, ""};
    std::string reason;
    if (!createTemporary(pending, reason)) {
        report(output, cannotCreateIn(folderOf(output), reason));
        return kStatusFailure;
    }
    removeOnInterrupt(pending);

    const std::string url = "file:" + pending.temporaryPath;
    MuxSetup setup;
    setup.url = url.c_str();
    setup.container = container;
    setup.video = model != nullptr;
    if (model != nullptr) {
        setup.videoSetup = {model->scan.codec, model->width, model->height,
                            viewsOf(model->scan.parameterSets)};
    }
    setup.audio = audio;
    Muxer muxer;
    int ret = openMuxer(muxer, setup);
    if (ret < 0) {
        // Most often the video's parameter sets, which the container's
        // header carries and the muxer must read.
        report(output, muxErrorText(muxer, ret));
        discardOutput(pending);
        return kStatusFailure;
    }

    Progress progress;
    progress.wanted = !options.quiet && ::isatty(2) != 0;
    HeldPicture held;
    for (std::size_t i = 0; i < count && ret >= 0; ++i) {
        RecordingFile other;
        const bool isModel = model != nullptr && &sources[i] == model;
        const bool loadedAlready = isModel || (model == nullptr && i == 0);
        if (!loadedAlready) {
            if (!loadRecording(options.recordings[i], other, reason)) {
                report(options.recordings[i], reason);
                discardOutput(pending);
                return kStatusFailure;
            }
        }
        const RecordingFile& file = loadedAlready ? first : other;
        progress.startRecording(options.recordings[i], file.image.bytesRead);
        std::optional<std::int64_t> nextPictureTime;
        if (i + 1 < count && sources[i + 1].scan.pictures.count > 0) {
            nextPictureTime = timeOf(clocks[i + 1].front(), sources[i + 1].scan.pictures.first);
        }
        ret = writeRecording(muxer, file.image, sources[i].scan, clocks[i], nextPictureTime, held,
                             audioCursor, WalkProgress{Progress::advanceBy, &progress});
    }
    if (ret >= 0) ret = finishMuxer(muxer);
    progress.clear();
    if (ret < 0) {
        report(output, muxErrorText(muxer, ret));
        discardOutput(pending);
        return kStatusFailure;
    }
    if (!commitOutput(pending, options.overwrite, reason)) {
        report(output, reason);
        discardOutput(pending);
        return kStatusFailure;
    }

    int status = kStatusDone;
    for (std::size_t i = 0; i < count; ++i) {
        if (!isDamaged(sources[i].scan)) continue;
        reportDamage(options.recordings[i], sources[i].scan, output);
        status = kStatusDamaged;
    }
    return status;
}
