// Where the audio records' samples go on the output's sample clock, and what
// a container's limits refuse: one table of records in, placements out.

#include "timing/audio_timing.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t kTenMinutes = kLongestFilledGapMs;

// A placement in one comparable line: "silence+start:keep", "jump>start:keep".
std::string text(const std::vector<AudioPlacement>& placements)
{
    std::string out;
    for (const AudioPlacement& p : placements) {
        if (p.jump) {
            out += "jump>";
        } else if (p.silence > 0) {
            out += std::to_string(p.silence) + "+";
        }
        out += std::to_string(p.start) + ":" + std::to_string(p.keep) + " ";
    }
    return out;
}

struct TimingCase {
    const char* name;
    std::vector<AudioRecordTime> records;
    AudioLimits limits;
    std::string placements;
    AudioRefusal refusal = AudioRefusal::None;
};

void PrintTo(const TimingCase& c, std::ostream* os)
{
    *os << c.name;
}

class AudioTimingTable : public testing::TestWithParam<TimingCase> {};

TEST_P(AudioTimingTable, PlacesEachRecord)
{
    const TimingCase& c = GetParam();
    const AudioTiming timing = planAudioTiming(c.records, c.limits);
    EXPECT_EQ(timing.refusal, c.refusal);
    EXPECT_EQ(text(timing.placements), c.placements);
}

const AudioLimits kMatroska{};
const AudioLimits kQuickTimeAlaw{false, std::nullopt};
const AudioLimits kMp4Aac{true, INT32_MAX - 2048};

INSTANTIATE_TEST_SUITE_P(
    Audio, AudioTimingTable,
    testing::Values(
        TimingCase{"none", {}, kMatroska, ""},
        // Records that follow each other exactly are placed as they come;
        // the audio starts at its first record's time.
        TimingCase{"continuous",
                   {{500, 320}, {540, 320}, {580, 160}},
                   kMatroska,
                   "4000:320 4320:320 4640:160 "},
        // A gap becomes silence of its length (here one second).
        TimingCase{"gap_is_silence", {{0, 320}, {1040, 320}}, kMatroska, "0:320 8000+8320:320 "},
        // A record that starts 20 ms before the previous one ended follows it.
        TimingCase{"small_overlap_follows", {{0, 320}, {20, 320}}, kMatroska, "0:320 320:320 "},
        // Records 39 ms apart holding 40 ms each: the lag grows by 1 ms a
        // record; the record that would run on past the next one's time by
        // more than a record is dropped, and the audio is nearly on time
        // again. It never lags by more than a record.
        TimingCase{"steady_overlap_drops_a_record",
                   [] {
                       std::vector<AudioRecordTime> r;
                       for (int i = 0; i < 43; ++i) r.push_back({39 * i, 320});
                       return r;
                   }(),
                   kMatroska,
                   [] {
                       std::string s;
                       for (int i = 0; i < 40; ++i) s += std::to_string(320 * i) + ":320 ";
                       // Record 40 (at 1560 ms) would start at 1600 ms, after
                       // record 41's time (1599 ms): dropped.
                       s += "12800:0 ";
                       // Records 41 and 42 follow, 1 and 2 ms late.
                       s += "12800:320 13120:320 ";
                       return s;
                   }()},
        // A length that still fits but is wrong (6.25 s of samples where the
        // next record comes 40 ms later) is cut at the next record's time;
        // what follows stays in place.
        TimingCase{"wrong_length_is_cut",
                   {{0, 50000}, {40, 320}, {80, 320}, {120, 320}},
                   kMatroska,
                   "0:320 320:320 640:320 960:320 "},
        // A clock that jumps by more than ten minutes: no silence, the
        // audio's time jumps, where the container can say so.
        TimingCase{"long_gap_jumps",
                   {{0, 320}, {kTenMinutes + 1000, 320}},
                   kMatroska,
                   "0:320 jump>" + std::to_string((kTenMinutes + 1000) * 8) + ":320 "},
        TimingCase{"ten_minutes_exactly_is_silence",
                   {{0, 320}, {kTenMinutes + 40, 320}},
                   kMatroska,
                   "0:320 " + std::to_string(kTenMinutes * 8) + "+" +
                       std::to_string((kTenMinutes + 40) * 8) + ":320 "},
        // QuickTime times A-law by its sample count: it cannot jump.
        TimingCase{"quicktime_alaw_cannot_jump",
                   {{0, 320}, {kTenMinutes + 1000, 320}},
                   kQuickTimeAlaw,
                   "",
                   AudioRefusal::JumpInContinuousAudio},
        // MP4's 32-bit sample deltas: a jump of a day fits, one of four days
        // (more than 2^31 samples at 8000 Hz) does not.
        TimingCase{"mp4_aac_jump_of_a_day",
                   {{0, 320}, {86400000, 320}},
                   kMp4Aac,
                   "0:320 jump>691200000:320 "},
        TimingCase{"mp4_aac_jump_of_four_days",
                   {{0, 320}, {4 * 86400000LL, 320}},
                   kMp4Aac,
                   "",
                   AudioRefusal::JumpTooLong},
        TimingCase{"matroska_jump_of_four_days",
                   {{0, 320}, {4 * 86400000LL, 320}},
                   kMatroska,
                   "0:320 jump>2764800000:320 "}),
    [](const testing::TestParamInfo<TimingCase>& param) { return param.param.name; });

// However the records overlap, no kept sample lies more than one record
// behind its record's time, and samples never overlap.
TEST(Audio, OverlapsNeverDriftMoreThanARecord)
{
    std::vector<AudioRecordTime> records;
    std::int64_t t = 0;
    for (int i = 0; i < 2000; ++i) {
        records.push_back({t, 320});
        t += 30 + (i * 7919) % 12;  // 30 to 41 ms apart: mostly overlapping
    }
    const AudioTiming timing = planAudioTiming(records, kMatroska);
    ASSERT_EQ(timing.placements.size(), records.size());
    std::int64_t next = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const AudioPlacement& p = timing.placements[i];
        EXPECT_GE(p.start, next) << i;
        if (p.keep > 0) {
            EXPECT_LE(p.start - records[i].timeMs * 8, 320) << i;
        }
        next = p.start + p.keep;
    }
}

}  // namespace
