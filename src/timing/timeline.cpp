/*
 * Turns the records of a recording into segments with unbroken timestamps, and those timestamps
 * into times on the output's clock. A walk over the records finds the codec, and a second one
 * fills the scan. planClocks then chains the segments, each clock built from the segment before it
 * and that segment's clock, so recordings must be given in output order. The remaining functions
 * read scans and clocks together, by the same recording and segment numbers, to give times of
 * pictures and audio records one by one.
 */
#include "timing/timeline.h"

#include "timing/scanner.h"

#include <algorithm>
#include <cstring>

namespace {

// Keeps the first codec that a video record's parameter set yields; once it is known, later
// payloads are not examined. The other handlers are empty because the walk calls them on whatever
// handler set it is given.
struct CodecDetection {
    VideoCodec codec = VideoCodec::Unknown;
    bool satisfied() const { return codec != VideoCodec::Unknown; }
    void video(std::int32_t, ByteView payload)
    {
        if (codec == VideoCodec::Unknown) codec = codecOfParameterSet(nalUnitOf(payload));
    }
    void audio(std::int32_t, ByteView) {}
    void endRecord(std::int64_t) {}
    void unknownTag(std::int64_t) {}
    void damagedRecord(const DamagedRecord&) {}
    void cutRecord(const CutRecord&) {}
    void unusedTail(std::int64_t) {}
};

// The end of a segment's last picture or audio record, whichever is later.
std::int64_t endOf(const Segment& segment, const Clock& clock)
{
    // The later end wins because either stream may run on: a last picture at 960 lasting 40 ends
    // at 1000, a last audio record at 980 lasting 40 ends at 1020, so the next segment can start
    // at 1020.
    std::int64_t end = 0;
    if (segment.pictures.count > 0)
        end = timeOf(clock, segment.pictures.last) + segment.lastPictureMs;
    if (segment.audio.count > 0)
        end = std::max(end, timeOf(clock, segment.audio.last) + segment.lastAudioMs);
    return end;
}

}  // namespace

void addSegmentPicture(Segment& segment, std::int32_t time)
{
    Span& span = segment.pictures;
    if (span.count > 0) {
        const std::int32_t gap = wrappingDifference(time, span.last);
        // A repeated or backward time leaves the last positive distance in place, so the picture's
        // duration never becomes zero or negative. Times 0, 40, 30 keep 40, although `last`
        // becomes 30.
        if (gap > 0) segment.lastPictureMs = gap;
    }
    if (span.count == 0) span.first = time;
    span.last = time;
    ++span.count;
}

void addSegmentAudio(Segment& segment, std::int32_t time, std::int32_t samples)
{
    Span& span = segment.audio;
    if (span.count == 0) span.first = time;
    span.last = time;
    ++span.count;
    // Whole milliseconds only: 324 samples count as 40 ms.
    segment.lastAudioMs = samples / kAudioSamplesPerMs;
}

