/*
 * Turns a recording's records into a scan result, then lays the scans of several recordings on one
 * timeline in milliseconds. The source is walked twice: first to settle the codec, then to send
 * each timestamp through its stream's outlier rule, which may hold a record back, so file offsets
 * and record counts travel with the stamp. Spans, gaps and steps back are recorded only as
 * decisions come out, and finish() has to drain the rules after the walk before segments can be
 * cut. planClocks() then gives each segment a clock, and the picture and audio walks read stored
 * times through those clocks.
 */
#include "timeline/timeline.h"

#include <algorithm>
#include <cstring>
#include <deque>

namespace {

// Caps the lists of outliers and cut records as well as that of unknown tags. The totals beside
// them go on counting, so a badly damaged file costs little memory and is still reported in full
// number.
constexpr std::size_t kUnknownTagOffsetsKept = 100;

// `last` is the timestamp noted most recently, not the greatest one: a small step back moves it
// back too. `count` has to be tested before it grows, because zero is what marks `first` as unset.
void note(Span& span, std::int32_t timestamp)
{
    if (span.count == 0) span.first = timestamp;
    span.last = timestamp;
    ++span.count;
}

struct CodecDetection {
    VideoCodec codec = VideoCodec::Unknown;
    bool satisfied() const { return codec != VideoCodec::Unknown; }
    void video(std::int32_t, ByteView payload)
    {
        // The first parameter set that names a codec decides; later ones are not looked at, even
        // if they would name another.
        if (codec == VideoCodec::Unknown) codec = codecOfParameterSet(nalUnitOf(payload));
    }
    void audio(std::int32_t, ByteView) {}
    void endRecord(std::int64_t) {}
    void unknownTag(std::int64_t) {}
    void damagedRecord(const DamagedRecord&) {}
    void cutRecord(const CutRecord&) {}
    void unusedTail(std::int64_t) {}
};

// A stream's decided times as they come out of the outlier rule: steps back
// found, gaps listed, the recording's span and last step kept.
struct DecidedStream {
    bool video = false;
    std::vector<ClockStep> steps{};
    bool started = false;
    std::int32_t last = 0;
    // Before step() raises it, this is the index of the record being decided, which is how
    // outliers and steps name their record.
    std::int64_t count = 0;
};

struct Scan {
    RecordingScan& out;
    PictureGrouper grouper{};
    // The first set of each kind is kept and later ones of that kind are passed over, even when
    // their bytes differ.
    bool seenParameterSet[3] = {};       // by kind: video, sequence, picture
    std::int64_t dataEnd = 0;            // the size of the data
    // The video and audio handlers are given no offset, so the scan works it out by adding up
    // record sizes. Each of them has to advance it for its record, used or not, or the later
    // offsets would be wrong.
    std::int64_t at = kFileHeaderBytes;  // where the next record starts
    // These run with the walk, ahead of the decided counts while a rule holds records. They travel
    // with a stamp as the number of the other stream's records before it.
    std::int64_t audioWalked = 0, picturesStarted = 0;
    std::int64_t audioBeforePicture = 0;  // audio records before the current picture's start
    OutlierFilter videoRule{true}, audioRule{false};
    std::vector<StampDecision> decided{};
    DecidedStream videoDecided{true}, audioDecided{false};
    // First in, first out: the rule's stamps carry no sample count, so this works only while the
    // rule gives exactly one decision for each record, in the order they were added.
    std::deque<std::int32_t> heldSamples{};  // of the audio records the rule holds
    std::vector<std::int32_t> audioTimes{};  // every audio record's decided time
    std::vector<std::int32_t> audioSamplesEach{};

    // Has to run before step() for the same record, since the index it stores is the stream's
    // count before that record is added.
    void outlier(bool video, const StampDecision& d)
    {
        if (d.placement == Placement::Own) return;
        if (out.outlierList.size() < kUnknownTagOffsetsKept) {
            out.outlierList.push_back({video, d.record.offset, d.record.timestamp, d.time,
                                       d.placement, (video ? videoDecided : audioDecided).count});
        }
        ++out.outliers;
    }

