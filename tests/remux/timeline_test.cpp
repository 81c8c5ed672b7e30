// What scanRecording finds in a recording (counts, times, key pictures,
// gaps, unknown tags, damage, the end record) and where planClocks puts
// recordings joined one after another.

#include "timing/timeline.h"
#include "remux/nal_bytes.h"
#include "support/recording_builder.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Each case names only the fields it is about; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace nal;

// ---------------------------------------------------------------- scan

// Everything a scan tells, in one comparable text per field group, so that
// a failing case names what differs.
struct Expected {
    std::string codec = "Unknown";
    Span pictures;
    std::int64_t keyPictures = 0;
    std::int32_t lastPictureMs = kDefaultPictureMs;
    Span audio;
    std::int64_t audioSamples = 0;
    std::int32_t lastAudioMs = 0;
    std::vector<Gap> gaps;
    std::vector<std::int64_t> unknownTagOffsets;
    std::optional<std::int32_t> endRecord;
    std::optional<DamagedRecord> damage;
};

std::string text(const Span& s)
{
    if (s.count == 0) return "none";
    return std::to_string(s.count) + " from " + std::to_string(s.first) + " to " +
           std::to_string(s.last);
}

std::string text(const std::vector<Gap>& gaps)
{
    std::string out;
    for (const Gap& g : gaps) {
        out += std::string(g.video ? "video " : "audio ") + std::to_string(g.from) + ".." +
               std::to_string(g.to) + "; ";
    }
    return out;
}

std::string text(const std::optional<DamagedRecord>& d)
{
    if (!d) return "none";
    return std::to_string(static_cast<int>(d->kind)) + " at " + std::to_string(d->offset) +
           " length " + std::to_string(d->length) + " following " + std::to_string(d->following);
}

std::string text(const std::optional<std::int32_t>& n)
{
    return n ? std::to_string(*n) : "none";
}

const char* codecName(VideoCodec c)
{
    return c == VideoCodec::H264 ? "H264" : c == VideoCodec::H265 ? "H265" : "Unknown";
}

struct ScanCase {
    const char* name;
    std::function<Bytes()> recording;
    Expected expected;
};

void PrintTo(const ScanCase& c, std::ostream* os)
{
    *os << c.name;
}

class ScanRecording : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanRecording, FindsWhatTheRecordingHolds)
{
    const ScanCase& c = GetParam();
    const Bytes bytes = c.recording();
    const RecordingScan scan = scanRecording(imageOf(bytes));
    const Expected& e = c.expected;
    EXPECT_EQ(codecName(scan.codec), e.codec);
    EXPECT_EQ(text(scan.pictures), text(e.pictures));
    EXPECT_EQ(scan.keyPictures, e.keyPictures);
    EXPECT_EQ(scan.lastPictureMs, e.lastPictureMs);
    EXPECT_EQ(text(scan.audio), text(e.audio));
    EXPECT_EQ(scan.audioSamples, e.audioSamples);
    EXPECT_EQ(scan.lastAudioMs, e.lastAudioMs);
    EXPECT_EQ(text(scan.gaps), text(e.gaps));
    EXPECT_EQ(scan.unknownTagOffsets, e.unknownTagOffsets);
    EXPECT_EQ(scan.unknownTags, static_cast<std::int64_t>(e.unknownTagOffsets.size()));
    EXPECT_EQ(text(scan.endRecord), text(e.endRecord));
    EXPECT_EQ(text(scan.damage), text(e.damage));
    EXPECT_EQ(isDamaged(scan), e.damage.has_value() || !e.unknownTagOffsets.empty());
}

// Record sizes, for offsets: 16 header bytes, then the payload.
constexpr std::int32_t kHeader = 16;
std::int32_t videoRecordBytes(const Bytes& nalUnit)
{
    return kHeader + 4 + static_cast<std::int32_t>(nalUnit.size());
}
std::int32_t audioRecordBytes(std::int32_t samples)
{
    return kHeader + 4 + samples;
}

