// The salvaging walk hxremux reads recordings with: a video or audio record
// whose length field runs over the records after it is cut where the first
// of them starts, and zero bytes that run to the end of the data are the
// unused rest of a file made in advance. Each case lists what the walk
// reports, in order; the literal walk (hxdemux's) is shown to be unchanged.

#include "recording/recording.h"
#include "remux/nal_bytes.h"
#include "support/recording_builder.h"
#include "timing/timeline.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace {

using namespace nal;

// What a walk reports, one word each: "v40:7" a video record at 40 with 7
// payload bytes, "a0:324" an audio record, "cut@39:354>324" a record at 39
// whose length 354 was cut to 324, "?409" an unknown tag, "zero@765" zero
// bytes to the end, "end@765" an end record, "damage2@39" a record that does
// not fit (its Damage kind).
struct Log {
    std::string words;

    void add(const std::string& w) { words += (words.empty() ? "" : " ") + w; }
    void video(std::int32_t t, ByteView p)
    {
        add("v" + std::to_string(t) + ":" + std::to_string(p.length));
    }
    void audio(std::int32_t t, ByteView p)
    {
        add("a" + std::to_string(t) + ":" + std::to_string(p.length));
    }
    void endRecord(std::int64_t at) { add("end@" + std::to_string(at)); }
    void unknownTag(std::int64_t at) { add("?" + std::to_string(at)); }
    void damagedRecord(const DamagedRecord& d)
    {
        add("damage" + std::to_string(static_cast<int>(d.kind)) + "@" + std::to_string(d.offset));
    }
    void cutRecord(const CutRecord& c)
    {
        add("cut@" + std::to_string(c.offset) + ":" + std::to_string(c.length) + ">" +
            std::to_string(c.kept));
    }
    void unusedTail(std::int64_t at) { add("zero@" + std::to_string(at)); }
};

std::string salvagingWalk(const Bytes& bytes)
{
    Log log;
    walkRecords<WalkMode::Salvage>(imageOf(bytes), log);
    return log.words;
}

std::string literalWalk(const Bytes& bytes)
{
    Log log;
    walkRecords(imageOf(bytes), log);
    return log.words;
}

// Record sizes: a P slice's video record is 16 + 4 + 3 bytes, an audio
// record of 320 samples 16 + 4 + 320.
const Bytes kP = payloadOf(kPFirst);
const Bytes kA = audioOf(320);
constexpr std::int32_t kVideoRecord = 23, kAudioRecord = 340;

// Video at 0, audio at 0 (whose length field is `length`), video at 40
// (or `video40`),
// audio at 40, video at 80, the end record; `junk` bytes that are no record
// between the second video and the second audio record. Offsets: 16, 39,
// 379, 402 (+ junk), 742 (+ junk), 765 (+ junk).
Bytes fiveRecords(std::int32_t length, std::size_t junk = 0, std::int32_t video40 = 40)
{
    return RecordingBuilder()
        .video(0, kP)
        .record("HXAF", length, 0, kA)
        .video(video40, kP)
        .raw(Bytes(junk, 'J'))
        .audio(40, kA)
        .video(80, kP)
        .end()
        .bytes();
}
constexpr std::int32_t kDamaged = 16 + kVideoRecord;  // 39

// Unknown tags from `first` to `last`, eight bytes apart.
std::string unknownTags(std::int32_t first, std::int32_t last)
{
    std::string words;
    for (std::int32_t at = first; at <= last; at += 8) {
        words += (words.empty() ? "?" : " ?") + std::to_string(at);
    }
    return words;
}