    void step(DecidedStream& stream, const StampDecision& d)
    {
        // Measured from the step's far side, as the clock measures times: a
        // record 2^31 ms from the last is behind it.
        if (stream.started && wrappingDifference(d.time, stream.last) < -kStepBackMs) {
            // `count` is still the index of the record that steps back, so a clock change made
            // from this step starts at that record and not after it.
            stream.steps.push_back(
                {stream.count, d.record.offset, stream.last, d.time, d.record.otherBefore});
        }
        stream.started = true;
        stream.last = d.time;
        ++stream.count;
    }

    void decidedPicture(const StampDecision& d)
    {
        outlier(true, d);
        step(videoDecided, d);
        out.pictureTimes.push_back(d.time);
        if (out.pictures.count > 0) {
            const std::int32_t gap = wrappingDifference(d.time, out.pictures.last);
            if (gap > kReportedGapMs)
                out.gaps.push_back({true, out.pictures.last, d.time, d.record.offset});
            // Only steps forward count, so a repeated or slightly earlier time leaves the last
            // usable picture length in place.
            if (gap > 0) out.lastPictureMs = gap;
        }
        note(out.pictures, d.time);
    }

    void decidedAudio(const StampDecision& d)
    {
        outlier(false, d);
        step(audioDecided, d);
        const std::int32_t samples = heldSamples.front();
        heldSamples.pop_front();
        if (out.audio.count > 0) {
            // Added as unsigned numbers so that a sum past the largest 32-bit timestamp wraps
            // round instead of overflowing. A gap in audio is measured from the end of the last
            // record: with one at 1000 lasting 40 ms, the next is expected at 1040, and a record
            // there leaves a gap of 0.
            const auto end = static_cast<std::int32_t>(static_cast<std::uint32_t>(out.audio.last) +
                                                       static_cast<std::uint32_t>(out.lastAudioMs));
            if (wrappingDifference(d.time, end) > kReportedGapMs)
                out.gaps.push_back({false, end, d.time, d.record.offset});
        }
        note(out.audio, d.time);
        // Set after the gap test, which needs the previous record's length. The division drops a
        // part of a millisecond.
        out.lastAudioMs = samples / kAudioSamplesPerMs;
        audioTimes.push_back(d.time);
        audioSamplesEach.push_back(samples);
    }

    // What the rules have decided so far, in each stream's order.
    void takeDecisions(bool video)
    {
        for (const StampDecision& d : decided) {
            if (video) {
                decidedPicture(d);
            } else {
                decidedAudio(d);
            }
        }
        decided.clear();
    }

    void picture(const Picture& p, std::int64_t audioBefore)
    {
        addStamp(videoRule, {p.timestamp, 0, p.offset, audioBefore}, decided);
        takeDecisions(true);
        if (p.key) {
            if (out.keyPictures == 0) {
                // The bytes are copied into the scan, which then owns them. The time stored with
                // them is the recorded timestamp, not the one the outlier rule decides on.
                for (const ByteView& nal : p.nalUnits)
                    out.firstKeyPicture.emplace_back(nal.data, nal.data + nal.length);
                out.firstKeyPictureTime = p.timestamp;
                // The scan keeps no other picture's bytes.
                grouper.keepBytes = false;
            }
            ++out.keyPictures;
        }
    }

    void keepParameterSet(ByteView nal)
    {
        // Sets of a codec other than the detected one are dropped, and so is everything while the
        // codec is unknown. The index below relies on this test letting only parameter sets
        // through.
        if (out.codec == VideoCodec::Unknown || codecOfParameterSet(nal) != out.codec) return;
        int kind = 0;
        if (out.codec == VideoCodec::H265) {
            // H.265 numbers its video, sequence and picture parameter sets 32, 33 and 34, in the
            // six bits above the lowest. A first byte of 0x42 gives 33, so kind 1.
            kind = static_cast<int>((nal.data[0] >> 1) & 0x3Fu) - 32;
        } else {
            // H.264 has no video parameter set, so kind 0 stays unused: a first byte of 0x67 gives
            // type 7, kind 1, and 0x68 gives type 8, kind 2.
            kind = (nal.data[0] & 0x1Fu) == 7 ? 1 : 2;
        }
        if (seenParameterSet[kind]) return;
        seenParameterSet[kind] = true;
        out.parameterSets.emplace_back(nal.data, nal.data + nal.length);
    }

