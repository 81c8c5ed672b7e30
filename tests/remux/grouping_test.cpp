// Codec detection and the grouping of NAL units into pictures: which NAL
// units open a picture, which stay with the one before, and which pictures
// are key pictures, for H.264 and H.265.

#include "remux/nal_bytes.h"
#include "support/recording_builder.h"
#include "timing/timeline.h"
#include "timing/video_stream.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace nal;

// The codec as text, so that a failed EXPECT_STREQ shows a readable name instead of an
// enumerator's number. Unknown leaves the switch and shares the last return with values outside
// the enumeration, so the result is never null.
const char* nameOf(VideoCodec codec)
{
    switch (codec) {
        case VideoCodec::H264:
            return "H264";
        case VideoCodec::H265:
            return "H265";
        case VideoCodec::Unknown:
            break;
    }
    return "Unknown";
}

// ---------------------------------------------------------------- codec

struct ParameterSetCase {
    // Becomes the last part of the test's name through the lambda at the end of the table.
    // GoogleTest requires such names to be unique within the suite and made of letters, digits and
    // underscores.
    const char* name;
    // Starts at the NAL unit header, without a start code: one header byte for H.264, two for
    // H.265.
    Bytes nalUnit;
    // Unknown covers everything that does not settle the codec: slices, SEI, delimiters and input
    // too short or malformed to be a parameter set.
    VideoCodec expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type. Without it a failure would dump the struct's raw bytes.
void PrintTo(const ParameterSetCase& c, std::ostream* os)
{
    *os << c.name;
}

class CodecOfParameterSet : public testing::TestWithParam<ParameterSetCase> {};

TEST_P(CodecOfParameterSet, TellsTheCodecFromParameterSetsOnly)
{
    const ParameterSetCase& c = GetParam();
    EXPECT_STREQ(nameOf(codecOfParameterSet(viewOf(c.nalUnit))), nameOf(c.expected));
}

// The H.264 header 0x27 splits into forbidden bit 0, nal_ref_idc 1 and type 7; 0x07 has the same
// type but nal_ref_idc 0. The H.265 header 0x42 0x01 gives type 0x42 >> 1 = 33, layer 0 and
// temporal id plus one = 1. From there 0x42 0x02 makes the temporal id 1, 0x42 0x09 makes the
// layer 0x09 >> 3 = 1, and the low bit of 0x43 is the layer's top bit, so the layer is 32. These
// near misses keep a header of one codec from passing as the other's.
INSTANTIATE_TEST_SUITE_P(
    Grouping, CodecOfParameterSet,
    testing::Values(ParameterSetCase{"h264_sps", kSps264, VideoCodec::H264},
                    ParameterSetCase{"h264_pps", kPps264, VideoCodec::H264},
                    // nal_ref_idc 1 instead of 3: still a parameter set.
                    ParameterSetCase{"h264_sps_ref_idc_1", {0x27, 0x42, 0x00}, VideoCodec::H264},
                    // A parameter set always has a non-zero nal_ref_idc.
                    ParameterSetCase{"h264_sps_ref_idc_0", {0x07, 0x42, 0x00}, VideoCodec::Unknown},
                    ParameterSetCase{"h265_vps", kVps265, VideoCodec::H265},
                    ParameterSetCase{"h265_sps", kSps265, VideoCodec::H265},
                    ParameterSetCase{"h265_pps", kPps265, VideoCodec::H265},
                    // Parameter sets belong to layer 0 and temporal id 0 only.
                    ParameterSetCase{
                        "h265_sps_temporal_id_1", {0x42, 0x02, 0x01}, VideoCodec::Unknown},
                    ParameterSetCase{"h265_sps_layer_32", {0x43, 0x01, 0x01}, VideoCodec::Unknown},
                    ParameterSetCase{"h265_sps_layer_1", {0x42, 0x09, 0x01}, VideoCodec::Unknown},
                    ParameterSetCase{"h264_idr_slice", kIdrFirst, VideoCodec::Unknown},
                    ParameterSetCase{"h264_sei", kSei264, VideoCodec::Unknown},
                    ParameterSetCase{"h265_idr_slice", kIdrFirst265, VideoCodec::Unknown},
                    ParameterSetCase{"h265_prefix_sei", kPrefixSei265, VideoCodec::Unknown},
                    ParameterSetCase{"h265_aud", kAud265, VideoCodec::Unknown},
                    ParameterSetCase{"forbidden_bit_set", {0xe7, 0x42, 0x00}, VideoCodec::Unknown},
                    ParameterSetCase{"header_byte_alone", {0x67}, VideoCodec::Unknown},
                    ParameterSetCase{"empty", {}, VideoCodec::Unknown},
                    ParameterSetCase{"zeros", {0x00, 0x00, 0x00}, VideoCodec::Unknown}),
    [](const testing::TestParamInfo<ParameterSetCase>& param) { return param.param.name; });

struct DetectCase {
    const char* name;
    // A whole recording in memory, audio records included. Several cases have no end record, so
    // detection may not depend on finding one.
    Bytes recording;
    VideoCodec expected;
};

void PrintTo(const DetectCase& c, std::ostream* os)
{
    *os << c.name;
}

class DetectCodec : public testing::TestWithParam<DetectCase> {};

TEST_P(DetectCodec, TakesTheFirstParameterSetOfTheRecording)
{
    const DetectCase& c = GetParam();
    // Compared as names, not enumerators, so that a mismatch reads as H264 against H265.
    EXPECT_STREQ(nameOf(detectCodec(imageOf(c.recording))), nameOf(c.expected));
}

// Detection goes through the records in order and stops at the first parameter set. In
// slices_then_h265_sps an H.264 slice comes before an H.265 SPS and the answer is H265, so a slice
// may not leave a preference behind. A video record holding nothing but a start code has no NAL
// unit to judge and is passed over; it does not end the search.
INSTANTIATE_TEST_SUITE_P(
    Grouping, DetectCodec,
    testing::Values(
        DetectCase{"h264",
                   RecordingBuilder()
                       .audio(0, audioOf(8))
                       .video(0, payloadOf(kSps264))
                       .video(0, payloadOf(kPps264))
                       .video(0, payloadOf(kIdrFirst))
                       .end()
                       .bytes(),
                   VideoCodec::H264},
        DetectCase{"h265",
                   RecordingBuilder()
                       .video(0, payloadOf(kVps265))
                       .video(0, payloadOf(kSps265))
                       .video(0, payloadOf(kPps265))
                       .video(0, payloadOf(kIdrFirst265))
                       .bytes(),
                   VideoCodec::H265},
        // Slices before the first parameter set do not decide.
        DetectCase{
            "slices_then_h265_sps",
            RecordingBuilder().video(0, payloadOf(kIdrFirst)).video(0, payloadOf(kSps265)).bytes(),
            VideoCodec::H265},
        DetectCase{
            "first_parameter_set_wins",
            RecordingBuilder().video(0, payloadOf(kVps265)).video(0, payloadOf(kSps264)).bytes(),
            VideoCodec::H265},
        DetectCase{
            "start_code_alone_then_sps",
            RecordingBuilder().video(0, Bytes{0, 0, 0, 1}).video(0, payloadOf(kSps264)).bytes(),
            VideoCodec::H264},
        DetectCase{
            "slices_only",
            RecordingBuilder().video(0, payloadOf(kIdrFirst)).video(40, payloadOf(kPFirst)).bytes(),
            VideoCodec::Unknown},
        DetectCase{"audio_only", RecordingBuilder().audio(0, audioOf(320)).end().bytes(),
                   VideoCodec::Unknown},
        // A parameter set in an audio record is not video.
        DetectCase{"sps_in_audio_record", RecordingBuilder().audio(0, payloadOf(kSps264)).bytes(),
                   VideoCodec::Unknown},
        // Nothing after the end record is read.
        DetectCase{"sps_after_end_record",
                   RecordingBuilder()
                       .video(0, payloadOf(kIdrFirst))
                       .end()
                       .video(40, payloadOf(kSps264))
                       .bytes(),
                   VideoCodec::Unknown}),
    [](const testing::TestParamInfo<DetectCase>& param) { return param.param.name; });

// ---------------------------------------------------------------- grouping

struct In {
    // Passed to addNalUnit with the bytes. Neighbouring inputs may share a timestamp, and a change
    // of it alone does not always open a picture.
    std::int32_t timestamp;
    // Owns its bytes for the whole test, which lets describe compare both their content and their
    // address with what the grouper kept.
    Bytes nalUnit;
};

struct Out {
    // The time of the picture's first slice, not of its first NAL unit: parameter sets at 0 and 5
    // followed by slices at 10 make a picture at 10.
    std::int32_t timestamp;
    bool key;
    // Indexes run on from one picture to the next without a gap, because describe counts through
    // the inputs in order. Inputs left out of the expectations can therefore stand only at the
    // end, such as parameter sets with no slice after them.
    std::vector<std::size_t> nalUnits;  // indexes into the inputs
};

struct GroupingCase {
    const char* name;
    VideoCodec codec;
    std::vector<In> inputs;
    // In the order the pictures are completed; empty when the inputs hold no slice.
    std::vector<Out> expected;
};

void PrintTo(const GroupingCase& c, std::ostream* os)
{
    *os << c.name;
}

// A picture as the indices of the inputs it holds. The grouper keeps every
// NAL unit, in input order: each one the picture holds is a copy of the
// next input (`next`), or else it is shown as "?".
std::string describe(const Picture& p, const std::vector<In>& inputs, std::size_t& next)
{
    // The text must match the other overload character for character: a key picture at 0 holding
    // inputs 0 and 1 gives "{0 key [0 1 ]}" in both.
    std::string text = "{" + std::to_string(p.timestamp) + (p.key ? " key [" : " [");
    for (const ByteView& v : p.nalUnits) {
        // The bounds check comes first, so inputs[next] is never read past the end. The last
        // condition compares addresses: equal bytes at the input's own address mean the grouper
        // kept a view instead of a copy, and such a view would dangle once the caller reused its
        // buffer.
        const bool same = next < inputs.size() &&
                          Bytes(v.data, v.data + v.length) == inputs[next].nalUnit &&
                          v.data != inputs[next].nalUnit.data();
        // The count moves on only after a match. If input 1 were lost, input 2 would be compared
        // with input 1 and, unless their bytes are equal, show as "?", so a loss stays visible
        // instead of being skipped over.
        text += same ? std::to_string(next++) : std::string("?");
        text += " ";
    }
    return text + "]}";
}

// Writes the expected picture in the form used above, so that both sides can be compared as plain
// strings.
std::string describe(const Out& o)
{
    std::string text = "{" + std::to_string(o.timestamp) + (o.key ? " key [" : " [");
    for (std::size_t i : o.nalUnits) text += std::to_string(i) + " ";
    return text + "]}";
}

class PictureGrouping : public testing::TestWithParam<GroupingCase> {};

TEST_P(PictureGrouping, GroupsNalUnitsIntoPictures)
{
    const GroupingCase& c = GetParam();
    PictureGrouper g;
    // A header means nothing until the codec is known, so this is set before the first NAL unit
    // goes in.
    g.codec = c.codec;
    std::vector<std::string> got;
    // Shared by all describe calls of the case: after a picture holding inputs 0 to 2, the next
    // one has to begin with input 3.
    std::size_t next = 0;
    for (const In& in : c.inputs) {
        // True means a picture has just been finished and lies in g.completed. It is described at
        // once, because the next finished picture goes into the same field.
        if (addNalUnit(g, in.timestamp, viewOf(in.nalUnit)))
            got.push_back(describe(g.completed, c.inputs, next));
    }
    // The last picture has no successor to push it out, so it is collected here. With no slice
    // waiting the result is false, and leftover parameter sets or SEI add nothing.
    if (finishPictures(g)) got.push_back(describe(g.completed, c.inputs, next));
    std::vector<std::string> expected;
    for (const Out& o : c.expected) expected.push_back(describe(o));
    // Comparing the whole lists checks number, order, times, key flags and contents together, and
    // one failure prints both sides in full.
    EXPECT_EQ(got, expected);
}

// A picture can only be closed once it has a slice. Until then parameter sets, SEI and delimiters
// gather, even across a timestamp change; afterwards such a unit opens the next picture, even at
// the same timestamp. Trailing units do the opposite: in the filler case the end of sequence at 40
// still belongs to the picture at 0, and the IDR slice at 80 starts the next.
INSTANTIATE_TEST_SUITE_P(
    Grouping, PictureGrouping,
    testing::Values(
        // ---- H.264
        GroupingCase{"h264_parameter_sets_sei_and_slices_form_one_picture",
                     VideoCodec::H264,
                     {{0, kSps264},
                      {0, kPps264},
                      {0, kSei264},
                      {0, kIdrFirst},
                      {0, kIdrNext},
                      {40, kPFirst}},
                     {{0, true, {0, 1, 2, 3, 4}}, {40, false, {5}}}},
        GroupingCase{"h264_picture_takes_its_first_slice_timestamp",
                     VideoCodec::H264,
                     {{0, kSps264}, {5, kPps264}, {10, kIdrFirst}, {10, kIdrNext}},
                     {{10, true, {0, 1, 2, 3}}}},
        GroupingCase{"h264_timestamp_change_starts_a_picture_even_for_a_continuation_slice",
                     VideoCodec::H264,
                     {{0, kPFirst}, {40, kPNext}, {80, kPNext}},
                     {{0, false, {0}}, {40, false, {1}}, {80, false, {2}}}},
        GroupingCase{"h264_first_slice_starts_a_picture_at_the_same_timestamp",
                     VideoCodec::H264,
                     {{0, kPFirst}, {0, kPFirst}, {0, kPNext}},
                     {{0, false, {0}}, {0, false, {1, 2}}}},
        GroupingCase{"h264_continuation_slices_stay",
                     VideoCodec::H264,
                     {{0, kIdrFirst}, {0, kIdrNext}, {0, kIdrNext}, {40, kPFirst}, {40, kPNext}},
                     {{0, true, {0, 1, 2}}, {40, false, {3, 4}}}},
        GroupingCase{"h264_sei_after_a_slice_opens_the_next_picture",
                     VideoCodec::H264,
                     {{0, kPFirst}, {0, kSei264}, {0, kPNext}},
                     {{0, false, {0}}, {0, false, {1, 2}}}},
        GroupingCase{"h264_delimiter_opens_the_next_picture",
                     VideoCodec::H264,
                     {{0, kAud264}, {0, kPFirst}, {40, kAud264}, {40, kPFirst}},
                     {{0, false, {0, 1}}, {40, false, {2, 3}}}},
        GroupingCase{"h264_end_of_sequence_and_filler_stay_with_their_picture",
                     VideoCodec::H264,
                     {{0, kIdrFirst}, {0, kFiller264}, {40, kEndOfSeq264}, {80, kIdrFirst}},
                     {{0, true, {0, 1, 2}}, {80, true, {3}}}},
        // The key flag is the picture's: an IDR slice anywhere in it.
        GroupingCase{"h264_key_flags",
                     VideoCodec::H264,
                     {{0, kIdrFirst}, {40, kPFirst}, {80, kPFirst}, {120, kIdrFirst}},
                     {{0, true, {0}}, {40, false, {1}}, {80, false, {2}}, {120, true, {3}}}},
        GroupingCase{"h264_parameter_sets_without_a_slice_after_them_are_no_picture",
                     VideoCodec::H264,
                     {{0, kIdrFirst}, {40, kSps264}, {40, kPps264}},
                     {{0, true, {0}}}},
        GroupingCase{
            "h264_no_slice_no_picture", VideoCodec::H264, {{0, kSps264}, {0, kSei264}}, {}},
        // ---- H.265
        GroupingCase{"h265_parameter_sets_sei_and_slices_form_one_picture",
                     VideoCodec::H265,
                     {{0, kVps265},
                      {0, kSps265},
                      {0, kPps265},
                      {0, kPrefixSei265},
                      {0, kIdrFirst265},
                      {0, kIdrNext265},
                      {40, kTrailFirst265}},
                     {{0, true, {0, 1, 2, 3, 4, 5}}, {40, false, {6}}}},
        GroupingCase{"h265_first_segment_flag_starts_a_picture_at_the_same_timestamp",
                     VideoCodec::H265,
                     {{0, kTrailFirst265}, {0, kTrailNext265}, {0, kTrailFirst265}},
                     {{0, false, {0, 1}}, {0, false, {2}}}},
        GroupingCase{"h265_timestamp_change_starts_a_picture",
                     VideoCodec::H265,
                     {{0, kTrailFirst265}, {40, kTrailNext265}},
                     {{0, false, {0}}, {40, false, {1}}}},
        // A suffix SEI follows its picture's slices, even under a later timestamp.
        GroupingCase{"h265_suffix_sei_stays_with_its_picture",
                     VideoCodec::H265,
                     {{0, kIdrFirst265},
                      {0, kSuffixSei265},
                      {40, kSuffixSei265},
                      {40, kTrailFirst265},
                      {40, kSuffixSei265}},
                     {{0, true, {0, 1, 2}}, {40, false, {3, 4}}}},
        GroupingCase{"h265_delimiter_and_prefix_sei_open_the_next_picture",
                     VideoCodec::H265,
                     {{0, kTrailFirst265}, {0, kAud265}, {0, kPrefixSei265}, {0, kTrailNext265}},
                     {{0, false, {0}}, {0, false, {1, 2, 3}}}},
        // H.264 header bytes mean other things under H.265 and the other way round:
        // 0x65 0x88 is an H.264 IDR slice, but H.265 type 50 (not a slice) stays.
        GroupingCase{"codec_decides_how_a_header_reads",
                     VideoCodec::H265,
                     {{0, kTrailFirst265}, {0, kIdrFirst}, {40, kIdrFirst}},
                     {{0, false, {0, 1, 2}}}}),
    [](const testing::TestParamInfo<GroupingCase>& param) { return param.param.name; });

// ---------------------------------------------------------------- key flags

struct KeyCase {
    const char* name;
    VideoCodec codec;
    // One slice is enough, since a picture's key flag comes from the slices in it.
    Bytes slice;
    bool key;
};

void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeyPicture : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyPicture, IsAnIdrOrIrapSlice)
{
    const KeyCase& c = GetParam();
    PictureGrouper g;
    g.codec = c.codec;
    // The result is not needed: the first NAL unit has no earlier picture to complete.
    addNalUnit(g, 0, viewOf(c.slice));
    // An assertion that stops the test, because g.completed holds no picture to look at when this
    // fails.
    ASSERT_TRUE(finishPictures(g)) << "a slice makes a picture";
    EXPECT_EQ(g.completed.key, c.key);
}

