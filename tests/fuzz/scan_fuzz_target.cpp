// Fuzz target: hxremux's reading of a recording without muxing, so that it
// runs thousands of inputs a second. The input is a recording; it is
// scanned (the salvaging walk, the picture grouping, gaps, damage), walked
// again the way the recording writer walks it, and its clocks are planned
// alone and joined after itself. The muxing target (remux_fuzz_target.cpp)
// keeps what only real files can show.
//
// Beyond "no crash":
// - the walk accounts for every byte: each thing it reports starts where
//   the one before ended (unknown tags eight bytes on), a cut record's
//   resume point is a record start, and unused bytes are zero to the end;
// - every picture once: the writer's walk groups as many pictures as the
//   scan counted, from the same first to the same last timestamp, and
//   their times on the clock rise;
// - the scan's counts add up: key pictures, audio records and samples, cut
//   records, damage, unused bytes;
// - audio timing (checkAudioTiming): the scan's audio gaps and lengths,
//   recomputed from the records the writer's walk met; every audio record
//   with samples once; planAudioTiming's placements continuous, never
//   lagging by more than a record, never past the next record's time by
//   more than that record's length;
// - clocks: alone, the recording starts at 0; joined after itself, each
//   segment starts no earlier than the end of the one before;
// - length (checkLengthBound): no output is longer than the time its
//   records agree on, plus a second: a lone outlier never stretches it.

#include "fuzz_support.h"
#include "recording/recording.h"
#include "timing/audio_timing.h"
#include "timing/timeline.h"
#include "timing/video_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "scan fuzz target: %s\n", what);
        std::abort();
    }
}

struct AudioRecord {
    std::int32_t timestamp;
    std::int64_t samples;
};

// The recording writer's walk, without a muxer: the same salvaging walk and
// picture grouping, the same picture times (at least 1 ms after the one
// before), and every audio record as it comes. It also checks that the
// walk hands on the data without a gap or an overlap.
struct WriterWalk {
    WriterWalk(const InputImage& i, const RecordingScan& s, const RecordingClock& c)
        : image(i), scan(s), clock(c)
    {
    }

    const InputImage& image;
    const RecordingScan& scan;
    const RecordingClock& clock;
    PictureGrouper grouper{};
    PictureTimeWalk times{};
    std::int64_t pictures = 0;
    std::int32_t firstPicture = 0, lastPicture = 0;
    std::int64_t lastPts = -1;
    std::vector<AudioRecord> audioRecords;
    std::vector<std::int32_t> pictureStamps;  // as recorded
    std::int64_t cutRecords = 0;
    std::int64_t expected = kFileHeaderBytes;  // where the next thing must start
    bool stopped = false;                      // an end record, unused bytes or damage

    std::int64_t offsetOf(ByteView payload) const
    {
        return payload.data - image.data - kRecordHeaderBytes;
    }

    void picture(const Picture& p)
    {
        const auto index = static_cast<std::size_t>(pictures++);
        const std::optional<std::int64_t> at = nextPictureTime(times, scan, clock);
        check(at.has_value(), "more pictures than the scan decided times for");
        check(times.segment < clock.size(), "a picture outside the segments the scan found");
        const std::int32_t time = scan.pictureTimes[index];
        // Without outliers, every picture keeps its own timestamp.
        check(scan.outliers > 0 || time == p.timestamp, "a picture's time moved without a reason");
        const std::int64_t pts = std::max(*at, lastPts + 1);
        check(pts > lastPts, "picture times do not rise");
        lastPts = pts;
        pictureStamps.push_back(p.timestamp);
        if (index == 0) firstPicture = time;
        lastPicture = time;
    }

    void record(ByteView payload)
    {
        check(!stopped, "a record after the walk stopped");
        check(offsetOf(payload) == expected, "a record does not start where the last one ended");
        check(payload.length >= 0 && payload.data + payload.length <= image.data + image.bytesRead,
              "a payload outside the data");
        expected += kRecordHeaderBytes + payload.length;
    }

    void video(std::int32_t timestamp, ByteView payload)
    {
        record(payload);
        const ByteView nal = nalUnitOf(payload);
        if (nal.length == 0) return;
        if (addNalUnit(grouper, timestamp, nal)) picture(grouper.completed);
    }

