/*
 * Checks the stages one by one (splitting, grouping, audio timing) and then whole recordings, byte
 * for byte. The expected recordings are spelled out record by record with RecordingBuilder, which
 * makeRecording also uses, so these comparisons test order, times and payloads rather than the
 * header layout itself. Grouping and timing run from tables of cases, each with a name that is
 * printed when it fails.
 */
#include "support/recording_maker.h"

#include <gtest/gtest.h>

TEST(RecordingMaker, SplitsAnnexBOnThreeAndFourByteStartCodes)
{
    // The second unit follows a three-byte start code, the others four-byte ones. The zero in
    // front of the last 00 00 01 must not end up in the second unit, while the three zeros at the
    // very end stay in the third because no start code follows them.
    const Bytes stream{0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 0x88, 0, 0, 0};
    const std::vector<Bytes> units = splitAnnexB(stream);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0], (Bytes{0x67, 1, 2}));
    EXPECT_EQ(units[1], (Bytes{0x68, 3}));
    EXPECT_EQ(units[2], (Bytes{0x65, 0x88, 0, 0, 0}));
}

TEST(RecordingMaker, GroupsSlicesOfOnePictureTogether)
{
    // SPS, PPS, IDR slice 0, IDR slice at macroblock 1, SEI, P slice 0, P slice 0.
    const std::vector<Bytes> units{{0x67, 0x42}, {0x68, 0xCE}, {0x65, 0x88}, {0x65, 0x40},
                                   {0x06, 0x05}, {0x41, 0x9A}, {0x41, 0x9B}};
    // The first picture takes four units: 0x40 has its top bit clear, so the second IDR slice
    // continues it. The SEI opens the next picture, and the slice 0x9A joins it although its top
    // bit is set, because that picture has no slice yet. 0x9B then finds one and opens the third.
    const auto pictures = groupIntoPictures(units);
    ASSERT_EQ(pictures.size(), 3u);
    EXPECT_EQ(pictures[0].size(), 4u);
    EXPECT_EQ(pictures[1].size(), 2u);
    EXPECT_EQ(pictures[2].size(), 1u);
}

TEST(RecordingMaker, InterleavesAudioByTimeAndSharesPictureTimes)
{
    const Bytes video{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x65, 0x88, 0, 0, 0, 1, 0x41, 0x9A};
    RecordingPlan plan;
    plan.baseTimestamp = 5000;
    plan.frameTimes = {0, 100};
    plan.samplesPerAudioRecord = 2;
    const Bytes recording = makeRecording(video, Bytes{1, 2, 3, 4, 5}, plan);
    // The duration is 140 because the last picture starts at 100 and lasts 40, which outlasts the
    // audio ending at 80 + 40 = 120. The first audio record and the first picture share time 0,
    // and the audio goes first. Five samples at two per record leave one for the third.
    const Bytes expected = RecordingBuilder("HXVS", 140)
                               .audio(5000, audioPayload({1, 2}))
                               .video(5000, Bytes{0, 0, 0, 1, 0x67, 0x42})
                               .video(5000, Bytes{0, 0, 0, 1, 0x65, 0x88})
                               .audio(5040, audioPayload({3, 4}))
                               .audio(5080, audioPayload({5}))
                               .video(5100, Bytes{0, 0, 0, 1, 0x41, 0x9A})
                               .end()
                               .bytes();
    EXPECT_EQ(recording, expected);
}

// H.265 NAL unit headers: the type in bits 1..6 of the first byte, then a
// second byte with nuh_temporal_id_plus1 = 1. A slice segment's third byte
// starts with first_slice_segment_in_pic_flag.
namespace hevc {
// The first byte is the type shifted left by one, so 0x40 is type 32 and 0x26 is type 19. None of
// these units holds a zero byte, so none can imitate a start code or lose its end when a stream is
// split.
const Bytes vps{0x40, 0x01, 0x0C};
const Bytes sps{0x42, 0x01, 0x01};
const Bytes pps{0x44, 0x01, 0xC1};
const Bytes aud{0x46, 0x01, 0x50};
const Bytes eos{0x48, 0x01};
const Bytes prefixSei{0x4E, 0x01, 0x05};
const Bytes suffixSei{0x50, 0x01, 0x84};
const Bytes idrFirst{0x26, 0x01, 0xAF};    // IDR_W_RADL, first segment
const Bytes idrLater{0x26, 0x01, 0x40};    // IDR_W_RADL, a later segment
const Bytes craFirst{0x2A, 0x01, 0x80};    // CRA_NUT
const Bytes trailFirst{0x02, 0x01, 0xD0};  // TRAIL_R
const Bytes trailLater{0x02, 0x01, 0x20};
const Bytes trailShort{0x02, 0x01};  // no byte for the flag: not a first segment
}  // namespace hevc

