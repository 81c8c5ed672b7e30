// Which timestamps the rules believe: outliers among a stream's records and
// where they go, and which steps back are clock changes of the recording.

#include "timing/timestamp_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// ------------------------------------------------------------ outliers

// A record the rule placed elsewhere: its index in the stream, the time it
// takes, and how.
struct Moved {
    std::size_t index;
    std::int32_t time;
    Placement placement;
};

struct OutlierCase {
    const char* name;
    bool video;
    std::function<std::vector<std::int32_t>()> timestamps;
    std::vector<Moved> moved;   // every other record keeps its own timestamp
    std::int32_t audioMs = 40;  // each audio record's length
};

void PrintTo(const OutlierCase& c, std::ostream* os)
{
    *os << c.name;
}

// `t` moved by `ms`, as the camera's 32-bit clock moves: across its wrap.
std::int32_t wrapped(std::int32_t t, std::int64_t ms)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(t) +
                                     static_cast<std::uint32_t>(ms));
}

// Records every 40 ms from `start` (pictures, or audio records of 40 ms).
std::vector<std::int32_t> steady(std::size_t count, std::int32_t start = 10000)
{
    std::vector<std::int32_t> t;
    for (std::size_t i = 0; i < count; ++i)
        t.push_back(wrapped(start, 40 * static_cast<std::int64_t>(i)));
    return t;
}

// `steady(count)` with records [from, to) moved by `ms`.
std::function<std::vector<std::int32_t>()> moved(std::size_t count, std::size_t from,
                                                 std::size_t to, std::int32_t ms)
{
    return [=] {
        std::vector<std::int32_t> t = steady(count);
        for (std::size_t i = from; i < to; ++i) t[i] = wrapped(t[i], ms);
        return t;
    };
}

std::string text(const std::vector<StampDecision>& decisions)
{
    std::string out;
    for (std::size_t i = 0; i < decisions.size(); ++i) {
        const StampDecision& d = decisions[i];
        if (d.placement == Placement::Own && d.time == d.record.timestamp) continue;
        out += std::to_string(i) + ": " + std::to_string(d.time) + " (" +
               std::to_string(static_cast<int>(d.placement)) + "); ";
    }
    return out;
}

class Outliers : public testing::TestWithParam<OutlierCase> {};

TEST_P(Outliers, TakeTheirTimeFromTheirNeighboursAndNothingElseMoves)
{
    const OutlierCase& c = GetParam();
    const std::vector<std::int32_t> timestamps = c.timestamps();
    OutlierFilter filter{c.video};
    std::vector<StampDecision> decisions;
    for (std::size_t i = 0; i < timestamps.size(); ++i) {
        addStamp(
            filter,
            {timestamps[i], c.video ? 0 : c.audioMs, static_cast<std::int64_t>(100 + 16 * i), 0},
            decisions);
        // Decided in order, and never more than a held run behind.
        ASSERT_LE(i + 1 - decisions.size(), kLongestHeldRun + 1) << i;
    }
    finishStamps(filter, decisions);
    ASSERT_EQ(decisions.size(), timestamps.size());

    std::string expected;
    for (const Moved& m : c.moved) {
        expected += std::to_string(m.index) + ": " + std::to_string(m.time) + " (" +
                    std::to_string(static_cast<int>(m.placement)) + "); ";
    }
    EXPECT_EQ(text(decisions), expected);
    for (std::size_t i = 0; i < decisions.size(); ++i) {
        EXPECT_EQ(decisions[i].record.timestamp, timestamps[i]) << "decided out of order at " << i;
    }
}

constexpr std::int32_t kBit20 = 1 << 20;  // a flipped bit: 1048.6 s
constexpr std::int32_t kBit16 = 1 << 16;  // 65.5 s