// H.265 slice headers for a type: type << 1, layer 0 / temporal id plus one 1,
// first segment of the picture.
KeyCase h265(const char* name, unsigned type, bool key)
{
    // Type 19 gives the bytes 0x26 0x01 0x80, where the top bit of 0x80 is the first-segment flag.
    // Types have six bits, so the largest, 63, shifts to 126 and fits the byte; the cast is there
    // because braces do not allow the narrowing.
    return {name, VideoCodec::H265, Bytes{static_cast<std::uint8_t>(type << 1), 0x01, 0x80}, key};
}

// The H.265 cases sit on both sides of the IRAP range, 16 to 23: types 15 and 24 are not key, 16
// and 23 are, reserved or not. For H.264, 0x01 is type 1 with nal_ref_idc 0, and 0x22 & 0x1f = 2
// is a slice data partition; neither is an IDR slice.
INSTANTIATE_TEST_SUITE_P(
    Grouping, KeyPicture,
    testing::Values(
        KeyCase{"h264_idr_type_5", VideoCodec::H264, kIdrFirst, true},
        KeyCase{"h264_non_idr_type_1", VideoCodec::H264, kPFirst, false},
        KeyCase{"h264_non_reference_type_1", VideoCodec::H264, {0x01, 0x9a}, false},
        KeyCase{"h264_partition_a_type_2", VideoCodec::H264, {0x22, 0x9a}, false},
        h265("h265_radl_n_type_6", 6, false), h265("h265_rasl_r_type_9", 9, false),
        h265("h265_reserved_type_15", 15, false), h265("h265_bla_w_lp_type_16", 16, true),
        h265("h265_bla_n_lp_type_18", 18, true), h265("h265_idr_w_radl_type_19", 19, true),
        h265("h265_idr_n_lp_type_20", 20, true), h265("h265_cra_type_21", 21, true),
        h265("h265_reserved_irap_type_23", 23, true), h265("h265_reserved_type_24", 24, false),
        h265("h265_trail_n_type_0", 0, false)),
    [](const testing::TestParamInfo<KeyCase>& param) { return param.param.name; });

// An H.265 end of sequence (36) or end of bitstream (37) NAL unit ends the
// picture it follows: it is the last NAL unit of that access unit, not the
// first of the next one. Grouped as a leading NAL unit, it lands at the front
// of the next key picture, and after the last picture it is dropped.
TEST(Grouping, H265EndOfSequenceStaysWithThePictureBeforeIt)
{
    PictureGrouper g;
    g.codec = VideoCodec::H265;
    std::vector<Bytes> inputs{kTrailFirst265, kEndOfSeq265, kIdrFirst265};
    addNalUnit(g, 0, viewOf(inputs[0]));
    // Must be false: the end of sequence neither completes the picture nor opens another, although
    // a slice has already been seen.
    ASSERT_FALSE(addNalUnit(g, 0, viewOf(inputs[1])));
    // The IDR slice at 40 is what completes the picture at 0. It stays in the grouper itself, as
    // finishPictures is not called here.
    ASSERT_TRUE(addNalUnit(g, 40, viewOf(inputs[2])));
    // The trailing slice and the end of sequence. A count of 1 would mean that the latter had
    // moved on to the IDR picture.
    EXPECT_EQ(g.completed.nalUnits.size(), 2u);
}

}  // namespace