    void video(std::int32_t timestamp, ByteView payload)
    {
        const std::int64_t offset = at;
        // Advanced before the return for an empty NAL unit, which still takes up its bytes in the
        // file.
        at += kRecordHeaderBytes + std::int64_t{payload.length};
        out.digest.add(true, timestamp, payload.length);
        const ByteView nal = nalUnitOf(payload);
        if (nal.length == 0) return;
        keepParameterSet(nal);
        // Taken before a new picture overwrites it. If picture A starts after 3 audio records and
        // B after 5, the record that starts B also completes A, and A has to be handed on with 3.
        const std::int64_t audioBeforeCompleted = audioBeforePicture;
        const bool completed = addNalUnit(grouper, timestamp, nal, offset);
        // Equal offsets tell a picture begun by this record from one that the record merely
        // continues.
        if (grouper.hasSlice && grouper.current.offset == offset) {
            // A picture starts here, and is made once the next one starts.
            audioBeforePicture = audioWalked;
            ++picturesStarted;
        }
        if (completed) picture(grouper.completed, audioBeforeCompleted);
    }

    void audio(std::int32_t timestamp, ByteView payload)
    {
        const std::int64_t offset = at;
        at += kRecordHeaderBytes + std::int64_t{payload.length};
        out.digest.add(false, timestamp, payload.length);
        const std::int32_t samples = audioSamplesOf(payload).length;
        out.audioSamples += samples;
        // Queued before the rule sees the record, because the rule may decide it at once and
        // decidedAudio() then takes its length from the queue.
        heldSamples.push_back(samples);
        addStamp(audioRule, {timestamp, samples / kAudioSamplesPerMs, offset, picturesStarted},
                 decided);
        takeDecisions(false);
        ++audioWalked;
    }

    void endRecord(std::int64_t offset) { out.endRecord = offset; }

    void unknownTag(std::int64_t offset)
    {
        if (out.unknownTagOffsets.size() < kUnknownTagOffsetsKept) {
            out.unknownTagOffsets.push_back(offset);
        }
        ++out.unknownTags;
        // Puts the running offset right again from the walk's own, as no record size was added for
        // these bytes.
        at = offset + kUnknownTagStep;
    }

    void damagedRecord(const DamagedRecord& d) { out.damage = d; }

    void cutRecord(const CutRecord& c)
    {
        if (out.cutRecordList.size() < kUnknownTagOffsetsKept) out.cutRecordList.push_back(c);
        ++out.cutRecords;
    }

    void unusedTail(std::int64_t offset) { out.unusedBytes = dataEnd - offset; }