ByteView audioSamplesOf(ByteView payload)
{
    // A payload no longer than the prefix gives an empty view instead of a negative length.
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

template <RecordSource Source>
RecordingScan scanRecordingIn(Source& source, const InputImage& header, VideoCodec codec)
{
    RecordingScan scan;
    RecordingScanner scanner{scan};
    startScan(scanner, header, source.size(), codec);
    walkRecordsIn<WalkMode::Salvage>(source, scanner);
    // The size is taken again after the walk, since a stream's is known only at its end, and
    // finish() relies on it.
    scanner.dataEnd = source.size();
    scanner.finish();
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
    // The result of the search is ignored: if the window were still waiting for bytes, the codec
    // returned here would be Unknown.
    CodecSearch search;
    searchCodec(window, search);
    return search.codec;
}

bool searchCodec(ReadWindow& window, CodecSearch& search)
{
    // A stream keeps what this walk reads, for the walk after it; it looks
    // only as far as it can keep.
    window.pinned = kFileHeaderBytes;
    WindowSource source{window};
    // Starts from the codec and cursor of the previous call, so a resumed search does not begin
    // again at the first record.
    CodecDetection detection{search.codec};
    walkRecordsIn<WalkMode::Salvage>(source, detection, &search.cursor);
    search.codec = detection.codec;
    // More bytes are worth waiting for only while the codec is open and the walk has not ended.
    // True can therefore also come with an Unknown codec, when the records ran out; the pin is
    // released only then, not between resumed calls.
    if (window.waiting && !detection.satisfied() && !search.cursor.ended) return false;
    window.pinned = -1;
    window.outOfReach = false;
    return true;
}

RecordingScan scanRecording(const InputImage& image)
{
    ImageSource source{image};
    return scanRecordingIn(source, image, detectCodecIn(source));
}

RecordingScan scanRecording(ReadWindow& window, const InputImage& header)
{
    const VideoCodec codec = detectCodec(window);
    WindowSource source{window};
    return scanRecordingIn(source, header, codec);
}

std::optional<std::int64_t> timeAfterPictures(const RecordingScan& scan,
                                              const RecordingClock& clock, std::int64_t pictures)
{
    if (scan.pictureTimes.empty()) return std::nullopt;
    if (pictures <= 0) return 0;
    const auto last = static_cast<std::int64_t>(scan.pictureTimes.size()) - 1;
    // `pictures` is a count, so the last begun picture has index one less: with times 0, 40, 80, a
    // count of 2 reads 40, and a count of 9 is held to the last, 80.
    const std::int64_t i = std::min(pictures - 1, last);
    return timeInRecording(scan, clock, pictures, scan.pictureTimes[static_cast<std::size_t>(i)]);
}

std::optional<std::int64_t> timeInRecording(const RecordingScan& scan, const RecordingClock& clock,
                                            std::int64_t pictures, std::int32_t timestamp)
{
    if (scan.pictureTimes.empty() || scan.segments.empty() || clock.empty()) return std::nullopt;
    const auto last = static_cast<std::int64_t>(scan.pictureTimes.size()) - 1;
    const std::int64_t i = std::clamp<std::int64_t>(pictures - 1, 0, last);
    // Segment k + 1 begins at videoSegmentStarts[k].
    const auto segment = static_cast<std::size_t>(
        std::upper_bound(scan.videoSegmentStarts.begin(), scan.videoSegmentStarts.end(), i) -
        scan.videoSegmentStarts.begin());
    const Clock& on = clock[std::min(segment, clock.size() - 1)];
    const std::int64_t start = timeOf(clock.front(), firstTimestamp(scan.segments.front()));
    return std::max<std::int64_t>(0, timeOf(on, timestamp) - start);
}

std::int32_t firstTimestamp(const Segment& segment)
{
    if (segment.pictures.count == 0) return segment.audio.first;
    if (segment.audio.count == 0) return segment.pictures.first;
    // Compared by wrapping difference, not by value: a picture at 2147483640 comes 16 ms before
    // audio at -2147483640. The counts are checked first because an empty span's timestamps mean
    // nothing.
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

std::int32_t firstTimestamp(const RecordingScan& scan)
{
    return scan.segments.empty() ? 0 : firstTimestamp(scan.segments.front());
}

std::int32_t lastTimestamp(const RecordingScan& scan)
{
    return scan.segments.empty() ? 0 : lastTimestamp(scan.segments.back());
}

Clock clockFollowing(const Segment* before, const Clock& previous, std::int32_t first,
                     bool startsRecording)
{
    if (before == nullptr) return Clock{first, 0};
    const std::int32_t last = lastTimestamp(*before);
    // With the last timestamp 5000 at time 5000, a recording starting at 8000 gets base 5000 and
    // shift 5000, which keeps the 3000 ms pause; one starting at 200 is put at the previous end
    // instead. Rebasing on `last` keeps the line of the previous clock while 32-bit differences
    // are measured from a nearer timestamp.
    if (startsRecording && isAfter(first, last)) return Clock{last, timeOf(previous, last)};
    return Clock{first, endOf(*before, previous)};
}

std::vector<RecordingClock> planClocks(const ScanRefs& scans)
{
    std::vector<RecordingClock> clocks;
    // Both carry over from one recording to the next. A recording without segments gets an empty
    // clock and leaves them alone, so the one after it joins the last real segment.
    const Segment* before = nullptr;  // the segment before, and its clock
    Clock previous;
    for (const RecordingScan& scan : scans) {
        RecordingClock clock;
        for (std::size_t i = 0; i < scan.segments.size(); ++i) {
            const Segment& segment = scan.segments[i];
            const Clock c = clockFollowing(before, previous, firstTimestamp(segment), i == 0);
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
    // The segment moves on before the time is taken, so that a segment's first picture is already
    // timed on its own clock.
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
    // `clock` must not be empty, or size() - 1 would wrap around; audioRecordAhead checks this
    // before calling.
    const Clock& c = clock[std::min<std::size_t>(a.segment, clock.size() - 1)];
    return {std::max<std::int64_t>(timeOf(c, a.timestamp), 0), a.samples};
}

}  // namespace

std::int64_t longestPictureStep(const ScanRefs& scans, const std::vector<RecordingClock>& clocks)
{
    std::int64_t longest = 0, lastPts = -1;
    const RecordingScan* lastScan = nullptr;
    for (std::size_t i = 0; i < scans.size() && i < clocks.size(); ++i) {
        const RecordingScan& scan = scans[i];
        PictureTimeWalk walk;
        while (const std::optional<std::int64_t> time = nextPictureTime(walk, scan, clocks[i])) {
            // lastPts runs on across recordings, so the step over a join counts too. Times 0, 40,
            // 30, 120 become pts 0, 40, 41, 120, whose longest step is 79.
            const std::int64_t pts = picturePts(*time, lastPts);
            if (lastPts >= 0) longest = std::max(longest, pts - lastPts);
            lastPts = pts;
            lastScan = &scan;
        }
    }
    if (lastScan != nullptr) longest = std::max<std::int64_t>(longest, lastScan->lastPictureMs);
    return longest;
}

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

std::optional<AudioRecordTime> audioRecordAhead(const AudioRecordWalk& walk, std::size_t ahead)
{
    std::size_t index = walk.index;
    for (std::size_t r = walk.recording; r < walk.scans.size() && r < walk.clocks->size(); ++r) {
        const std::vector<ScannedAudio>& records = walk.scans[r].get().audioRecords;
        const RecordingClock& clock = (*walk.clocks)[r];
        // A recording without a clock has no records of either stream.
        if (!clock.empty() && index < records.size()) {
            // What is left of a recording is subtracted from `ahead` before moving on: at index 4
            // of 5 records, an `ahead` of 2 becomes 1 and gives the second record of the next
            // recording that has any.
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
    // Must be read before the walk moves on, as it is counted from the record being placed. The
    // walk advances even on a refusal and the result is still true, so callers have to look at
    // `refusal`.
    const std::optional<AudioRecordTime> after = audioRecordAhead(walk, 1);
    refusal = placeAudioRecord(placer, *record, after ? &*after : nullptr, placement);
    skipAudioRecord(walk);
    return true;
}

void skipAudioRecord(AudioRecordWalk& walk)
{
    for (; walk.recording < walk.scans.size() && walk.recording < walk.clocks->size();
         ++walk.recording, walk.index = 0) {
        const std::vector<ScannedAudio>& records = walk.scans[walk.recording].get().audioRecords;
        if (!(*walk.clocks)[walk.recording].empty() && walk.index < records.size()) {
            // The index may now equal the list's size; the next call, like audioRecordAhead, steps
            // over to the following recording. Past the last record nothing is counted.
            ++walk.index;
            return;
        }
    }
}
