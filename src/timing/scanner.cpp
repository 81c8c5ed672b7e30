/*
 * Turns a recording's records, fed in file order, into times, gaps, offsets and segments. NAL
 * units are gathered into pictures, and picture and audio stamps go through two outlier rules that
 * may hold a record back before deciding its time. What the rules release lands in one shared
 * list, drained into the matching stream after each call. The running position and counts give
 * each record its offset and its place among the other stream's records, so startScan comes before
 * the first record and finish after the last, when clock changes can be turned into segments.
 */
#include "timing/scanner.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

namespace {

// Caps the outlier, unknown tag, unreadable stretch and cut record lists alike, so a badly damaged
// recording cannot make them grow without end. Their counters go on past it.
constexpr std::size_t kUnknownTagOffsetsKept = 100;

void note(Span& span, std::int32_t timestamp)
{
    if (span.count == 0) span.first = timestamp;
    span.last = timestamp;
    ++span.count;
}

// The segment of each of `count` records, from the records where the
// clock changes.
std::vector<std::uint32_t> segmentsOf(const std::vector<std::int64_t>& starts, std::size_t count)
{
    // `starts` must ascend. Two changes at the same record skip a segment: starts {3, 3} with five
    // records gives 0, 0, 0, 2, 2, and finish() later closes such holes.
    std::vector<std::uint32_t> segments(count);
    std::uint32_t segment = 0;
    for (std::size_t i = 0; i < count; ++i) {
        while (segment < starts.size() && starts[segment] <= static_cast<std::int64_t>(i)) {
            ++segment;
        }
        segments[i] = segment;
    }
    return segments;
}

// A record's place among the other stream's records, as the scan keeps it:
// past 2^31 - 1 records (a recording of 32 GiB of headers), that many.
std::int32_t placeOf(const StampedRecord& r)
{
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(r.otherBefore, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

void RecordingScanner::outlier(bool video, const StampDecision& d)
{
    if (d.placement == Placement::Own) return;
    if (out.outlierList.size() < kUnknownTagOffsetsKept) {
        // The stream's count has not yet taken in this record, so it is the record's own
        // zero-based index. This holds only while outlier() is called before step().
        const std::int64_t index = (video ? videoDecided : audioDecided).count;
        out.outlierList.push_back({video, d.record.offset, d.record.timestamp, d.time, d.placement,
                                   index, video ? index + 1 : d.record.otherBefore});
    }
    ++out.outliers;
}

void RecordingScanner::step(DecidedStream& stream, const StampDecision& d)
{
    // Measured from the step's far side, as the clock measures times: a
    // record 2^31 ms from the last is behind it.
    if (stream.started && wrappingDifference(d.time, stream.last) < -kStepBackMs) {
        // Recorded before `last` and `count` move on, so the entry holds the index of the first
        // record after the step and the times on both sides of it.
        stream.steps.push_back(
            {stream.count, d.record.offset, stream.last, d.time, d.record.otherBefore});
    }
    stream.started = true;
    stream.last = d.time;
    ++stream.count;
}

void RecordingScanner::decidedPicture(const StampDecision& d)
{
    outlier(true, d);
    step(videoDecided, d);
    out.pictureTimes.push_back(d.time);
    picturePlaces.push_back(placeOf(d.record));
    if (out.pictures.count > 0) {
        const std::int32_t gap = wrappingDifference(d.time, out.pictures.last);
        if (gap > kReportedGapMs)
            out.gaps.push_back({true, out.pictures.last, d.time, d.record.offset});
        // A picture with the same time as the previous one, or an earlier time, leaves the last
        // useful duration in place.
        if (gap > 0) out.lastPictureMs = gap;
    }
    note(out.pictures, d.time);
}

void RecordingScanner::decidedAudio(const StampDecision& d)
{
    outlier(false, d);
    step(audioDecided, d);
    // audio() queues one length per stamp and the rule releases stamps in order, so the front
    // belongs to this decision. Each decision must pop exactly one, or every later record gets
    // another's length.
    const std::int32_t samples = heldSamples.front();
    heldSamples.pop_front();
    if (out.audio.count > 0) {
        // Added as unsigned so that a clock near its upper limit wraps rather than overflowing a
        // signed value: 2147483640 plus 20 ms becomes -2147483636, which wrappingDifference can
        // still compare.
        const auto end = static_cast<std::int32_t>(static_cast<std::uint32_t>(out.audio.last) +
                                                   static_cast<std::uint32_t>(out.lastAudioMs));
        if (wrappingDifference(d.time, end) > kReportedGapMs)
            out.gaps.push_back({false, end, d.time, d.record.offset});
    }
    note(out.audio, d.time);
    out.lastAudioMs = samples / kAudioSamplesPerMs;
    audioTimes.push_back(d.time);
    audioPlaces.push_back(placeOf(d.record));
    audioSamplesEach.push_back(samples);
}

// What the rules have decided so far, in each stream's order.
void RecordingScanner::takeDecisions(bool video)
{
    for (const StampDecision& d : decided) {
        if (video) {
            decidedPicture(d);
        } else {
            decidedAudio(d);
        }
    }
    // Both rules write to this list, so it is emptied before the other stream's turn; a leftover
    // would be taken again, perhaps as the wrong kind.
    decided.clear();
}

void RecordingScanner::picture(Picture& p, std::int64_t audioBefore)
{
    addStamp(videoRule, {p.timestamp, 0, p.offset, audioBefore}, decided, &audioRule);
    takeDecisions(true);
    if (keepOffsets) {
        if (p.key) {
            // Taken before this picture's offset is appended, so the current size is the index the
            // picture is about to get.
            out.keyPictureIndices.push_back(std::ssize(out.pictureOffsets));
            out.keyPictureStarts.push_back(completedFrom);
        }
        out.pictureOffsets.push_back(p.offset);
    }
    if (p.key) {
        // The first key picture's NAL units are copied here, ahead of the sink call below, because
        // the sink may take the picture's bytes.
        if (out.keyPictures == 0) {
            for (const ByteView& nal : p.nalUnits)
                out.firstKeyPicture.emplace_back(nal.data, nal.data + nal.length);
            out.firstKeyPictureTime = p.timestamp;
            // Without a writer to hand them to, the scan keeps no other
            // picture's bytes.
            grouper.keepBytes = sink.picture != nullptr;
        }
        ++out.keyPictures;
    }
    if (sink.picture != nullptr) sink.picture(sink.context, p);
}

void RecordingScanner::keepParameterSet(ByteView nal)
{
    if (out.codec == VideoCodec::Unknown || codecOfParameterSet(nal) != out.codec) return;
    int kind = 0;
    if (out.codec == VideoCodec::H265) {
        // The H.265 NAL type sits in bits 1 to 6, and types 32 to 34 become slots 0 to 2: a first
        // byte of 0x42 gives 33, so slot 1. The codec check above keeps other types from indexing
        // outside the array.
        kind = static_cast<int>((nal.data[0] >> 1) & 0x3Fu) - 32;
    } else {
        // H.264 has no video parameter set, so slot 0 stays unused: 0x67 is type 7 and takes slot
        // 1, 0x68 is type 8 and takes slot 2.
        kind = (nal.data[0] & 0x1Fu) == 7 ? 1 : 2;
    }
    // The first set of each kind wins; a later one is ignored even if its bytes differ.
    if (seenParameterSet[kind]) return;
    seenParameterSet[kind] = true;
    out.parameterSets.emplace_back(nal.data, nal.data + nal.length);
}

void RecordingScanner::video(std::int32_t timestamp, ByteView payload)
{
    const std::int64_t offset = at;
    // Moved on before the early return below, so a record without a NAL unit still counts towards
    // the offsets of those after it.
    at += kRecordHeaderBytes + std::int64_t{payload.length};
    out.digest.add(true, timestamp, payload.length);
    const ByteView nal = nalUnitOf(payload);
    if (nal.length == 0) return;
    keepParameterSet(nal);
    // Saved now because the same record that completes one picture can start the next, which
    // overwrites the member before picture() is called for the completed one.
    const std::int64_t audioBeforeCompleted = audioBeforePicture;
    if (pictureFrom < 0) pictureFrom = offset;
    const bool completed = addNalUnit(grouper, timestamp, nal, offset);
    if (completed) {
        // This record starts the next picture's records.
        completedFrom = pictureFrom;
        pictureFrom = offset;
    }
    // Further slices of the same picture arrive at later offsets and fail this test, so a picture
    // is counted once however many records it spans.
    if (grouper.hasSlice && grouper.current.offset == offset) {
        // A picture starts here, and is made once the next one starts.
        audioBeforePicture = audioWalked;
        if (picturesStarted == 0) firstPictureOffset = offset;
        ++picturesStarted;
    }
    if (completed) picture(grouper.completed, audioBeforeCompleted);
}

void RecordingScanner::audio(std::int32_t timestamp, ByteView payload)
{
    const std::int64_t offset = at;
    at += kRecordHeaderBytes + std::int64_t{payload.length};
    out.digest.add(false, timestamp, payload.length);
    const ByteView samplesView = audioSamplesOf(payload);
    const std::int32_t samples = samplesView.length;
    out.audioSamples += samples;
    if (audioWalked == 0) firstAudioOffset = offset;
    // Queued before addStamp, since the rule may decide this very record at once and
    // decidedAudio() then needs its length.
    heldSamples.push_back(samples);
    addStamp(audioRule, {timestamp, samples / kAudioSamplesPerMs, offset, picturesStarted}, decided,
             &videoRule);
    takeDecisions(false);
    // An empty record gets no offset and is not handed to the sink, yet it still receives a time
    // and uses up an index.
    if (keepOffsets && samples > 0) out.audioOffsets.push_back(offset);
    if (sink.audio != nullptr && samples > 0)
        sink.audio(sink.context, audioWalked, samplesView, offset);
    ++audioWalked;
}

void RecordingScanner::endRecord(std::int64_t offset)
{
    out.endRecord = offset;
}

void RecordingScanner::unknownTag(std::int64_t offset)
{
    if (out.unknownTagOffsets.size() < kUnknownTagOffsetsKept) {
        out.unknownTagOffsets.push_back(offset);
        out.unknownTagPictures.push_back(picturesStarted);
    }
    ++out.unknownTags;
    at = offset + kUnknownTagStep;
    // Steps that follow each other are one stretch: a record between them
    // would have taken at least its 16-byte header.
    if (offset != stretchEnd) {
        ++out.unreadableStretches;
        if (out.unreadableStretchList.size() < kUnknownTagOffsetsKept) {
            out.unreadableStretchList.push_back({offset, offset, picturesStarted});
        }
    }
    stretchEnd = offset + kUnknownTagStep;
    // The two are equal only while every stretch so far has been listed. Once the list is full,
    // its last entry is an older stretch and must not be lengthened by this one.
    if (static_cast<std::int64_t>(out.unreadableStretchList.size()) == out.unreadableStretches) {
        out.unreadableStretchList.back().end = stretchEnd;
    }
}

void RecordingScanner::damagedRecord(const DamagedRecord& d)
{
    out.damage = d;
    out.damagePictures = picturesStarted;
}

void RecordingScanner::cutRecord(const CutRecord& c)
{
    if (out.cutRecordList.size() < kUnknownTagOffsetsKept) {
        out.cutRecordList.push_back(c);
        out.cutRecordPictures.push_back(picturesStarted);
    }
    ++out.cutRecords;
}

void RecordingScanner::unusedTail(std::int64_t offset)
{
    // Only remembered here: the byte count waits for finish(), because a stream's size may be
    // unknown until then.
    unusedFrom = offset;
}

void RecordingScanner::finish()
{
    finished = true;
    if (unusedFrom >= 0) out.unusedBytes = dataEnd - unusedFrom;
    // The last step of a stretch that runs to the end takes what is left.
    for (UnreadableStretch& s : out.unreadableStretchList) s.end = std::min(s.end, dataEnd);
    // No later record closes the last picture, so it is completed by hand. This must come before
    // the rules are finished, as the picture still has to enter the video rule.
    completedFrom = pictureFrom;
    if (finishPictures(grouper)) picture(grouper.completed, audioBeforePicture);
    finishStamps(videoRule, decided, &audioRule);
    takeDecisions(true);
    finishStamps(audioRule, decided, &videoRule);
    takeDecisions(false);
    // The rules decide each stream a little behind the walk: the gaps in
    // the order their records come in the file.
    std::stable_sort(out.gaps.begin(), out.gaps.end(),
                     [](const Gap& a, const Gap& b) { return a.offset < b.offset; });
    std::stable_sort(
        out.outlierList.begin(), out.outlierList.end(),
        [](const TimestampOutlier& a, const TimestampOutlier& b) { return a.offset < b.offset; });
    changes = decideClockChanges(videoDecided.steps, audioDecided.steps, out.pictureTimes,
                                 audioTimes, picturePlaces, audioPlaces);
    // Each record's segment: the clock changes before it. A segment
    // that neither stream has a record in is no segment.
    const std::vector<std::uint32_t> pictureSegments =
        segmentsOf(changes.video, out.pictureTimes.size());
    const std::vector<std::uint32_t> audioSegments = segmentsOf(changes.audio, audioTimes.size());
    // Sized by the video changes but also indexed by audio segments, so both lists must have one
    // entry per clock change.
    std::vector<std::uint32_t> kept(changes.video.size() + 1, 0);
    for (std::uint32_t k : pictureSegments) kept[k] = 1;
    for (std::uint32_t k : audioSegments) kept[k] = 1;
    std::uint32_t count = 0;
    // Turns the used marks into new numbers without holes: {1, 0, 1} becomes {0, 1, 1} with a
    // count of 2, so old segment 2 is now 1. The unused middle entry is never looked up.
    for (std::uint32_t& k : kept) {
        const std::uint32_t used = k;
        k = count;
        count += used;
    }
    out.segments.resize(count);
    for (std::size_t i = 0; i < out.pictureTimes.size(); ++i) {
        const std::uint32_t k = kept[pictureSegments[i]];
        // Entry k - 1 is the first picture of segment k. A segment with audio only gets the start
        // of the next one that has pictures: pictures in segments 0, 0, 2 give {2, 2}.
        while (out.videoSegmentStarts.size() < k) {
            out.videoSegmentStarts.push_back(static_cast<std::int64_t>(i));
        }
        addSegmentPicture(out.segments[k], out.pictureTimes[i]);
    }
    for (std::size_t i = 0; i < audioTimes.size(); ++i) {
        const std::uint32_t k = kept[audioSegments[i]];
        addSegmentAudio(out.segments[k], audioTimes[i], audioSamplesEach[i]);
        if (audioSamplesEach[i] > 0)
            out.audioRecords.push_back({audioTimes[i], audioSamplesEach[i], k});
    }
}

void startScan(RecordingScanner& scanner, const InputImage& header, std::int64_t dataEnd,
               VideoCodec codec)
{
    RecordingScan& scan = scanner.out;
    // The header must hold at least the four tag bytes.
    std::memcpy(scan.fileTag, header.data, 4);
    scan.duration = durationField(header);
    scan.codec = codec;
    scanner.dataEnd = dataEnd;
    scanner.grouper.codec = codec;
}

std::int64_t decidedBefore(const RecordingScanner& scanner)
{
    // Starts from the walk's position and is pulled back by whatever is still undecided: at 9000,
    // with a picture gathered from 7000 and audio held from 6500, the answer is 6500.
    std::int64_t before = scanner.at;
    // A picture still being gathered is not yet in the rule.
    if (scanner.grouper.hasSlice) before = std::min(before, scanner.grouper.current.offset);
    // Looking at the front alone is enough because the rule holds its records in file order.
    if (!scanner.videoRule.held.empty())
        before = std::min(before, scanner.videoRule.held.front().offset);
    if (!scanner.audioRule.held.empty())
        before = std::min(before, scanner.audioRule.held.front().offset);
    return before;
}