    // After the walk: the last picture, the records the rules still hold,
    // and the segments the clock changes make.
    void finish()
    {
        // A picture is completed only by the start of the next, so the last one is still in the
        // grouper. It has to enter the video rule before that rule is drained.
        if (finishPictures(grouper)) picture(grouper.completed, audioBeforePicture);
        finishStamps(videoRule, decided);
        takeDecisions(true);
        finishStamps(audioRule, decided);
        takeDecisions(false);
        // The rules decide each stream a little behind the walk: the gaps in
        // the order their records come in the file.
        std::stable_sort(out.gaps.begin(), out.gaps.end(),
                         [](const Gap& a, const Gap& b) { return a.offset < b.offset; });
        std::stable_sort(out.outlierList.begin(), out.outlierList.end(),
                         [](const TimestampOutlier& a, const TimestampOutlier& b) {
                             return a.offset < b.offset;
                         });
        const ClockChanges changes = decideClockChanges(videoDecided.steps, audioDecided.steps,
                                                        out.pictureTimes, audioTimes);
        // Each record's segment: the clock changes before it. A segment
        // that neither stream has a record in is no segment.
        const std::vector<std::uint32_t> pictureSegments =
            segmentsOf(changes.video, out.pictureTimes.size());
        const std::vector<std::uint32_t> audioSegments =
            segmentsOf(changes.audio, audioTimes.size());
        // One clock change makes two segments, hence one more than the changes. Audio segments
        // index the same table, so both lists of changes have to describe the same segments.
        std::vector<std::uint32_t> kept(changes.video.size() + 1, 0);
        for (std::uint32_t k : pictureSegments) kept[k] = 1;
        for (std::uint32_t k : audioSegments) kept[k] = 1;
        std::uint32_t count = 0;
        // Turns the marks into new segment numbers, each being the count of used segments before
        // it. Marks 1, 0, 1 become 0, 1, 1 with a count of 2: old segment 2 is now 1, and no
        // record refers to the empty one.
        for (std::uint32_t& k : kept) {
            const std::uint32_t used = k;
            k = count;
            count += used;
        }
        out.segments.resize(count);
        for (std::size_t i = 0; i < out.pictureTimes.size(); ++i) {
            const std::uint32_t k = kept[pictureSegments[i]];
            // Entry n is the first picture of segment n + 1 or later. If picture 10 is the first
            // after segment 0 and lies in segment 2, both entries are 10, which lets a reader step
            // over segment 1, where there is only audio.
            while (out.videoSegmentStarts.size() < k) {
                out.videoSegmentStarts.push_back(static_cast<std::int64_t>(i));
            }
            Segment& s = out.segments[k];
            const std::int32_t t = out.pictureTimes[i];
            // Starting afresh in each segment keeps the jump between two clocks from passing as a
            // picture's length.
            if (s.pictures.count > 0) {
                const std::int32_t gap = wrappingDifference(t, s.pictures.last);
                if (gap > 0) s.lastPictureMs = gap;
            }
            note(s.pictures, t);
        }
        for (std::size_t i = 0; i < audioTimes.size(); ++i) {
            const std::uint32_t k = kept[audioSegments[i]];
            Segment& s = out.segments[k];
            note(s.audio, audioTimes[i]);
            s.lastAudioMs = audioSamplesEach[i] / kAudioSamplesPerMs;
            // A record without samples still counts in its segment's span, but gives the audio
            // walks nothing to place.
            if (audioSamplesEach[i] > 0)
                out.audioRecords.push_back({audioTimes[i], audioSamplesEach[i], k});
        }
    }

    // The segment of each of `count` records, from the records where the
    // clock changes.
    static std::vector<std::uint32_t> segmentsOf(const std::vector<std::int64_t>& starts,
                                                 std::size_t count)
    {
        std::vector<std::uint32_t> segments(count);
        std::uint32_t segment = 0;
        for (std::size_t i = 0; i < count; ++i) {
            // A loop, not a single test, since several changes can fall on one record when the
            // other stream alone has records between them. Starts 3, 3, 5 put records 0 to 2 in
            // segment 0, 3 and 4 in segment 2, and 5 in segment 3. The starts have to be in rising
            // order.
            while (segment < starts.size() && starts[segment] <= static_cast<std::int64_t>(i)) {
                ++segment;
            }
            segments[i] = segment;
        }
        return segments;
    }
};

// The end of a segment's last picture or audio record, whichever is later.
std::int64_t endOf(const Segment& segment, const Clock& clock)
{
    std::int64_t end = 0;
    if (segment.pictures.count > 0)
        end = timeOf(clock, segment.pictures.last) + segment.lastPictureMs;
    if (segment.audio.count > 0)
        end = std::max(end, timeOf(clock, segment.audio.last) + segment.lastAudioMs);
    return end;
}

}  // namespace

ByteView audioSamplesOf(ByteView payload)
{
    // A payload with nothing after the prefix gives an empty view, so the subtraction below can't
    // go under zero. The scan takes the view's length as the number of samples, one byte each.
    if (payload.length <= kAudioPrefixBytes) return {payload.data, 0};
    return {payload.data + kAudioPrefixBytes, payload.length - kAudioPrefixBytes};
}