// `pictureSizes` holds the number of NAL units expected in each picture, in stream order.
struct GroupingCase {
    const char* name;
    std::vector<Bytes> units;
    std::vector<std::size_t> pictureSizes;
};

TEST(RecordingMaker, GroupsH265NalUnitsIntoPictures)
{
    using namespace hevc;
    // In the first case the four leading units and both IDR segments make 6, and trailFirst opens
    // a picture that trailLater continues. In the mid-stream case pps opens the third picture;
    // prefixSei and craFirst join it because it has no slice segment yet, and trailLater has its
    // flag clear, which makes 4.
    const std::vector<GroupingCase> cases{
        {"parameter sets and prefix SEI join the IDR picture; its second segment too",
         {vps, sps, pps, prefixSei, idrFirst, idrLater, trailFirst, trailLater},
         {6, 2}},
        {"a first segment opens a picture without anything before it",
         {idrFirst, trailFirst, trailFirst, trailFirst},
         {1, 1, 1, 1}},
        {"suffix SEI and end of sequence stay with the picture they follow",
         {idrFirst, suffixSei, trailFirst, eos, craFirst},
         {2, 2, 1}},
        {"a delimiter opens the next picture, and its first segment joins it",
         {aud, idrFirst, idrLater, aud, trailFirst},
         {3, 2}},
        {"parameter sets and prefix SEI in mid-stream open a picture",
         {idrFirst, trailFirst, pps, prefixSei, craFirst, trailLater},
         {1, 1, 4}},
        {"a segment too short to hold the flag continues the picture",
         {idrFirst, trailShort, trailFirst},
         {2, 1}},
        {"parameter sets before any slice stay in one picture",
         {vps, sps, pps, vps, sps, pps, idrFirst},
         {7}},
    };
    for (const GroupingCase& c : cases) {
        const auto pictures = groupIntoPictures(c.units, VideoCodec::h265);
        std::vector<std::size_t> sizes;
        for (const auto& picture : pictures) sizes.push_back(picture.size());
        EXPECT_EQ(sizes, c.pictureSizes) << c.name;
        // Nothing is lost or reordered.
        std::vector<Bytes> flat;
        for (const auto& picture : pictures) flat.insert(flat.end(), picture.begin(), picture.end());
        EXPECT_EQ(flat, c.units) << c.name;
    }
}

TEST(RecordingMaker, ReadsH265HeadersOnlyWhenAskedTo)
{
    // Read as H.264, these headers are types 0 and 2 (no slices), and the
    // IDR's first byte 0x26 is type 6 (SEI): everything would be one picture.
    using namespace hevc;
    const std::vector<Bytes> units{idrFirst, trailFirst, trailFirst};
    EXPECT_EQ(groupIntoPictures(units, VideoCodec::h264).size(), 1u);
    // The third bytes 0xAF and 0xD0 both have the top bit set, so each unit starts a picture of
    // its own.
    EXPECT_EQ(groupIntoPictures(units, VideoCodec::h265).size(), 3u);
}

TEST(RecordingMaker, WritesH265PicturesWithSharedTimes)
{
    using namespace hevc;
    // Start codes of both lengths are mixed on purpose: the recording must carry the four-byte
    // form in front of each unit, whichever form the stream had.
    const Bytes video = concat({Bytes{0, 0, 0, 1}, vps, Bytes{0, 0, 1}, sps, Bytes{0, 0, 0, 1},
                                idrFirst, Bytes{0, 0, 0, 1}, idrLater, Bytes{0, 0, 1}, trailFirst});
    RecordingPlan plan;
    plan.codec = VideoCodec::h265;
    plan.fileTag = "HXVT";
    plan.baseTimestamp = 7000;
    // With no frameTimes the two pictures fall at 0 and 40, so the duration is 40 + 40 = 80. Empty
    // audio gives no audio records and adds nothing to it.
    const Bytes expected = RecordingBuilder("HXVT", 80)
                               .video(7000, concat({Bytes{0, 0, 0, 1}, vps}))
                               .video(7000, concat({Bytes{0, 0, 0, 1}, sps}))
                               .video(7000, concat({Bytes{0, 0, 0, 1}, idrFirst}))
                               .video(7000, concat({Bytes{0, 0, 0, 1}, idrLater}))
                               .video(7040, concat({Bytes{0, 0, 0, 1}, trailFirst}))
                               .end()
                               .bytes();
    EXPECT_EQ(makeRecording(video, {}, plan), expected);
}