struct Case {
    const char* name;
    std::function<Bytes()> recording;
    std::string salvaged;  // what the salvaging walk reports
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class SalvagingWalk : public testing::TestWithParam<Case> {};

TEST_P(SalvagingWalk, ReportsTheRecordsAsTheRuleFindsThem)
{
    EXPECT_EQ(salvagingWalk(GetParam().recording()), GetParam().salvaged);
}

INSTANTIATE_TEST_SUITE_P(
    Salvage, SalvagingWalk,
    testing::Values(
        Case{"whole_records_as_they_are", [] { return fiveRecords(324); },
             "v0:7 a0:324 v40:7 a40:324 v80:7 end@765"},
        // Its claimed end lies 7 bytes into the audio record at 402: the
        // video record at 379 inside it is followed by a record start.
        Case{"length_ending_inside_a_record_is_cut", [] { return fiveRecords(324 + 30); },
             "v0:7 cut@39:354>324 a0:324 v40:7 a40:324 v80:7 end@765"},
        Case{"length_past_the_end_of_the_file_is_cut", [] { return fiveRecords(1'000'000); },
             "v0:7 cut@39:1000000>324 a0:324 v40:7 a40:324 v80:7 end@765"},
        Case{"length_near_the_largest_is_cut", [] { return fiveRecords(INT32_MAX); },
             "v0:7 cut@39:2147483647>324 a0:324 v40:7 a40:324 v80:7 end@765"},
        // The record at 379 is followed by junk, no record start: the next
        // header inside the claimed payload is taken, at 402 + 8.
        Case{"a record followed by no record start is passed over",
             [] { return fiveRecords(324 + kVideoRecord + 8 + 100, 8); },
             "v0:7 cut@39:455>355 a0:355 a40:324 v80:7 end@773"},
        // A claimed end that is a record start: the records inside stay in
        // the payload, as the header says.
        Case{"length_ending_at_a_record_start_stands",
             [] { return fiveRecords(324 + kVideoRecord); }, "v0:7 a0:347 a40:324 v80:7 end@765"},
        // Shorter than the payload: no record inside it; the bytes after
        // it are unknown tags, as in the literal walk, up to the zero
        // fields of the end record, which run to the end.
        Case{"length_too_short_finds_nothing_inside", [] { return fiveRecords(320); },
             "v0:7 a0:320 " + unknownTags(375, 767) + " zero@775"},
        // The video record inside is before the last video timestamp (0):
        // no record of this recording; the one at 402 is taken.
        Case{"a timestamp before its stream's last is passed over",
             [] { return fiveRecords(324 + 30, 0, -1); },
             "v0:7 cut@39:354>347 a0:347 a40:324 v80:7 end@765"},
        Case{"a timestamp more than the window later is passed over",
             [] { return fiveRecords(324 + 30, 0, kSalvageWindow + 1); },
             "v0:7 cut@39:354>347 a0:347 a40:324 v80:7 end@765"},
        Case{"a timestamp the window later is taken",
             [] { return fiveRecords(324 + 30, 0, kSalvageWindow); },
             "v0:7 cut@39:354>324 a0:324 v60000:7 a40:324 v80:7 end@765"},
        // Audio of the first stream record: a video record inside may be
        // up to the window before it (the streams' clocks are one).
        Case{"a stream without records yet takes either direction",
             [] {
                 return RecordingBuilder()
                     .record("HXAF", 1000, 500, kA)
                     .video(470, kP)
                     .audio(540, kA)
                     .bytes();
             },
             "cut@16:1000>324 a500:324 v470:7 a540:324"},
        Case{"timestamps_wrap",
             [] {
                 return RecordingBuilder()
                     .audio(INT32_MAX - 10, kA)
                     .record("HXAF", 1000, INT32_MAX - 5, kA)
                     .audio(INT32_MIN + 20, kA)
                     .bytes();
             },
             "a2147483637:324 cut@356:1000>324 a2147483642:324 a-2147483628:324"},
        // The record inside may be followed by the end record, or end the data.
        Case{"a record inside followed by the end record",
             [] {
                 return RecordingBuilder().record("HXVF", 100, 0, kP).video(40, kP).end().bytes();
             },
             "cut@16:100>7 v0:7 v40:7 end@62"},
        Case{"a record inside that ends the data",
             [] { return RecordingBuilder().record("HXVF", 100, 0, kP).video(40, kP).bytes(); },
             "cut@16:100>7 v0:7 v40:7"},
        // Nothing inside: the record does not fit, as in the literal walk.
        Case{"nothing inside a length past the end",
             [] { return RecordingBuilder().video(0, kP).record("HXAF", 1000, 0, kA).bytes(); },
             "v0:7 damage3@39"},
        Case{"negative_length_is_damage",
             [] { return RecordingBuilder().video(0, kP).record("HXAF", -1, 0, kA).bytes(); },
             "v0:7 damage2@39"},
        // Zero bytes to the end: the rest of a file made in advance.
        Case{"zero_bytes_to_the_end_are_unused",
             [] { return RecordingBuilder().video(0, kP).raw(Bytes(100'000, 0)).bytes(); },
             "v0:7 zero@39"},
        Case{"one_zero_byte_at_the_end_is_unused",
             [] { return RecordingBuilder().video(0, kP).raw(Bytes(1, 0)).bytes(); },
             "v0:7 zero@39"},
        // A length past the end that swallows a record and the start of
        // the zero bytes. (One whose claimed end lies among the zero bytes
        // ends where it says: there a record can start.)
        Case{"a length into the zero bytes is cut",
             [] {
                 return RecordingBuilder()
                     .record("HXVF", 5000, 0, kP)
                     .video(40, kP)
                     .raw(Bytes(1000, 0))
                     .bytes();
             },
             "cut@16:5000>7 v0:7 v40:7 zero@62"},
        // Zero bytes with records after them are damage, stepped over.
        Case{"zero_bytes_in_the_middle_are_unknown_tags",
             [] { return RecordingBuilder().video(0, kP).raw(Bytes(24, 0)).video(40, kP).bytes(); },
             "v0:7 ?39 ?47 ?55 v40:7"},
        Case{"zero_bytes_then_one_that_is_not",
             [] { return RecordingBuilder().video(0, kP).raw(Bytes(16, 0)).raw(Bytes{1}).bytes(); },
             "v0:7 ?39 ?47 damage0@55"}),
    [](const testing::TestParamInfo<Case>& param) {
        std::string name = param.param.name;
        for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
        return name;
    });

// hxdemux's walk takes every length as it is, and zero bytes as unknown tags.
TEST(Salvage, TheLiteralWalkTakesEveryLengthAsItIs)
{
    // Stepping eight bytes at a time from 409, it never meets a record again.
    EXPECT_EQ(literalWalk(fiveRecords(324 + 30)), "v0:7 a0:354 " + unknownTags(409, 777));
    EXPECT_EQ(literalWalk(fiveRecords(1'000'000)), "v0:7 damage3@39");
    EXPECT_EQ(literalWalk(RecordingBuilder().video(0, kP).raw(Bytes(20, 0)).bytes()),
              "v0:7 ?39 ?47 ?55");
}

// The scan keeps what the salvaging walk found: the cut records, named at
// their own offsets, make the recording damaged; unused bytes do not.
TEST(Salvage, ScanCountsCutRecordsAndUnusedBytes)
{
    const Bytes cut = fiveRecords(50'000);
    const RecordingScan scan = scanRecording(imageOf(cut));
    EXPECT_EQ(scan.cutRecords, 1);
    ASSERT_EQ(scan.cutRecordList.size(), 1u);
    EXPECT_EQ(scan.cutRecordList[0].offset, kDamaged);
    EXPECT_EQ(scan.cutRecordList[0].length, 50'000);
    EXPECT_EQ(scan.cutRecordList[0].kept, 324);
    EXPECT_EQ(scan.pictures.count, 3);
    EXPECT_EQ(scan.audio.count, 2);
    EXPECT_EQ(scan.audioSamples, 640);
    EXPECT_EQ(scan.unknownTags, 0);
    EXPECT_EQ(scan.unusedBytes, 0);
    EXPECT_TRUE(isDamaged(scan));

    Bytes unused = RecordingBuilder().video(0, kP).audio(0, kA).video(40, kP).bytes();
    unused.resize(unused.size() + (3u << 20), 0);
    const RecordingScan tail = scanRecording(imageOf(unused));
    EXPECT_EQ(tail.unusedBytes, 3 << 20);
    EXPECT_EQ(tail.pictures.count, 2);
    EXPECT_EQ(tail.unknownTags, 0);
    EXPECT_FALSE(tail.endRecord.has_value());
    EXPECT_FALSE(isDamaged(tail));
}

// The pieces of the rule, at their edges.
TEST(Salvage, RecordStartsAndZeroRuns)
{
    const Bytes bytes =
        RecordingBuilder().video(0, kP).raw(Bytes(8, 0)).raw(bytesOf("HXFI")).bytes();
    const InputImage image = imageOf(bytes);
    SalvageState state;
    EXPECT_TRUE(recordCanStart(image, 16, state));   // a video record that fits
    EXPECT_FALSE(recordCanStart(image, 17, state));  // inside it
    EXPECT_FALSE(recordCanStart(image, 39, state));  // zeros, then an end tag
    EXPECT_TRUE(recordCanStart(image, 47, state));   // the end tag
    EXPECT_TRUE(recordCanStart(image, 51, state));   // the end of the data
    EXPECT_FALSE(recordCanStart(image, 52, state));  // past it
    EXPECT_FALSE(recordCanStart(image, 8, state));   // inside the file header
    EXPECT_FALSE(zeroToEnd(image, 39, state));
    EXPECT_FALSE(zeroToEnd(image, 51, state));  // no byte is there
    const Bytes zeros(13, 0);
    SalvageState fresh;
    EXPECT_TRUE(zeroToEnd(imageOf(zeros), 0, fresh));
    EXPECT_TRUE(zeroToEnd(imageOf(zeros), 12, fresh));  // inside the run measured
    const Bytes endsInOne{0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    SalvageState other;
    EXPECT_FALSE(zeroToEnd(imageOf(endsInOne), 0, other));
    EXPECT_FALSE(zeroToEnd(imageOf(endsInOne), 8, other));
    EXPECT_FALSE(zeroToEnd(imageOf(endsInOne), 9, other));
}

}  // namespace