INSTANTIATE_TEST_SUITE_P(
    TimestampRules, Outliers,
    testing::Values(
        OutlierCase{"clean_audio", false, [] { return steady(200); }, {}},
        OutlierCase{
            "clean_across_the_wrap", true, [] { return steady(200, INT32_MAX - 4000); }, {}},
        // One record, far off and back: after the one before (audio), or
        // halfway between its neighbours (pictures).
        OutlierCase{"audio_bit_flipped",
                    false,
                    moved(200, 100, 101, kBit20),
                    {{100, 14000, Placement::Between}}},
        OutlierCase{
            "audio_early", false, moved(200, 100, 101, -1500), {{100, 14000, Placement::Between}}},
        OutlierCase{"picture_bit_flipped",
                    true,
                    moved(200, 100, 101, kBit16),
                    {{100, 14000, Placement::Between}}},
        OutlierCase{
            "picture_early", true, moved(200, 100, 101, -1500), {{100, 14000, Placement::Between}}},
        // A run of three: audio follows on after the one before; pictures
        // share out the span between their neighbours.
        OutlierCase{"three_audio_records",
                    false,
                    moved(200, 100, 103, 30000),
                    {{100, 14000, Placement::Between},
                     {101, 14040, Placement::Between},
                     {102, 14080, Placement::Between}}},
        OutlierCase{"three_pictures",
                    true,
                    moved(200, 100, 103, -5000),
                    {{100, 14000, Placement::Between},
                     {101, 14040, Placement::Between},
                     {102, 14080, Placement::Between}}},
        // Two records off, each by its own amount.
        OutlierCase{"two_different_records",
                    false,
                    [] {
                        std::vector<std::int32_t> times = steady(200);
                        times[100] += kBit20;
                        times[101] -= 4096;
                        return times;
                    },
                    {{100, 14000, Placement::Between}, {101, 14040, Placement::Between}}},
        // The first and last records, with a long stretch behind or before them.
        OutlierCase{
            "first_audio_record", false, moved(200, 0, 1, kBit20), {{0, 10000, Placement::Before}}},
        OutlierCase{
            "last_picture", true, moved(200, 199, 200, kBit16), {{199, 17960, Placement::After}}},
        // Staying away longer than a run can: the clock really moved.
        OutlierCase{"clock_steps_back_and_stays", true, moved(200, 100, 200, -3000), {}},
        OutlierCase{"gap_forward_and_on", false, moved(200, 100, 200, 5000), {}},
        OutlierCase{"a_second_and_more_away", true, moved(200, 100, 127, -3000), {}},
        OutlierCase{"five_audio_records_over_a_second",
                    false,
                    [] {
                        // 250 ms records: five of them are more than a
                        // second of sound and more than a few records.
                        std::vector<std::int32_t> times;
                        for (int i = 0; i < 60; ++i) {
                            times.push_back(10000 + 250 * i + (i >= 20 && i < 25 ? 9000 : 0));
                        }
                        return times;
                    },
                    {},
                    250},
        // Too few records to tell which to believe: all keep their times.
        OutlierCase{"three_records_with_a_gap",
                    true,
                    [] {
                        return std::vector<std::int32_t>{0, 1000, 2001};
                    },
                    {}},
        OutlierCase{"two_records_far_apart",
                    false,
                    [] {
                        return std::vector<std::int32_t>{0, 5000};
                    },
                    {}}),
    [](const testing::TestParamInfo<OutlierCase>& param) { return param.param.name; });

// Audio records' lengths count: one of a second's length followed by a gap
// of nearly a second is no outlier; the run allowance is the held records'
// sound.
TEST(Outliers, AudioLengthsAreTheirOwn)
{
    OutlierFilter filter{false};
    std::vector<StampDecision> decisions;
    std::int32_t t = 0;
    for (int i = 0; i < 50; ++i) {
        const std::int32_t length = i == 20 ? 1500 : 40;
        addStamp(filter, {t, length, 16 * i, 0}, decisions);
        t += length + (i == 20 ? 900 : 0);
    }
    finishStamps(filter, decisions);
    ASSERT_EQ(decisions.size(), 50u);
    for (const StampDecision& d : decisions) EXPECT_EQ(d.placement, Placement::Own);
}

// -------------------------------------------------------- clock changes

struct Stream {
    std::vector<std::int32_t> times;
    std::vector<ClockStep> steps;
    std::vector<std::int32_t> places;  // each record's place among the other's
};

// A stream of records every 40 ms from 10000, stepping back by `back` ms
// at record `at` (none where `at` is beyond it), each record lying `lag`
// records of the other stream behind its place in the file.
Stream stream(std::size_t count, std::size_t at, std::int32_t back, std::int64_t lag = 0)
{
    Stream s;
    for (std::size_t i = 0; i < count; ++i) {
        s.times.push_back(10000 + 40 * static_cast<std::int32_t>(i) - (i >= at ? back : 0));
        s.places.push_back(static_cast<std::int32_t>(
            std::max<std::int64_t>(static_cast<std::int64_t>(i) - lag, 0)));
        if (i == at && i > 0) {
            const auto index = static_cast<std::int64_t>(i);
            s.steps.push_back({index, 1000 * index, s.times[i - 1], s.times[i], index - lag});
        }
    }
    return s;
}

// Two streams on one grid of 40 ms slots, in file order slot by slot (the
// video first): `count` records from slot `from`, every 40 ms from
// 10000 + 40 * `from`, the records from `at` on `back` ms earlier (a step
// there, where `at` is past the first record); the other stream's
// `otherCount` records from slot `otherFrom`.
Stream slotted(bool video, std::int32_t count, std::int32_t from, std::int32_t at,
               std::int32_t back, std::int32_t otherFrom, std::int32_t otherCount)
{
    Stream s;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t slot = from + i;
        s.times.push_back(10000 + 40 * slot - (i >= at ? back : 0));
        s.places.push_back(std::clamp(slot - otherFrom + (video ? 0 : 1), 0, otherCount));
        if (i == at && i > 0) {
            const std::int32_t before = s.times[s.times.size() - 2];
            s.steps.push_back({i, 1000 * std::int64_t{slot} + (video ? 0 : 500), before,
                               s.times.back(), s.places.back()});
        }
    }
    return s;
}

