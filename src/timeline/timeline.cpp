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

std::int32_t distance(std::int32_t to, std::int32_t from)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(to) -
                                     static_cast<std::uint32_t>(from));
}

struct CodecDetection {
    VideoCodec codec = VideoCodec::Unknown;
    void video(std::int32_t, ByteView payload)
    {
        if (codec == VideoCodec::Unknown) codec = codecOfParameterSet(nalUnitOf(payload));
    }
    void audio(std::int32_t, ByteView) {}
    void endRecord(std::int32_t) {}
    void unknownTag(std::int32_t) {}
    void damagedRecord(const DamagedRecord&) {}
};

struct Scan {
    RecordingScan& out;
    PictureGrouper grouper;
    bool seenParameterSet[3] = {};  // by kind: video, sequence, picture

    void picture(const Picture& p)
    {
        if (out.pictures.count > 0) {
            const std::int32_t step = distance(p.timestamp, out.pictures.last);
            if (step > kReportedGapMs) out.gaps.push_back({true, out.pictures.last, p.timestamp});
            if (step > 0) out.lastPictureMs = step;
        }
        note(out.pictures, p.timestamp);
        if (p.key) {
            if (out.keyPictures == 0) out.firstKeyPicture = p;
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
        out.parameterSets.push_back(nal);
    }

    void video(std::int32_t timestamp, ByteView payload)
    {
        const ByteView nal = nalUnitOf(payload);
        if (nal.length == 0) return;
        keepParameterSet(nal);
        if (addNalUnit(grouper, timestamp, nal)) picture(grouper.completed);
    }

    void audio(std::int32_t timestamp, ByteView payload)
    {
        const std::int32_t samples = audioSamplesOf(payload).length;
        if (out.audio.count > 0) {
            const auto end = static_cast<std::int32_t>(static_cast<std::uint32_t>(out.audio.last) +
                                                       static_cast<std::uint32_t>(out.lastAudioMs));
            if (distance(timestamp, end) > kReportedGapMs)
                out.gaps.push_back({false, end, timestamp});
        }
        note(out.audio, timestamp);
        out.audioSamples += samples;
        out.lastAudioMs = samples / kAudioSamplesPerMs;
    }

    void endRecord(std::int32_t offset) { out.endRecord = offset; }

    void unknownTag(std::int32_t offset)
    {
        if (out.unknownTagOffsets.size() < kUnknownTagOffsetsKept) {
            out.unknownTagOffsets.push_back(offset);
        }
        ++out.unknownTags;
    }

    void damagedRecord(const DamagedRecord& d) { out.damage = d; }
};

// The end of a recording's last picture or audio record, whichever is later.
std::int64_t endOf(const RecordingScan& scan, const Clock& clock)
{
    std::int64_t end = 0;
    if (scan.pictures.count > 0) end = timeOf(clock, scan.pictures.last) + scan.lastPictureMs;
    if (scan.audio.count > 0)
        end = std::max(end, timeOf(clock, scan.audio.last) + scan.lastAudioMs);
    return end;
}

}  // namespace

ByteView audioSamplesOf(ByteView payload)
{
    if (payload.length <= kAudioPrefixBytes) return {payload.data, 0};
    return {payload.data + kAudioPrefixBytes, payload.length - kAudioPrefixBytes};
}

VideoCodec detectCodec(const InputImage& image)
{
    CodecDetection detection;
    walkRecords(image, detection);
    return detection.codec;
}

RecordingScan scanRecording(const InputImage& image)
{
    RecordingScan scan;
    std::memcpy(scan.fileTag, image.data, 4);
    scan.duration = durationField(image);
    scan.codec = detectCodec(image);
    Scan handlers{scan, {}, {}};
    handlers.grouper.codec = scan.codec;
    walkRecords(image, handlers);
    if (finishPictures(handlers.grouper)) handlers.picture(handlers.grouper.completed);
    return scan;
}

std::int32_t firstTimestamp(const RecordingScan& scan)
{
    if (scan.pictures.count == 0) return scan.audio.first;
    if (scan.audio.count == 0) return scan.pictures.first;
    return isAfter(scan.pictures.first, scan.audio.first) ? scan.audio.first : scan.pictures.first;
}

std::int32_t lastTimestamp(const RecordingScan& scan)
{
    if (scan.pictures.count == 0) return scan.audio.last;
    if (scan.audio.count == 0) return scan.pictures.last;
    return isAfter(scan.audio.last, scan.pictures.last) ? scan.audio.last : scan.pictures.last;
}

std::vector<Clock> planClocks(const std::vector<RecordingScan>& scans)
{
    std::vector<Clock> clocks;
    for (std::size_t i = 0; i < scans.size(); ++i) {
        const RecordingScan& scan = scans[i];
        Clock clock{firstTimestamp(scan), 0};
        if (i > 0) {
            const RecordingScan& before = scans[i - 1];
            const Clock& previous = clocks.back();
            const std::int32_t last = lastTimestamp(before);
            if (isAfter(clock.base, last)) {
                clock = Clock{last, timeOf(previous, last)};
            } else {
                clock.shift = endOf(before, previous);
            }
        }
        clocks.push_back(clock);
    }
    return clocks;
}