Bytes threePicturesWithAudio()
{
    return RecordingBuilder("HXVS", 120)
        .audio(990, audioOf(320))
        .video(1000, payloadOf(kSps264))
        .video(1000, payloadOf(kPps264))
        .video(1000, payloadOf(kIdrFirst))
        .audio(1030, audioOf(320))
        .video(1040, payloadOf(kPFirst))
        .audio(1070, audioOf(320))
        .video(1080, payloadOf(kPFirst))
        .end()
        .bytes();
}

const std::int32_t kThreePicturesEnd = 16 + 3 * audioRecordBytes(320) + videoRecordBytes(kSps264) +
                                       videoRecordBytes(kPps264) + videoRecordBytes(kIdrFirst) +
                                       2 * videoRecordBytes(kPFirst);

INSTANTIATE_TEST_SUITE_P(
    Timeline, ScanRecording,
    testing::Values(
        ScanCase{"h264_pictures_and_audio",
                 threePicturesWithAudio,
                 {.codec = "H264",
                  .pictures = {3, 1000, 1080},
                  .keyPictures = 1,
                  .lastPictureMs = 40,
                  .audio = {3, 990, 1070},
                  .audioSamples = 960,
                  .lastAudioMs = 40,
                  .endRecord = kThreePicturesEnd}},
        ScanCase{"h265_key_pictures_counted",
                 [] {
                     return RecordingBuilder()
                         .video(0, payloadOf(kVps265))
                         .video(0, payloadOf(kSps265))
                         .video(0, payloadOf(kPps265))
                         .video(0, payloadOf(kIdrFirst265))
                         .video(0, payloadOf(kIdrNext265))
                         .video(40, payloadOf(kTrailFirst265))
                         .video(80, payloadOf(kIdrFirst265))
                         .video(120, payloadOf(kTrailFirst265))
                         .bytes();
                 },
                 {.codec = "H265", .pictures = {4, 0, 120}, .keyPictures = 2, .lastPictureMs = 40}},
        // The picture-to-picture step is the last positive one; a lone
        // picture lasts the default.
        ScanCase{"last_picture_step",
                 [] {
                     return RecordingBuilder()
                         .video(0, payloadOf(kPFirst))
                         .video(40, payloadOf(kPFirst))
                         .video(100, payloadOf(kPFirst))
                         .video(100, payloadOf(kPFirst))
                         .bytes();
                 },
                 {.codec = "Unknown", .pictures = {4, 0, 100}, .lastPictureMs = 60}},
        ScanCase{"lone_picture_lasts_the_default",
                 [] { return RecordingBuilder().video(7, payloadOf(kIdrFirst)).bytes(); },
                 {.pictures = {1, 7, 7}, .keyPictures = 1}},
        // Gaps between pictures: more than 1000 ms from one picture's time to the next.
        ScanCase{"video_gap_over_one_second",
                 [] {
                     return RecordingBuilder()
                         .video(0, payloadOf(kPFirst))
                         .video(1000, payloadOf(kPFirst))
                         .video(2001, payloadOf(kPFirst))
                         .bytes();
                 },
                 {.pictures = {3, 0, 2001},
                  .lastPictureMs = 1001,
                  .gaps = {{true, 1000, 2001}}}},
        // Audio gaps from the end of the record before: 320 samples last 40 ms,
        // so 1040 follows 0 by exactly one second (no gap) and 2081 follows
        // 1040 by 1001 ms.
        ScanCase{"audio_gap_from_the_end_of_the_record_before",
                 [] {
                     return RecordingBuilder()
                         .audio(0, audioOf(320))
                         .audio(1040, audioOf(320))
                         .audio(2081, audioOf(160))
                         .audio(3102, audioOf(320))
                         .bytes();
                 },
                 {.audio = {4, 0, 3102},
                  .audioSamples = 1120,
                  .lastAudioMs = 40,
                  .gaps = {{false, 1080, 2081}, {false, 2101, 3102}}}},
        // Gaps of both streams, listed as they are met.
        ScanCase{"gaps_of_both_streams_in_file_order",
                 [] {
                     return RecordingBuilder()
                         .video(0, payloadOf(kIdrFirst))
                         .audio(0, audioOf(320))
                         .audio(5000, audioOf(320))
                         .video(5000, payloadOf(kPFirst))
                         .bytes();
                 },
                 {.pictures = {2, 0, 5000},
                  .keyPictures = 1,
                  .lastPictureMs = 5000,
                  .audio = {2, 0, 5000},
                  .audioSamples = 640,
                  .lastAudioMs = 40,
                  .gaps = {{false, 40, 5000}, {true, 0, 5000}}}},
        // An audio record without samples counts as a record and lasts nothing.
        ScanCase{"audio_prefix_only",
                 [] {
                     return RecordingBuilder().audio(0, audioOf(320)).audio(40, Bytes{0, 1, 0xa0, 0}).bytes();
                 },
                 {.audio = {2, 0, 40}, .audioSamples = 320, .lastAudioMs = 0}},
        // Video payloads without a NAL unit behind the start code are no NAL unit.
        ScanCase{"short_video_payloads_ignored",
                 [] {
                     return RecordingBuilder()
                         .video(0, Bytes{0, 0, 0, 1})
                         .video(5, Bytes{0, 0})
                         .video(10, payloadOf(kIdrFirst))
                         .bytes();
                 },
                 {.pictures = {1, 10, 10}, .keyPictures = 1}},
        ScanCase{"unknown_tags_counted_and_walked_over",
                 [] {
                     return RecordingBuilder()
                         .video(0, payloadOf(kIdrFirst))
                         .raw(Bytes{'A', 'B', 'C', 'D', 0, 0, 0, 0})
                         .raw(bytesOf("WXYZ1234"))
                         .video(40, payloadOf(kPFirst))
                         .bytes();
                 },
                 {.pictures = {2, 0, 40},
                  .keyPictures = 1,
                  .lastPictureMs = 40,
                  .unknownTagOffsets = {16 + videoRecordBytes(kIdrFirst),
                                        16 + videoRecordBytes(kIdrFirst) + 8}}},
        ScanCase{"payload_past_the_end",
                 [] {
                     return RecordingBuilder()
                         .video(0, payloadOf(kIdrFirst))
                         .audio(0, audioOf(320))
                         .record("HXVF", 100, 40, payloadOf(kPFirst))
                         .bytes();
                 },
                 {.pictures = {1, 0, 0},
                  .keyPictures = 1,
                  .audio = {1, 0, 0},
                  .audioSamples = 320,
                  .lastAudioMs = 40,
                  .damage = DamagedRecord{Damage::PayloadPastEnd,
                                          16 + videoRecordBytes(kIdrFirst) + audioRecordBytes(320),
                                          100, 7}}},
        ScanCase{"negative_length",
                 [] {
                     return RecordingBuilder()
                         .video(0, payloadOf(kIdrFirst))
                         .record("HXAF", -4, 40, audioOf(8))
                         .bytes();
                 },
                 {.pictures = {1, 0, 0},
                  .keyPictures = 1,
                  .damage = DamagedRecord{Damage::NegativeLength,
                                          16 + videoRecordBytes(kIdrFirst), -4, 0}}},
        ScanCase{"record_header_cut_short",
                 [] {
                     return RecordingBuilder()
                         .video(0, payloadOf(kIdrFirst))
                         .raw(Bytes{'H', 'X', 'V', 'F', 4, 0, 0})
                         .bytes();
                 },
                 {.pictures = {1, 0, 0},
                  .keyPictures = 1,
                  .damage = DamagedRecord{Damage::IncompleteHeader,
                                          16 + videoRecordBytes(kIdrFirst), 0, 0}}},
        // Nothing after the end record counts.
        ScanCase{"end_record_offset_and_nothing_after_it",
                 [] {
                     return RecordingBuilder()
                         .video(0, payloadOf(kIdrFirst))
                         .end()
                         .video(40, payloadOf(kPFirst))
                         .audio(40, audioOf(320))
                         .bytes();
                 },
                 {.pictures = {1, 0, 0}, .keyPictures = 1, .endRecord = 16 + videoRecordBytes(kIdrFirst)}},
        // Times are 32-bit and wrap: a step over INT32_MAX is a small step.
        ScanCase{"steps_across_the_wrap",
                 [] {
                     return RecordingBuilder()
                         .video(INT32_MAX - 19, payloadOf(kPFirst))
                         .video(INT32_MIN + 20, payloadOf(kPFirst))
                         .audio(INT32_MAX - 39, audioOf(320))
                         .audio(INT32_MIN + 1100, audioOf(320))
                         .bytes();
                 },
                 {.pictures = {2, INT32_MAX - 19, INT32_MIN + 20},
                  .lastPictureMs = 40,
                  .audio = {2, INT32_MAX - 39, INT32_MIN + 1100},
                  .audioSamples = 640,
                  .lastAudioMs = 40,
                  .gaps = {{false, INT32_MIN, INT32_MIN + 1100}}}}),
    [](const testing::TestParamInfo<ScanCase>& param) { return param.param.name; });