    void audio(std::int32_t timestamp, ByteView payload)
    {
        record(payload);
        audioRecords.push_back({timestamp, audioSamplesOf(payload).length});
    }

    void stopAt(std::int64_t offset, const char* what)
    {
        check(!stopped && offset == expected, what);
        stopped = true;
    }

    void endRecord(std::int64_t offset) { stopAt(offset, "the end record is not where expected"); }

    void unknownTag(std::int64_t offset)
    {
        check(!stopped && offset == expected, "an unknown tag is not where expected");
        expected += kUnknownTagStep;
    }

    void damagedRecord(const DamagedRecord& d) { stopAt(d.offset, "damage is not where expected"); }

    void cutRecord(const CutRecord& c)
    {
        check(c.offset == expected, "a cut record is not where expected");
        check(c.kept >= 0 && c.kept < c.length, "a cut record is not shorter than it claimed");
        check(c.kept <= image.bytesRead - c.offset - kRecordHeaderBytes,
              "a cut record does not fit");
        SalvageState fresh;
        check(recordCanStart(image, c.offset + kRecordHeaderBytes + c.kept, fresh),
              "a cut record does not end where a record can start");
        ++cutRecords;
    }

    void unusedTail(std::int64_t offset)
    {
        stopAt(offset, "unused bytes are not where expected");
        for (std::int64_t i = offset; i < image.bytesRead; ++i) {
            check(image.data[i] == 0, "unused bytes that are not zero");
        }
    }
};

// The audio's timing: the scan's gaps and last length, recomputed from the
// records the writer's walk met, and the placements planAudioTiming gives
// them (in a container that can jump) held to its rules: continuous, no
// record lagging its time by more than its length, and none running on past
// the next record's time by more than that record's length.
void checkAudioTiming(const std::vector<AudioRecord>& records, const RecordingScan& scan,
                      const std::vector<RecordingClock>& clocks)
{
    // Without outliers, the decided times are the records' own.
    const bool own = scan.outliers == 0;
    std::vector<Gap> gaps;
    for (std::size_t i = 1; i < records.size() && own; ++i) {
        const std::int32_t end = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(records[i - 1].timestamp) +
            static_cast<std::uint32_t>(records[i - 1].samples / kAudioSamplesPerMs));
        const std::int32_t step = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(records[i].timestamp) - static_cast<std::uint32_t>(end));
        if (step > kReportedGapMs) gaps.push_back({false, end, records[i].timestamp});
    }
    std::vector<Gap> scanned;
    for (const Gap& g : scan.gaps) {
        if (!g.video) scanned.push_back(g);
    }
    check(!own || gaps.size() == scanned.size(), "audio gaps miscounted");
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        check(gaps[i].from == scanned[i].from && gaps[i].to == scanned[i].to,
              "an audio gap in the wrong place");
    }
    if (!records.empty() && own) {
        check(scan.audio.first == records.front().timestamp &&
                  scan.audio.last == records.back().timestamp,
              "the scan has other first or last audio records");
        check(scan.lastAudioMs == records.back().samples / kAudioSamplesPerMs,
              "the last audio record's length miscounted");
    }

    // Every audio record with samples once, in the scan's list as the walk met it.
    std::size_t withSamples = 0;
    for (const AudioRecord& r : records) {
        if (r.samples == 0) continue;
        check(withSamples < scan.audioRecords.size() &&
                  (!own || scan.audioRecords[withSamples].timestamp == r.timestamp) &&
                  scan.audioRecords[withSamples].samples == r.samples,
              "the scan lists other audio records than the walk met");
        ++withSamples;
    }
    check(withSamples == scan.audioRecords.size(), "the scan lists more audio records");

    const std::vector<AudioRecordTime> times = audioRecordTimes({scan}, clocks);
    check(times.size() == scan.audioRecords.size(), "one time per audio record");
    const AudioTiming timing = planAudioTiming(times, AudioLimits{});
    check(timing.refusal == AudioRefusal::None, "audio refused where the container can jump");
    check(timing.placements.size() == times.size(), "one placement per audio record");
    std::int64_t end = 0;  // the sample after the last one placed
    for (std::size_t i = 0; i < times.size(); ++i) {
        const AudioPlacement& p = timing.placements[i];
        const std::int64_t target = times[i].timeMs * 8;
        check(times[i].timeMs >= 0, "audio before the output's zero");
        check(p.keep >= 0 && p.keep <= times[i].samples, "more samples kept than recorded");
        check(p.silence >= 0 && (p.silence == 0 || !p.jump), "silence and a jump at once");
        if (i > 0) {
            check(p.start >= end, "audio records overlap");
            check(p.jump || p.start == end + p.silence, "audio that is not continuous");
        }
        if (p.keep > 0)
            check(p.start - target <= times[i].samples, "audio lags by more than a record");
        if (i + 1 < times.size() && p.keep > 0) {
            const std::int64_t nextTarget = times[i + 1].timeMs * 8;
            if (nextTarget - p.start <= kLongestFilledGapMs * 8) {
                check(p.start + p.keep - nextTarget <= times[i + 1].samples,
                      "audio runs on past the next record's time");
            }
        }
        end = p.start + p.keep;
    }
}