namespace {

template <RecordSource Source>
VideoCodec detectCodecIn(Source& source)
{
    CodecDetection detection;
    walkRecordsIn<WalkMode::Salvage>(source, detection);
    return detection.codec;
}

// The source has to allow a second walk from the start, and the header has to hold at least the
// four bytes of the tag.
template <RecordSource Source>
RecordingScan scanRecordingIn(Source& source, const InputImage& header)
{
    RecordingScan scan;
    std::memcpy(scan.fileTag, header.data, 4);
    scan.duration = durationField(header);
    scan.codec = detectCodecIn(source);
    Scan handlers{scan};
    handlers.dataEnd = source.size();
    // The codec has to be set before the second walk: the grouper works by it, and parameter sets
    // that come while it is unknown are dropped.
    handlers.grouper.codec = scan.codec;
    walkRecordsIn<WalkMode::Salvage>(source, handlers);
    handlers.finish();
    return scan;
}

}  // namespace

VideoCodec detectCodec(const InputImage& image)
{
    ImageSource source{image};
    return detectCodecIn(source);
}

VideoCodec detectCodec(ReadWindow& window)
{
    WindowSource source{window};
    return detectCodecIn(source);
}

RecordingScan scanRecording(const InputImage& image)
{
    ImageSource source{image};
    return scanRecordingIn(source, image);
}

RecordingScan scanRecording(ReadWindow& window, const InputImage& header)
{
    WindowSource source{window};
    return scanRecordingIn(source, header);
}

// A segment with neither stream would give the audio span's unset value; finish() makes no such
// segment.
std::int32_t firstTimestamp(const Segment& segment)
{
    if (segment.pictures.count == 0) return segment.audio.first;
    if (segment.audio.count == 0) return segment.pictures.first;
    return isAfter(segment.pictures.first, segment.audio.first) ? segment.audio.first
                                                                : segment.pictures.first;
}

std::int32_t lastTimestamp(const Segment& segment)
{
    if (segment.pictures.count == 0) return segment.audio.last;
    if (segment.audio.count == 0) return segment.pictures.last;
    return isAfter(segment.audio.last, segment.pictures.last) ? segment.audio.last
                                                              : segment.pictures.last;
}

// 0 stands for a recording without segments, but may also be a real timestamp.
std::int32_t firstTimestamp(const RecordingScan& scan)
{
    return scan.segments.empty() ? 0 : firstTimestamp(scan.segments.front());
}

std::int32_t lastTimestamp(const RecordingScan& scan)
{
    return scan.segments.empty() ? 0 : lastTimestamp(scan.segments.back());
}

std::vector<RecordingClock> planClocks(const ScanRefs& scans)
{
    std::vector<RecordingClock> clocks;
    // Carried over from one recording to the next, and past a recording without segments, which
    // gets an empty clock. It points into the scans, which have to outlive the loop.
    const Segment* before = nullptr;  // the segment before, and its clock
    Clock previous;
    for (const RecordingScan& scan : scans) {
        RecordingClock clock;
        for (std::size_t i = 0; i < scan.segments.size(); ++i) {
            const Segment& segment = scan.segments[i];
            Clock c{firstTimestamp(segment), 0};
            if (before != nullptr) {
                const std::int32_t last = lastTimestamp(*before);
                // A recording that starts later than the one before it ended keeps its distance.
                // With a first recording from 1000 to 5000, one starting at 7000 gets base 5000
                // and shift 4000, so its first record lands at 6000, 2000 ms after the last.
                if (i == 0 && isAfter(c.base, last)) {
                    c = Clock{last, timeOf(previous, last)};
                } else {
                    // Otherwise the segment follows directly on the end of the one before,
                    // whatever its timestamps say. Later segments of the same recording always
                    // come here, because their clock was found to have changed.
                    c.shift = endOf(*before, previous);
                }
            }
            clock.push_back(c);
            before = &segment;
            previous = c;
        }
        clocks.push_back(std::move(clock));
    }
    return clocks;
}