TEST(Timeline, ScanKeepsTheFileTagDurationAndFirstParameterSetOfEachKind)
{
    const Bytes bytes = RecordingBuilder("HXVT", 4000)
                            .video(0, payloadOf(kSps264))
                            .video(0, payloadOf(kPps264))
                            .video(0, payloadOf(kIdrFirst))
                            .video(40, payloadOf(kPFirst))
                            .video(80, payloadOf(kSps264))
                            .video(80, payloadOf(kPps264))
                            .video(80, payloadOf(kIdrFirst))
                            .bytes();
    const RecordingScan scan = scanRecording(imageOf(bytes));
    EXPECT_STREQ(scan.fileTag, "HXVT");
    EXPECT_EQ(scan.duration, 4000);
    // Copies of the first SPS and the first PPS, in record order.
    EXPECT_EQ(scan.parameterSets, (std::vector<NalBytes>{kSps264, kPps264}));
    // The first key picture holds its parameter sets and its slice.
    EXPECT_EQ(scan.firstKeyPictureTime, 0);
    EXPECT_EQ(scan.firstKeyPicture, (std::vector<NalBytes>{kSps264, kPps264, kIdrFirst}));
    EXPECT_EQ(scan.keyPictures, 2);
}

TEST(Timeline, ScanKeepsTheFirstOfEachH265ParameterSetInRecordOrder)
{
    const Bytes bytes = RecordingBuilder()
                            .video(0, payloadOf(kSps265))
                            .video(0, payloadOf(kVps265))
                            .video(0, payloadOf(kSps265))
                            .video(0, payloadOf(kPps265))
                            .video(0, payloadOf(kIdrFirst265))
                            .bytes();
    const RecordingScan scan = scanRecording(imageOf(bytes));
    EXPECT_EQ(scan.parameterSets, (std::vector<NalBytes>{kSps265, kVps265, kPps265}));
}