struct ChangeCase {
    const char* name;
    Stream video, audio;
    std::vector<std::int64_t> videoStarts, audioStarts;
};

void PrintTo(const ChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClockChangesOf : public testing::TestWithParam<ChangeCase> {};

TEST_P(ClockChangesOf, ComeFromBothStreamsOrFromOneAlone)
{
    const ChangeCase& c = GetParam();
    const ClockChanges changes = decideClockChanges(c.video.steps, c.audio.steps, c.video.times,
                                                    c.audio.times, c.video.places, c.audio.places);
    EXPECT_EQ(changes.video, c.videoStarts);
    EXPECT_EQ(changes.audio, c.audioStarts);
}

INSTANTIATE_TEST_SUITE_P(
    TimestampRules, ClockChangesOf,
    testing::Values(
        // Both streams step back three seconds, the audio a record later in
        // the file: one clock change, at each stream's own step.
        ChangeCase{"both_streams", stream(50, 20, 3000), stream(50, 21, 3000, 1), {20}, {21}},
        // Both leave the same time for different times: neither clock can
        // be followed on from, and each stream keeps its own timestamps.
        ChangeCase{"both_streams_by_different_amounts",
                   stream(50, 20, 3000),
                   stream(50, 20, 60000),
                   {},
                   {}},
        // The other stream's step was not seen (it stepped inside a gap of
        // its own), but its next record is on the new clock.
        ChangeCase{"other_already_on_the_new_clock",
                   stream(50, 20, 3000),
                   [] {
                       Stream s = stream(50, 20, 3000);
                       s.steps.clear();
                       return s;
                   }(),
                   {20},
                   {20}},
        // Two changes, each made by both streams.
        ChangeCase{"two_changes",
                   [] {
                       Stream s = stream(80, 20, 3000);
                       for (std::size_t i = 50; i < 80; ++i) s.times[i] -= 5000;
                       s.steps.push_back({50, 50000, s.times[49], s.times[50], 50});
                       return s;
                   }(),
                   [] {
                       Stream s = stream(80, 21, 3000, 1);
                       for (std::size_t i = 50; i < 80; ++i) s.times[i] -= 5000;
                       s.steps.push_back({50, 50500, s.times[49], s.times[50], 50});
                       return s;
                   }(),
                   {20, 50},
                   {21, 50}},
        // One stream steps while the other goes on: no clock change.
        ChangeCase{"video_alone", stream(50, 20, 3000), stream(50, 99, 0), {}, {}},
        ChangeCase{"audio_alone", stream(50, 99, 0), stream(50, 20, 3000), {}, {}},
        // No other stream to disagree: a clock change of the recording.
        ChangeCase{"video_without_audio", stream(50, 20, 3000), Stream{}, {20}, {0}},
        // The other stream ended before the step: its records are all before.
        ChangeCase{
            "audio_after_the_video_ended", stream(10, 99, 0), stream(50, 20, 3000, 10), {10}, {20}},
        // The video's clock is set back an hour 2 s in; the audio starts
        // 6 s later, on the new clock: the step is judged against the
        // video's time where the audio comes, and the audio, absent from
        // the step's window, starts late on the new clock.
        ChangeCase{"audio_starting_late_on_the_new_clock",
                   slotted(true, 300, 0, 50, 3'600'000, 200, 100),
                   slotted(false, 100, 200, 0, 3'600'000, 0, 300),
                   {50},
                   {0}},
        // Audio that starts a second after the video's step, still on the
        // old clock: the video stepped alone.
        ChangeCase{"audio_starting_after_the_step_on_the_old_clock",
                   slotted(true, 300, 0, 50, 3'600'000, 75, 200),
                   slotted(false, 200, 75, 999, 0, 0, 300),
                   {},
                   {}},
        // The audio comes 3 s after the video's step, the time that passed
        // in the video since: on the new clock, so one clock change.
        ChangeCase{"audio_gap_across_the_step",
                   slotted(true, 300, 0, 50, 3'600'000, 0, 300),
                   [] {
                       Stream s = slotted(false, 300, 0, 50, 3'600'000, 0, 300);
                       // Its records from the step to 3 s behind it are lost:
                       // it steps from its record at 1.96 s to the one at 5 s.
                       s.times.erase(s.times.begin() + 50, s.times.begin() + 125);
                       s.places.erase(s.places.begin() + 50, s.places.begin() + 125);
                       s.steps = {{50, 125500, s.times[49], s.times[50], s.places[50]}};
                       return s;
                   }(),
                   {50},
                   {50}}),
    [](const testing::TestParamInfo<ChangeCase>& param) { return param.param.name; });

}  // namespace