std::optional<std::int64_t> nextPictureTime(PictureTimeWalk& walk, const RecordingScan& scan,
                                            const RecordingClock& clock)
{
    if (walk.index >= scan.pictureTimes.size() || clock.empty()) return std::nullopt;
    const std::vector<std::int64_t>& starts = scan.videoSegmentStarts;
    // The walk only moves forward, so each call goes on from the segment of the last one; equal
    // starts are stepped over together.
    while (walk.segment < starts.size() &&
           starts[walk.segment] <= static_cast<std::int64_t>(walk.index)) {
        ++walk.segment;
    }
    const Clock& c = clock[std::min(walk.segment, clock.size() - 1)];
    return timeOf(c, scan.pictureTimes[walk.index++]);
}

namespace {

AudioRecordTime audioRecordTime(const ScannedAudio& a, const RecordingClock& clock)
{
    const Clock& c = clock[std::min<std::size_t>(a.segment, clock.size() - 1)];
    // A record stamped slightly before its clock's base would come out below zero: with base 1000
    // and shift 0, a stamp of 980 gives -20, which is raised to 0.
    return {std::max<std::int64_t>(timeOf(c, a.timestamp), 0), a.samples};
}

}  // namespace

std::vector<AudioRecordTime> audioRecordTimes(const ScanRefs& scans,
                                              const std::vector<RecordingClock>& clocks)
{
    std::vector<AudioRecordTime> times;
    AudioRecordWalk walk{scans, &clocks};
    while (const std::optional<AudioRecordTime> t = audioRecordAhead(walk, 0)) {
        times.push_back(*t);
        skipAudioRecord(walk);
    }
    return times;
}

// Looks ahead without moving the walk, across the ends of recordings. With the walk at index 8 of
// 10 records, 2 are left, so `ahead` of 3 becomes 1 and finds record 1 of the next recording that
// has any.
std::optional<AudioRecordTime> audioRecordAhead(const AudioRecordWalk& walk, std::size_t ahead)
{
    std::size_t index = walk.index;
    for (std::size_t r = walk.recording; r < walk.scans.size() && r < walk.clocks->size(); ++r) {
        const std::vector<ScannedAudio>& records = walk.scans[r].get().audioRecords;
        const RecordingClock& clock = (*walk.clocks)[r];
        // A recording without a clock has no records of either stream.
        if (!clock.empty() && index < records.size()) {
            // Comparing with what is left, after `index` is known to be below the size, keeps the
            // unsigned subtraction from wrapping.
            if (ahead < records.size() - index)
                return audioRecordTime(records[index + ahead], clock);
            ahead -= records.size() - index;
        }
        index = 0;
    }
    return std::nullopt;
}

bool placeNextAudioRecord(AudioRecordWalk& walk, AudioPlacer& placer, AudioPlacement& placement,
                          AudioRefusal& refusal)
{
    const std::optional<AudioRecordTime> record = audioRecordAhead(walk, 0);
    if (!record) return false;
    // Looked up before the walk moves on, since a record's placement can depend on the one after
    // it, which may be in the next recording. The placer gets a null pointer at the last record.
    const std::optional<AudioRecordTime> after = audioRecordAhead(walk, 1);
    refusal = placeAudioRecord(placer, *record, after ? &*after : nullptr, placement);
    skipAudioRecord(walk);
    // True means that a record was taken, even if the placer refused it, so the caller has to look
    // at `refusal` too. At the end of the audio neither output is written.
    return true;
}

// Passes over the same recordings as audioRecordAhead(), so the record skipped is the one it gives
// for 0. The index may be left at a recording's end; the next call then moves on, and past the
// last record nothing is counted.
void skipAudioRecord(AudioRecordWalk& walk)
{
    for (; walk.recording < walk.scans.size() && walk.recording < walk.clocks->size();
         ++walk.recording, walk.index = 0) {
        const std::vector<ScannedAudio>& records = walk.scans[walk.recording].get().audioRecords;
        if (!(*walk.clocks)[walk.recording].empty() && walk.index < records.size()) {
            ++walk.index;
            return;
        }
    }
}