// Without any parameter set there is nothing for the stream's extradata.
TEST(Timeline, ScanKeepsNoParameterSetsWhenThereAreNone)
{
    const Bytes bytes =
        RecordingBuilder().video(0, payloadOf(kIdrFirst)).video(40, payloadOf(kPFirst)).bytes();
    EXPECT_TRUE(scanRecording(imageOf(bytes)).parameterSets.empty());
}

// ---------------------------------------------------------------- clocks

struct Streams {
    std::optional<std::pair<std::int32_t, std::int32_t>> video, audio;  // first, last
    std::int32_t lastPictureMs = 40, lastAudioMs = 40;
};

RecordingScan scanOf(const Streams& s)
{
    RecordingScan scan;
    if (s.video) scan.pictures = {10, s.video->first, s.video->second};
    if (s.audio) scan.audio = {10, s.audio->first, s.audio->second};
    scan.lastPictureMs = s.lastPictureMs;
    scan.lastAudioMs = s.lastAudioMs;
    scan.segments.push_back({scan.pictures, scan.audio, s.lastPictureMs, s.lastAudioMs});
    return scan;
}

struct ClockCase {
    const char* name;
    std::vector<Streams> recordings;
    // For each recording: the output time of its first timestamp.
    std::vector<std::int64_t> startTimes;
};