// `start`, `gaps` and `list` fill the plan's audioStart, audioGaps and audioTimes; `times` is the
// expected result.
struct AudioTimingCase {
    const char* name;
    std::int32_t start;
    std::vector<AudioGap> gaps;
    std::vector<std::int32_t> list;
    std::vector<std::int32_t> times;
};

TEST(RecordingMaker, TimesAudioRecordsFromStartGapsOrList)
{
    // A gap acts on the first record at or after it: with a gap at 50, the record due at 80 moves
    // to 1080, just as with a gap at 80. In the out-of-order case sorting puts {40, 1000} first,
    // so 40 becomes 1040, and 1120 then passes 1100 and becomes 1420.
    const std::vector<AudioTimingCase> cases{
        {"from the base, 40 ms apart", 0, {}, {}, {0, 40, 80, 120, 160}},
        {"starting late", 480, {}, {}, {480, 520, 560, 600, 640}},
        {"starting before the video", -100, {}, {}, {-100, -60, -20, 20, 60}},
        {"a gap on a record's time", 0, {{80, 1000}}, {}, {0, 40, 1080, 1120, 1160}},
        {"a gap between two records' times", 0, {{50, 1000}}, {}, {0, 40, 1080, 1120, 1160}},
        {"two gaps, given out of order", 0, {{1100, 300}, {40, 1000}}, {},
         {0, 1040, 1080, 1420, 1460}},
        {"a gap at or before the start moves every record", 480, {{0, 1000}}, {},
         {1480, 1520, 1560, 1600, 1640}},
        {"a list, continued 40 ms apart", 0, {}, {5, 17, 900}, {5, 17, 900, 940, 980}},
    };
    for (const AudioTimingCase& c : cases) {
        RecordingPlan plan;
        plan.audioStart = c.start;
        plan.audioGaps = c.gaps;
        plan.audioTimes = c.list;
        // Five records are asked for, two more than the list in the last case holds, so its
        // continuation from 900 is tested too.
        EXPECT_EQ(audioRecordTimes(plan, 5), c.times) << c.name;
    }
}

TEST(RecordingMaker, InterleavesLateAudioWithGapsByTime)
{
    // Pictures at 0, 40 and 80; audio from 60 with records missing from 100
    // for 200 ms. The samples go on from record to record across the gap.
    const Bytes video{0, 0, 0, 1, 0x65, 0x88, 0, 0, 0, 1, 0x41, 0x9A, 0, 0, 0, 1, 0x41, 0x9B};
    RecordingPlan plan;
    plan.baseTimestamp = 5000;
    plan.samplesPerAudioRecord = 2;
    plan.audioStart = 60;
    plan.audioGaps = {{100, 200}};
    // The second audio record is due at 60 + 40 = 100, which is on the gap, so it moves to 300 and
    // the third follows at 340. Both come after the last picture and are written by the final
    // flush. The duration is 340 + 40 = 380, as the video already ends at 120.
    const Bytes expected = RecordingBuilder("HXVS", 380)
                               .video(5000, Bytes{0, 0, 0, 1, 0x65, 0x88})
                               .video(5040, Bytes{0, 0, 0, 1, 0x41, 0x9A})
                               .audio(5060, audioPayload({1, 2}))
                               .video(5080, Bytes{0, 0, 0, 1, 0x41, 0x9B})
                               .audio(5300, audioPayload({3, 4}))
                               .audio(5340, audioPayload({5}))
                               .end()
                               .bytes();
    EXPECT_EQ(makeRecording(video, Bytes{1, 2, 3, 4, 5}, plan), expected);
}
