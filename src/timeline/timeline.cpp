#include "timeline/timeline.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kUnknownTagOffsetsKept = 100;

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
        if (codec == VideoCodec::Unknown) codec = codecOfParameterSet(nalUnitOf(payload));
    }
    void audio(std::int32_t, ByteView) {}
    void endRecord(std::int64_t) {}
    void unknownTag(std::int64_t) {}
    void damagedRecord(const DamagedRecord&) {}
    void cutRecord(const CutRecord&) {}
    void unusedTail(std::int64_t) {}
};

struct Scan {
    RecordingScan& out;
    PictureGrouper grouper;
    bool seenParameterSet[3] = {};  // by kind: video, sequence, picture
    SegmentTracker videoSegments, audioSegments;

    Segment& segment(std::uint32_t index)
    {
        if (out.segments.size() <= index) out.segments.resize(std::size_t{index} + 1);
        return out.segments[index];
    }

    void picture(const Picture& p)
    {
        Segment& s = segment(segmentOf(videoSegments, p.timestamp));
        if (s.pictures.count > 0) {
            const std::int32_t step = wrappingDifference(p.timestamp, s.pictures.last);
            if (step > 0) s.lastPictureMs = step;
        }
        note(s.pictures, p.timestamp);
        if (out.pictures.count > 0) {
            const std::int32_t step = wrappingDifference(p.timestamp, out.pictures.last);
            if (step > kReportedGapMs) out.gaps.push_back({true, out.pictures.last, p.timestamp});
            if (step > 0) out.lastPictureMs = step;
        }
        note(out.pictures, p.timestamp);
        if (p.key) {
            if (out.keyPictures == 0) {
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
        if (out.codec == VideoCodec::Unknown || codecOfParameterSet(nal) != out.codec) return;
        int kind = 0;
        if (out.codec == VideoCodec::H265) {
            kind = static_cast<int>((nal.data[0] >> 1) & 0x3Fu) - 32;
        } else {
            kind = (nal.data[0] & 0x1Fu) == 7 ? 1 : 2;
        }
        if (seenParameterSet[kind]) return;
        seenParameterSet[kind] = true;
        out.parameterSets.emplace_back(nal.data, nal.data + nal.length);
    }

    void video(std::int32_t timestamp, ByteView payload)
    {
        out.digest.add(true, timestamp, payload.length);
        const ByteView nal = nalUnitOf(payload);
        if (nal.length == 0) return;
        keepParameterSet(nal);
        if (addNalUnit(grouper, timestamp, nal)) picture(grouper.completed);
    }

    void audio(std::int32_t timestamp, ByteView payload)
    {
        out.digest.add(false, timestamp, payload.length);
        const std::int32_t samples = audioSamplesOf(payload).length;
        if (out.audio.count > 0) {
            const auto end = static_cast<std::int32_t>(static_cast<std::uint32_t>(out.audio.last) +
                                                       static_cast<std::uint32_t>(out.lastAudioMs));
            if (wrappingDifference(timestamp, end) > kReportedGapMs)
                out.gaps.push_back({false, end, timestamp});
        }
        note(out.audio, timestamp);
        out.audioSamples += samples;
        out.lastAudioMs = samples / kAudioSamplesPerMs;
        const std::uint32_t index = segmentOf(audioSegments, timestamp);
        Segment& s = segment(index);
        note(s.audio, timestamp);
        s.lastAudioMs = out.lastAudioMs;
        if (samples > 0) out.audioRecords.push_back({timestamp, samples, index});
    }

    void endRecord(std::int64_t offset) { out.endRecord = offset; }

    void unknownTag(std::int64_t offset)
    {
        if (out.unknownTagOffsets.size() < kUnknownTagOffsetsKept) {
            out.unknownTagOffsets.push_back(offset);
        }
        ++out.unknownTags;
    }

    void damagedRecord(const DamagedRecord& d) { out.damage = d; }

    void cutRecord(const CutRecord& c)
    {
        if (out.cutRecordList.size() < kUnknownTagOffsetsKept) out.cutRecordList.push_back(c);
        ++out.cutRecords;
    }

    void unusedTail(std::int64_t offset) { out.unusedBytes = dataEnd - offset; }

    std::int64_t dataEnd = 0;  // the size of the data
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
RecordingScan scanRecordingIn(Source& source, const InputImage& header)
{
    RecordingScan scan;
    std::memcpy(scan.fileTag, header.data, 4);
    scan.duration = durationField(header);
    scan.codec = detectCodecIn(source);
    Scan handlers{scan, {}, {}, {}, {}, source.size()};
    handlers.grouper.codec = scan.codec;
    walkRecordsIn<WalkMode::Salvage>(source, handlers);
    if (finishPictures(handlers.grouper)) handlers.picture(handlers.grouper.completed);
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
    const Segment* before = nullptr;  // the segment before, and its clock
    Clock previous;
    for (const RecordingScan& scan : scans) {
        RecordingClock clock;
        for (std::size_t i = 0; i < scan.segments.size(); ++i) {
            const Segment& segment = scan.segments[i];
            Clock c{firstTimestamp(segment), 0};
            if (before != nullptr) {
                const std::int32_t last = lastTimestamp(*before);
                if (i == 0 && isAfter(c.base, last)) {
                    c = Clock{last, timeOf(previous, last)};
                } else {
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

namespace {

AudioRecordTime audioRecordTime(const ScannedAudio& a, const RecordingClock& clock)
{
    const Clock& c = clock[std::min<std::size_t>(a.segment, clock.size() - 1)];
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

std::optional<AudioRecordTime> audioRecordAhead(const AudioRecordWalk& walk, std::size_t ahead)
{
    std::size_t index = walk.index;
    for (std::size_t r = walk.recording; r < walk.scans.size() && r < walk.clocks->size(); ++r) {
        const std::vector<ScannedAudio>& records = walk.scans[r].get().audioRecords;
        const RecordingClock& clock = (*walk.clocks)[r];
        // A recording without a clock has no records of either stream.
        if (!clock.empty() && index < records.size()) {
            if (ahead < records.size() - index) return audioRecordTime(records[index + ahead], clock);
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
            ++walk.index;
            return;
        }
    }
}