void PrintTo(const ClockCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlanClocks : public testing::TestWithParam<ClockCase> {};

TEST_P(PlanClocks, PlacesEachRecordingOnTheOutputClock)
{
    const ClockCase& c = GetParam();
    std::vector<RecordingScan> scans;
    for (const Streams& s : c.recordings) scans.push_back(scanOf(s));
    const std::vector<RecordingClock> clocks = planClocks(ScanRefs(scans.begin(), scans.end()));
    ASSERT_EQ(clocks.size(), scans.size());
    std::vector<std::int64_t> starts;
    for (std::size_t i = 0; i < scans.size(); ++i) {
        ASSERT_EQ(clocks[i].size(), 1u);
        starts.push_back(timeOf(clocks[i][0], firstTimestamp(scans[i])));
    }
    EXPECT_EQ(starts, c.startTimes);
    // Within a recording, times keep the distances of its timestamps.
    for (std::size_t i = 0; i < scans.size(); ++i) {
        EXPECT_EQ(timeOf(clocks[i][0], lastTimestamp(scans[i])) - starts[i],
                  static_cast<std::int32_t>(static_cast<std::uint32_t>(lastTimestamp(scans[i])) -
                                            static_cast<std::uint32_t>(firstTimestamp(scans[i]))))
            << "recording " << i;
    }
}

using Range = std::pair<std::int32_t, std::int32_t>;

INSTANTIATE_TEST_SUITE_P(
    Timeline, PlanClocks,
    testing::Values(
        ClockCase{
            "first_starts_at_zero_video_first", {{Range{1000, 2000}, Range{1040, 2000}}}, {0}},
        ClockCase{"first_starts_at_zero_audio_first", {{Range{1000, 2000}, Range{960, 2000}}}, {0}},
        ClockCase{"audio_only", {{std::nullopt, Range{500, 900}}}, {0}},
        // The audio starts 40 ms before the video: the video's first picture is at 40.
        // (Checked through the pause rule below: the second recording starts
        // 3000 ms after the first one's last record, 2000.)
        ClockCase{"later_start_keeps_the_pause",
                  {{Range{1000, 2000}, Range{960, 1960}}, {Range{5000, 6000}, Range{5000, 6000}}},
                  {0, 1040 + 3000}},
        // A recording that starts at or before the previous one's last
        // timestamp (a camera clock that went back) follows its end: the last
        // picture's time plus its duration, or the last audio record's end if later.
        ClockCase{"earlier_start_follows_the_end_video_last",
                  {{Range{1000, 2000}, Range{1000, 1900}}, {Range{100, 500}, std::nullopt}},
                  {0, 1000 + 40}},
        ClockCase{
            "earlier_start_follows_the_end_audio_last",
            {{Range{1000, 2000}, Range{1000, 2000}, 40, 100}, {Range{100, 500}, std::nullopt}},
            {0, 1000 + 100}},
        ClockCase{"equal_start_follows_the_end",
                  {{Range{1000, 2000}, std::nullopt, 25}, {Range{2000, 2500}, std::nullopt}},
                  {0, 1025}},
        ClockCase{"three_recordings",
                  {{Range{1000, 2000}, std::nullopt},
                   {Range{0, 400}, std::nullopt},
                   {Range{1400, 1500}, std::nullopt}},
                  // second: 1040 (follows); third: 1000 ms after the second's last (400 at 1440).
                  {0, 1040, 2440}},
        // 32-bit timestamps wrap: INT32_MIN + 16 comes 32 ms after INT32_MAX - 15.
        ClockCase{"pause_across_the_wrap",
                  {{Range{INT32_MAX - 255, INT32_MAX - 15}, std::nullopt},
                   {Range{INT32_MIN + 16, INT32_MIN + 100}, std::nullopt}},
                  {0, 240 + 32}},
        ClockCase{"recording_across_the_wrap",
                  {{Range{INT32_MAX - 9, INT32_MIN + 30}, Range{INT32_MAX - 49, INT32_MIN}}},
                  {0}},
        // A start more than 2^31 ahead reads as behind: it follows the end.
        ClockCase{"start_2_31_ahead_reads_as_behind",
                  {{Range{-100, -10}, std::nullopt}, {Range{INT32_MAX, INT32_MAX}, std::nullopt}},
                  {0, 90 + 40}}),
    [](const testing::TestParamInfo<ClockCase>& param) { return param.param.name; });

TEST(Timeline, FirstRecordingClockIsItsEarliestTimestamp)
{
    // Audio before video, across the wrap: INT32_MAX comes just before INT32_MIN.
    const RecordingScan scan =
        scanOf({Range{INT32_MIN, INT32_MIN + 40}, Range{INT32_MAX, INT32_MIN + 40}});
    const std::vector<RecordingClock> clocks = planClocks({scan});
    ASSERT_EQ(clocks.size(), 1u);
    ASSERT_EQ(clocks[0].size(), 1u);
    EXPECT_EQ(clocks[0][0].base, INT32_MAX);
    EXPECT_EQ(clocks[0][0].shift, 0);
    EXPECT_EQ(timeOf(clocks[0][0], INT32_MIN), 1);
}

// ------------------------------------------------------- clock steps back

// A camera clock that steps back inside a recording: each stream starts a
// new segment at its own first timestamp behind the step, and the new
// segment follows the end of the one before, as a joined recording does, so
// that pictures keep their spacing and audio stays with its pictures.
struct StepCase {
    const char* name;
    std::int32_t step;         // how far the clock steps back, ms
    std::size_t segments;      // what the scan finds
    std::int64_t afterStepMs;  // the output time of the first picture behind the step
};

void PrintTo(const StepCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClockStepsBack : public testing::TestWithParam<StepCase> {};

TEST_P(ClockStepsBack, StartsASegmentThatFollowsTheOneBefore)
{
    const StepCase& c = GetParam();
    // Pictures every 40 ms and 320-sample audio records from 10000 to 10360;
    // then the clock steps back, the audio a record later than the video
    // (records of the two streams interleave in file order), and both go on.
    RecordingBuilder b("HXVS", 0);
    b.video(10000, payloadOf(kSps264)).video(10000, payloadOf(kPps264));
    std::vector<std::int32_t> pictureTimes, audioTimes;
    for (int i = 0; i < 10; ++i) pictureTimes.push_back(10000 + 40 * i);
    for (int i = 0; i < 10; ++i) pictureTimes.push_back(10400 - c.step + 40 * i);
    for (int i = 0; i < 11; ++i) audioTimes.push_back(10000 + 40 * i);  // one record late
    for (int i = 1; i < 10; ++i) audioTimes.push_back(10400 - c.step + 40 * i);
    for (std::size_t i = 0; i < pictureTimes.size(); ++i) {
        b.video(pictureTimes[i], payloadOf(i == 0 ? kIdrFirst : kPFirst));
        b.audio(audioTimes[i], audioOf(320));
    }
    const Bytes bytes = b.bytes();
    const RecordingScan scan = scanRecording(imageOf(bytes));
    ASSERT_EQ(scan.segments.size(), c.segments);
    const std::vector<RecordingClock> clocks = planClocks({scan});
    ASSERT_EQ(clocks.at(0).size(), c.segments);

    // The pictures' times, picture by picture, as the writer takes them.
    PictureTimeWalk video;
    std::vector<std::int64_t> times;
    while (const std::optional<std::int64_t> t = nextPictureTime(video, scan, clocks[0])) {
        times.push_back(*t);
    }
    ASSERT_EQ(times.size(), pictureTimes.size());
    EXPECT_EQ(times[10], c.afterStepMs);
    for (std::size_t i = 11; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 40) << i;

    if (c.segments == 1) return;
    // Audio record i was recorded with picture i (the one of the old clock
    // that comes after the step included): it stays within a record of it.
    const std::vector<AudioRecordTime> audio = audioRecordTimes({scan}, clocks);
    ASSERT_EQ(audio.size(), audioTimes.size());
    for (std::size_t i = 0; i < audio.size(); ++i) {
        EXPECT_LE(std::abs(audio[i].timeMs - times[i]), 40) << "audio record " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Timeline, ClockStepsBack,
                         testing::Values(
                             // Three seconds back: a new segment, right after the old one's end
                             // (its last picture, 10360, lasts 40 ms; its last audio record,
                             // 10400, lasts 40 ms too).
                             StepCase{"three_seconds", 3000, 2, 440},
                             // Under a second back is jitter: one segment, and the pictures
                             // behind the step keep their own (earlier) times.
                             StepCase{"half_a_second", 500, 1, 400 - 500}),
                         [](const testing::TestParamInfo<StepCase>& param) {
                             return param.param.name;
                         });

// The camera's own clock events, where the pictures and sounds land: a
// recording of 40 ms slots, each holding a picture and then an audio record
// of 320 samples (either may be missing), whose timestamps the case gives.
struct EventCase {
    const char* name;
    std::size_t slots;
    // A slot's picture and audio timestamps; nullopt for none.
    std::optional<std::int32_t> (*picture)(std::int32_t slot);
    std::optional<std::int32_t> (*audio)(std::int32_t slot);
    // Where the slot's picture lands on the output's clock.
    std::int64_t (*landsAt)(std::int32_t slot);
    std::int64_t outliers;  // what the scan takes for damage
};

void PrintTo(const EventCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClockEvents : public testing::TestWithParam<EventCase> {};

TEST_P(ClockEvents, LandWhereTheCameraPutThem)
{
    const EventCase& c = GetParam();
    RecordingBuilder b("HXVS", 0);
    std::vector<std::int32_t> pictureSlots, audioSlots;
    for (std::int32_t slot = 0; slot < static_cast<std::int32_t>(c.slots); ++slot) {
        if (const std::optional<std::int32_t> t = c.picture(slot)) {
            if (pictureSlots.empty()) b.video(*t, payloadOf(kSps264)).video(*t, payloadOf(kPps264));
            b.video(*t, payloadOf(pictureSlots.empty() ? kIdrFirst : kPFirst));
            pictureSlots.push_back(slot);
        }
        if (const std::optional<std::int32_t> t = c.audio(slot)) {
            b.audio(*t, audioOf(320));
            audioSlots.push_back(slot);
        }
    }
    const Bytes bytes = b.bytes();
    const RecordingScan scan = scanRecording(imageOf(bytes));
    EXPECT_EQ(scan.outliers, c.outliers);
    const std::vector<RecordingClock> clocks = planClocks({scan});
    PictureTimeWalk video;
    std::vector<std::int64_t> times, expected;
    while (const std::optional<std::int64_t> t = nextPictureTime(video, scan, clocks.at(0)))
        times.push_back(*t);
    for (const std::int32_t slot : pictureSlots) expected.push_back(c.landsAt(slot));
    EXPECT_EQ(times, expected);
    // Each sound lands with the picture of its slot, where it has one.
    const std::vector<AudioRecordTime> audio = audioRecordTimes({scan}, clocks);
    ASSERT_EQ(audio.size(), audioSlots.size());
    for (std::size_t i = 0; i < audio.size(); ++i) {
        if (!c.picture(audioSlots[i])) continue;
        EXPECT_EQ(audio[i].timeMs, c.landsAt(audioSlots[i])) << "audio record " << i;
    }
}

std::int32_t slotTime(std::int32_t slot)
{
    return 10000 + 40 * slot;
}

std::int64_t asRecorded(std::int32_t slot)
{
    return 40 * std::int64_t{slot};
}

INSTANTIATE_TEST_SUITE_P(
    Timeline, ClockEvents,
    testing::Values(
        // The clock is set back an hour 2 s in; the microphone starts 6 s
        // later, on the new clock: one clock change, the pictures spaced as
        // recorded and the sound with them.
        EventCase{"clock_set_back_audio_starting_late", 300,
                  [](std::int32_t slot) -> std::optional<std::int32_t> {
                      return slotTime(slot) - (slot >= 50 ? 3'600'000 : 0);
                  },
                  [](std::int32_t slot) -> std::optional<std::int32_t> {
                      if (slot < 200) return std::nullopt;
                      return slotTime(slot) - 3'600'000;
                  },
                  asRecorded, 0},
        // The camera pauses for a minute, both streams, 0.8 s before the
        // end: a pause, kept.
        EventCase{"pause_just_before_the_end", 120,
                  [](std::int32_t slot) -> std::optional<std::int32_t> {
                      return slotTime(slot) + (slot >= 100 ? 60'000 : 0);
                  },
                  [](std::int32_t slot) -> std::optional<std::int32_t> {
                      return slotTime(slot) + (slot >= 100 ? 60'000 : 0);
                  },
                  [](std::int32_t slot) { return asRecorded(slot) + (slot >= 100 ? 60'000 : 0); },
                  0},
        // ... and 0.8 s after the start.
        EventCase{"pause_just_after_the_start", 120,
                  [](std::int32_t slot) -> std::optional<std::int32_t> {
                      return slotTime(slot) + (slot >= 20 ? 60'000 : 0);
                  },
                  [](std::int32_t slot) -> std::optional<std::int32_t> {
                      return slotTime(slot) + (slot >= 20 ? 60'000 : 0);
                  },
                  [](std::int32_t slot) { return asRecorded(slot) + (slot >= 20 ? 60'000 : 0); },
                  0},
        // The pictures alone jump a minute ahead, 0.8 s before the end,
        // while the sound goes on: damage, the pictures placed after the
        // ones before them.
        EventCase{"pictures_alone_jump_just_before_the_end", 120,
                  [](std::int32_t slot) -> std::optional<std::int32_t> {
                      return slotTime(slot) + (slot >= 100 ? 60'000 : 0);
                  },
                  [](std::int32_t slot) -> std::optional<std::int32_t> { return slotTime(slot); },
                  asRecorded, 20}),
    [](const testing::TestParamInfo<EventCase>& param) { return param.param.name; });

// The writer places each audio record as it comes to it, looking one record
// ahead, across recordings: a recording without audio, or without a clock,
// is stepped over, and a record that runs past the next recording's first
// is cut there, as the whole list's placement cuts it.
TEST(AudioRecordWalk, LooksAheadAcrossRecordings)
{
    RecordingScan first, silent, last;
    first.audioRecords = {{0, 320, 0}, {40, 20000, 0}};  // the second runs 2.5 s
    silent.audioRecords = {{5, 320, 0}};                 // no clock: never walked
    last.audioRecords = {{100, 320, 0}, {140, 320, 0}};
    const std::vector<RecordingClock> clocks = {{Clock{0, 0}}, {}, {Clock{0, 1000}}};
    const ScanRefs scans = {first, silent, last};

    AudioRecordWalk walk{scans, &clocks};
    const auto timeAhead = [&](std::size_t ahead) {
        const std::optional<AudioRecordTime> t = audioRecordAhead(walk, ahead);
        return t ? t->timeMs : -1;
    };
    EXPECT_EQ(timeAhead(0), 0);
    EXPECT_EQ(timeAhead(2), 1100);
    EXPECT_EQ(timeAhead(4), -1);
    skipAudioRecord(walk);
    skipAudioRecord(walk);
    EXPECT_EQ(timeAhead(0), 1100);
    EXPECT_EQ(timeAhead(1), 1140);
    EXPECT_EQ(timeAhead(2), -1);

    const std::vector<AudioRecordTime> times = audioRecordTimes(scans, clocks);
    ASSERT_EQ(times.size(), 4u);
    const AudioTiming whole = planAudioTiming(times, AudioLimits{});
    ASSERT_EQ(whole.placements.size(), 4u);
    EXPECT_EQ(whole.placements[1].keep, 1100 * 8 - 320);  // cut at the next recording's record

    AudioRecordWalk writer{scans, &clocks};
    AudioPlacer placer{AudioLimits{}};
    AudioPlacement p;
    AudioRefusal refusal = AudioRefusal::None;
    for (const AudioPlacement& expected : whole.placements) {
        ASSERT_TRUE(placeNextAudioRecord(writer, placer, p, refusal));
        EXPECT_EQ(refusal, AudioRefusal::None);
        EXPECT_EQ(p.start, expected.start);
        EXPECT_EQ(p.keep, expected.keep);
        EXPECT_EQ(p.silence, expected.silence);
        EXPECT_EQ(p.jump, expected.jump);
    }
    EXPECT_FALSE(placeNextAudioRecord(writer, placer, p, refusal));
}

}  // namespace
