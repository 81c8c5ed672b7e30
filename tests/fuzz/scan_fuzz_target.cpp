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
// - audio timing: the scan's audio gaps and lengths, recomputed from the
//   records the writer's walk met (checkAudioTiming holds these rules);
// - clocks: alone, the recording starts at 0; joined after itself, the
//   second copy starts no earlier than the end of the first.

#include "recording/recording.h"
#include "timeline/timeline.h"
#include "timeline/video_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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
    WriterWalk(const InputImage& i, const Clock& c) : image(i), clock(c) {}

    const InputImage& image;
    const Clock& clock;
    PictureGrouper grouper{};
    std::int64_t pictures = 0;
    std::int32_t firstPicture = 0, lastPicture = 0;
    std::int64_t lastPts = -1;
    std::vector<AudioRecord> audioRecords;
    std::int64_t cutRecords = 0;
    std::int64_t expected = kFileHeaderBytes;  // where the next thing must start
    bool stopped = false;                      // an end record, unused bytes or damage

    std::int64_t offsetOf(ByteView payload) const
    {
        return payload.data - image.data - kRecordHeaderBytes;
    }

    void picture(const Picture& p)
    {
        const std::int64_t pts = std::max(timeOf(clock, p.timestamp), lastPts + 1);
        check(pts > lastPts, "picture times do not rise");
        lastPts = pts;
        if (pictures == 0) firstPicture = p.timestamp;
        lastPicture = p.timestamp;
        ++pictures;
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

    void stopAt(std::int32_t offset, const char* what)
    {
        check(!stopped && offset == expected, what);
        stopped = true;
    }

    void endRecord(std::int32_t offset) { stopAt(offset, "the end record is not where expected"); }

    void unknownTag(std::int32_t offset)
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

    void unusedTail(std::int32_t offset)
    {
        stopAt(offset, "unused bytes are not where expected");
        for (std::int32_t i = offset; i < image.bytesRead; ++i) {
            check(image.data[i] == 0, "unused bytes that are not zero");
        }
    }
};

// The audio's timing as the scan reckons it, from the records the writer's
// walk met: each record lasts its samples (8 a ms); a gap is listed where
// the next record starts more than kReportedGapMs after the end of the one
// before; the last record's length is kept. Every rule of the audio's
// timing that the scan and the writer share is checked here.
void checkAudioTiming(const std::vector<AudioRecord>& records, const RecordingScan& scan)
{
    std::vector<Gap> gaps;
    for (std::size_t i = 1; i < records.size(); ++i) {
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
    check(gaps.size() == scanned.size(), "audio gaps miscounted");
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        check(gaps[i].from == scanned[i].from && gaps[i].to == scanned[i].to,
              "an audio gap in the wrong place");
    }
    if (records.empty()) return;
    check(scan.audio.first == records.front().timestamp &&
              scan.audio.last == records.back().timestamp,
          "the scan has other first or last audio records");
    check(scan.lastAudioMs == records.back().samples / kAudioSamplesPerMs,
          "the last audio record's length miscounted");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20)) return 0;

    // An exactly sized copy, so that any read past the data is caught.
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(bytes.get(), data, size);
    const InputImage image{bytes.get(), static_cast<std::int32_t>(size)};
    if (!fileTagAccepted(image)) return 0;

    const RecordingScan scan = scanRecording(image);
    check(scan.codec == detectCodec(image), "scan and detection disagree on the codec");
    check(scan.keyPictures <= scan.pictures.count, "more key pictures than pictures");
    check(scan.parameterSets.size() <= 3, "more than one parameter set of a kind");
    check(scan.cutRecordList.size() <= static_cast<std::size_t>(scan.cutRecords),
          "more cut records listed than counted");
    check(scan.unknownTagOffsets.size() <= static_cast<std::size_t>(scan.unknownTags),
          "more unknown tags listed than counted");
    const int stops = (scan.endRecord ? 1 : 0) + (scan.damage ? 1 : 0) + (scan.unusedBytes > 0);
    check(stops <= 1, "the walk stopped for two reasons");
    check(
        isDamaged(scan) == (scan.damage.has_value() || scan.unknownTags > 0 || scan.cutRecords > 0),
        "damage not told as it was found");
    for (const Gap& g : scan.gaps) {
        check(isAfter(g.to, g.from), "a gap that does not go forward");
    }

    const std::vector<Clock> alone = planClocks({scan});
    check(alone.size() == 1, "one clock per recording");
    if (scan.pictures.count > 0 || scan.audio.count > 0) {
        check(timeOf(alone[0], firstTimestamp(scan)) == 0,
              "the first recording does not start at 0");
    }
    const std::vector<Clock> joined = planClocks({scan, scan});
    check(joined.size() == 2, "one clock per recording");
    check(joined[0].base == alone[0].base && joined[0].shift == alone[0].shift,
          "joining changed the first recording's clock");
    check(timeOf(joined[1], firstTimestamp(scan)) >= timeOf(joined[0], lastTimestamp(scan)),
          "the joined recording starts before the end of the one before");

    WriterWalk walk{image, alone[0]};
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
    checkAudioTiming(walk.audioRecords, scan);
    return 0;
}