// A stream's records, as recorded: timestamps and lengths (0 for pictures).
struct Stamps {
    std::vector<std::int32_t> times;
    std::vector<std::int64_t> lengths;
};

bool leavesStamp(const Stamps& s, std::size_t from, std::size_t to)
{
    const std::int64_t step = wrappingDifference(s.times[to], s.times[from]);
    return step < -kOutlierMs || step > kOutlierMs + s.lengths[from];
}

// A model of the plainest outlier, written apart from the rule: a record
// that leaves both its neighbours, which keep to each other and to the
// records on their other sides.
std::vector<bool> loneOutliers(const Stamps& s)
{
    std::vector<bool> lone(s.times.size());
    for (std::size_t i = 2; i + 2 < s.times.size(); ++i) {
        lone[i] = leavesStamp(s, i - 1, i) && leavesStamp(s, i, i + 1) &&
                  !leavesStamp(s, i - 1, i + 1) && !leavesStamp(s, i - 2, i - 1) &&
                  !leavesStamp(s, i + 1, i + 2);
    }
    return lone;
}

// No output is longer than the time its records agree on, plus a second.
// That time, for each stream, leaves out its lone outliers (as the model
// above finds them) but for their own media (a picture at most a second, an
// audio record its length): on one stretch of clock, the span of the other
// records; however the clock steps, each stream's steps forward from one
// such record to the next (a step back is followed on, and takes no time),
// the two streams added up, with the distance between their first records (and
// up to kJointStepMs more at each clock change), and each segment's last
// picture lasting as long as the step before it. Within a segment the clock
// reads each record's distance from the segment's start in 32-bit two's
// complement, so a stream whose steps back leave it more than half the
// clock behind the furthest it reached there reads as ahead again: that
// counts as forward by what the clock reads it as. The rule's own
// outliers count for their media, wherever it puts them. The
// writer's own allowances come on top: 1 ms for each picture that does not
// rise above the one before, and a record's length for audio that follows
// on where records overlap.
void checkLengthBound(const WriterWalk& walk, const RecordingScan& scan,
                      const RecordingClock& clock)
{
    if (clock.empty()) return;
    Stamps pictures{walk.pictureStamps, std::vector<std::int64_t>(walk.pictureStamps.size(), 0)};
    Stamps audio;
    for (const AudioRecord& r : walk.audioRecords) {
        audio.times.push_back(r.timestamp);
        audio.lengths.push_back(r.samples / kAudioSamplesPerMs);
    }
    bool any = false;
    std::int64_t first = 0, last = 0, outlierMs = 0, forwardMs = 0, longestAudio = 0;
    // Each stream's first records: the rule may start a stream with any of
    // them, placing those before it just before it.
    std::vector<std::int32_t> heads[2];
    constexpr std::int64_t kClock = std::int64_t{1} << 32;
    const auto agreed = [&](const Stamps& s, bool video) {
        const std::vector<bool> lone = loneOutliers(s);
        std::optional<std::size_t> previous;
        // The segment each record is in, by the stream's records in each of
        // the scan's segments; the stream's position in its segment, from
        // its first record there (its steps added up, a step back counted
        // as forward counting as that), and the furthest it reached.
        std::size_t segment = 0, previousSegment = 0;
        std::int64_t segmentEnd = 0, position = 0, furthest = 0, wrappedInSegment = 0;
        for (std::size_t i = 0; i < s.times.size(); ++i) {
            while (segmentEnd <= static_cast<std::int64_t>(i) && segment < scan.segments.size()) {
                const Segment& g = scan.segments[segment++];
                segmentEnd += video ? g.pictures.count : g.audio.count;
            }
            if (lone[i]) {
                outlierMs += video ? kOutlierMs : s.lengths[i];
                continue;
            }
            const std::int64_t t = timeOf(clock[0], s.times[i]);
            const std::int64_t length = video ? scan.lastPictureMs : s.lengths[i];
            first = any ? std::min(first, t) : t;
            last = any ? std::max(last, t + length) : t + length;
            any = true;
            if (heads[video].size() < kLongestHeldRun + 2) heads[video].push_back(s.times[i]);
            if (!previous || segment != previousSegment) {
                forwardMs += wrappedInSegment;
                position = furthest = wrappedInSegment = 0;
            }
            if (previous) {
                // A step back of a quarter of the clock or more reads as
                // forward from a time far enough before it: it may count.
                const std::int64_t step = wrappingDifference(s.times[i], s.times[*previous]);
                const std::int64_t forward = step >= 0                         ? step
                                             : step < -(std::int64_t{1} << 30) ? kClock + step
                                                                               : 0;
                forwardMs += forward;
                if (segment == previousSegment) {
                    position += forward > 0 ? forward : step;
                    furthest = std::max(furthest, position);
                    // Steps back that add up to more than half the clock
                    // behind the furthest: the clock reads the record ahead
                    // of it by the whole turns of the clock less that.
                    const std::int64_t behind = furthest - position;
                    if (behind > kClock / 2) {
                        wrappedInSegment =
                            std::max(wrappedInSegment, (kClock - behind % kClock) % kClock);
                    }
                }
            }
            previous = i;
            previousSegment = segment;
        }
        forwardMs += wrappedInSegment;
        if (previous) forwardMs += video ? scan.lastPictureMs : s.lengths[*previous];
    };
    agreed(pictures, true);
    agreed(audio, false);
    for (std::int64_t length : audio.lengths) longestAudio = std::max(longestAudio, length + 1);
    if (!any) return;
    std::int64_t startsApart = 0;
    for (const std::int32_t a : heads[0]) {
        for (const std::int32_t b : heads[1]) {
            startsApart = std::max(startsApart, std::abs(std::int64_t{wrappingDifference(a, b)}));
        }
    }
    forwardMs += startsApart;
    // Each later segment's span starts at the earlier of its streams' first
    // records: the other stream's steps cover its span from its own start.
    for (std::size_t k = 1; k < scan.segments.size(); ++k) {
        const Segment& segment = scan.segments[k];
        if (segment.pictures.count > 0 && segment.audio.count > 0) {
            forwardMs += std::abs(
                std::int64_t{wrappingDifference(segment.pictures.first, segment.audio.first)});
        }
    }

    std::int64_t end = walk.pictures > 0 ? walk.lastPts + scan.lastPictureMs : 0;
    const AudioTiming timing = planAudioTiming(audioRecordTimes({scan}, {clock}), AudioLimits{});
    for (const AudioPlacement& p : timing.placements) {
        end = std::max(end, (p.start + p.keep + 7) / 8);
    }
    // A segment's last picture lasts as long as the step before it, however
    // long, and the segment after it follows on from there.
    // And where the clock changes, the streams arrive up to kJointStepMs
    // apart.
    std::int64_t lastPictures = 0;
    for (const Segment& segment : scan.segments)
        lastPictures += std::int64_t{segment.lastPictureMs} + kJointStepMs;
    // The rule's own outliers, as many as it found, take up their media
    // where it puts them (before or after a stream's records, too).
    std::int64_t placedMs = 0;
    for (const TimestampOutlier& o : scan.outlierList) {
        const auto index = static_cast<std::size_t>(o.index);
        check(index < (o.video ? walk.pictureStamps.size() : walk.audioRecords.size()),
              "an outlier that is no record of its stream");
        placedMs += o.video ? kOutlierMs : walk.audioRecords[index].samples / kAudioSamplesPerMs;
    }
    const std::int64_t allowances = outlierMs + placedMs + 1000 + walk.pictures + longestAudio;
    if (scan.outlierList.size() != static_cast<std::size_t>(scan.outliers)) return;
    if (scan.segments.size() == 1) {
        check(end <= last - first + allowances,
              "the output is longer than the time its records agree on");
    }
    check(end <= forwardMs + lastPictures + allowances,
          "the output is longer than the time its records step forward");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20)) return 0;

    const fuzz::ExactInput input = fuzz::exactInput(data, size);
    const InputImage& image = input.image;
    if (!fileTagAccepted(image)) return 0;

    const RecordingScan scan = scanRecording(image);
    check(scan.codec == detectCodec(image), "scan and detection disagree on the codec");
    check(scan.keyPictures <= scan.pictures.count, "more key pictures than pictures");
    check(scan.parameterSets.size() <= 3, "more than one parameter set of a kind");
    check(scan.cutRecordList.size() <= static_cast<std::size_t>(scan.cutRecords),
          "more cut records listed than counted");
    check(scan.unknownTagOffsets.size() <= static_cast<std::size_t>(scan.unknownTags),
          "more unknown tags listed than counted");
    check(scan.unreadableStretchList.size() <= static_cast<std::size_t>(scan.unreadableStretches) &&
              scan.unreadableStretches <= scan.unknownTags,
          "more stretches of bytes that are no record than counted, or than steps through them");
    std::int64_t stretchBytes = 0;
    for (const UnreadableStretch& u : scan.unreadableStretchList) {
        check(u.from < u.end && u.end - u.from <= kUnknownTagStep * scan.unknownTags,
              "a stretch of bytes that are no record that is empty or longer than its steps");
        stretchBytes += u.end - u.from;
    }
    check(stretchBytes <= kUnknownTagStep * scan.unknownTags,
          "stretches of bytes that are no record longer than the steps through them");
    const int stops = (scan.endRecord ? 1 : 0) + (scan.damage ? 1 : 0) + (scan.unusedBytes > 0);
    check(stops <= 1, "the walk stopped for two reasons");
    check(isDamaged(scan) == (scan.damage.has_value() || scan.unknownTags > 0 ||
                              scan.cutRecords > 0 || scan.outliers > 0),
          "damage not told as it was found");
    check(scan.outlierList.size() <= static_cast<std::size_t>(scan.outliers),
          "more outliers listed than counted");
    for (const Gap& g : scan.gaps) {
        check(isAfter(g.to, g.from), "a gap that does not go forward");
    }

    // Alone, the recording starts at time zero; joined after itself, every
    // segment starts no earlier than the end of the one before.
    const std::vector<RecordingClock> alone = planClocks({scan});
    check(alone.size() == 1 && alone[0].size() == scan.segments.size(),
          "one clock per recording and segment");
    if (!alone[0].empty() && (scan.pictures.count > 0 || scan.audio.count > 0)) {
        check(timeOf(alone[0][0], firstTimestamp(scan)) == 0,
              "the first recording does not start at 0");
    }
    const std::vector<RecordingClock> joined = planClocks({scan, scan});
    check(joined.size() == 2, "one clock per recording");
    fuzz::checkJoinedSegmentsInOrder(scan, joined, check);

    WriterWalk walk{image, scan, alone[0]};
    walk.grouper.codec = scan.codec;
    walkRecords<WalkMode::Salvage>(image, walk);
    if (finishPictures(walk.grouper)) walk.picture(walk.grouper.completed);
    check(walk.pictures == scan.pictures.count,
          "the writer's walk groups another number of pictures than the scan counted");
    if (walk.pictures > 0) {
        check(walk.firstPicture == scan.pictures.first && walk.lastPicture == scan.pictures.last,
              "the writer's walk has other first or last pictures than the scan");
    }
    check(walk.cutRecords == scan.cutRecords, "the walks cut other records");
    check(walk.stopped || walk.expected >= image.bytesRead,
          "the walk stopped before the end of the data without saying why");
    check(static_cast<std::int64_t>(walk.audioRecords.size()) == scan.audio.count,
          "the walks see other audio records");
    std::int64_t samples = 0;
    for (const AudioRecord& r : walk.audioRecords) samples += r.samples;
    check(samples == scan.audioSamples, "audio samples miscounted");
    checkAudioTiming(walk.audioRecords, scan, alone);
    checkLengthBound(walk, scan, alone[0]);
    return 0;
}
