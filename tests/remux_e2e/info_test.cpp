// --info: the JSON it prints for the sample, for damaged recordings, for
// recordings with gaps and for several recordings, field by field against
// what the recordings are known to hold. It never writes a file.

#include "e2e_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

using Json = nlohmann::json;

// The sample, as its maker wrote it: 4 s at 25 pictures a second (two key
// pictures) of 320x240 H.264, and 100 audio records of 40 ms, both from
// timestamp 1000000 (so both end at 1004000: 4 s); its end record at offset
// 69348.
Json sampleDescription(const std::string& file)
{
    return Json{
        {"file", file},
        {"size", 69364},
        {"file_tag", "HXVS"},
        {"duration_field", 4000},
        {"duration_s", 4.0},
        {"video",
         {{"codec", "h264"},
          {"width", 320},
          {"height", 240},
          {"pictures", 100},
          {"key_pictures", 2},
          {"first_timestamp", 1000000},
          {"last_timestamp", 1003960}}},
        {"audio",
         {{"codec", "pcm_alaw"},
          {"sample_rate", 8000},
          {"channels", 1},
          {"records", 100},
          {"samples", 32000},
          {"first_timestamp", 1000000},
          {"last_timestamp", 1003960}}},
        {"gaps", Json::array()},
        {"unknown_tags", {{"count", 0}, {"offsets", Json::array()}}},
        {"end_record_offset", 69348},
        {"cut_records", {{"count", 0}, {"records", Json::array()}}},
        {"timestamp_outliers", {{"count", 0}, {"records", Json::array()}}},
        {"unused_bytes", 0},
        {"damage", nullptr},
    };
}

struct Described {
    Outcome run;
    Json recordings;  // the array, when standard output was JSON
};

// Runs --info in `dir` and checks that it wrote no file.
Described describe(const TempDir& dir, const std::vector<std::string>& recordings)
{
    std::vector<std::string> args{"--info"};
    args.insert(args.end(), recordings.begin(), recordings.end());
    const std::string before = listing(dir.path());
    Described d{hxremux(dir.path(), args), Json()};
    EXPECT_EQ(listing(dir.path()), before) << "--info wrote a file";
    const Json all = Json::parse(d.run.out, nullptr, false);
    EXPECT_FALSE(all.is_discarded()) << d.run.out;
    if (!all.is_discarded()) {
        EXPECT_EQ(all.size(), 1u);
        d.recordings = all.value("recordings", Json());
    }
    return d;
}

void writeRecords(Bytes& out, const Bytes& from, const RecordSpan& s)
{
    out.insert(out.end(), from.begin() + static_cast<std::ptrdiff_t>(s.start),
               from.begin() + static_cast<std::ptrdiff_t>(s.end));
}

}  // namespace

TEST(Info, DescribesTheSample)
{
    TempDir dir;
    writeFile(dir / "rec.264", sampleRecording());
    const Described d = describe(dir, {"rec.264"});
    EXPECT_EQ(d.run.status, 0);
    EXPECT_EQ(d.run.err, "");
    ASSERT_EQ(d.recordings.size(), 1u);
    EXPECT_EQ(d.recordings[0], sampleDescription("rec.264")) << d.recordings[0].dump(2);
}

// Several recordings, in the order given; the same one twice is described
// twice; an HXVT file tag is told apart.
TEST(Info, DescribesEachRecordingInOrder)
{
    TempDir dir;
    Bytes hxvt = sampleRecording();
    hxvt[3] = 'T';
    writeFile(dir / "rec.264", sampleRecording());
    writeFile(dir / "other.265", hxvt);
    const Described d = describe(dir, {"other.265", "rec.264", "other.265"});
    EXPECT_EQ(d.run.status, 0);
    EXPECT_EQ(d.run.err, "");
    Json other = sampleDescription("other.265");
    other["file_tag"] = "HXVT";
    ASSERT_EQ(d.recordings.size(), 3u);
    EXPECT_EQ(d.recordings[0], other);
    EXPECT_EQ(d.recordings[1], sampleDescription("rec.264"));
    EXPECT_EQ(d.recordings[2], other);
}

// A file that cannot be described is reported on standard error, status 1;
// the others are still described.
TEST(Info, ReportsWhatItCannotDescribe)
{
    TempDir dir;
    writeFile(dir / "rec.264", sampleRecording());
    writeFile(dir / "text.264", std::string("hello"));
    writeFile(dir / "empty.264", std::string());
    const Described d = describe(dir, {"missing.264", "rec.264", "text.264", "empty.264"});
    EXPECT_EQ(d.run.status, 1);
    EXPECT_EQ(d.run.err,
              "hxremux: missing.264: No such file or directory\n"
              "hxremux: text.264: not a recording: it does not start with HXVS or HXVT\n"
              "hxremux: empty.264: is empty: not a recording\n");
    ASSERT_EQ(d.recordings.size(), 1u);
    EXPECT_EQ(d.recordings[0], sampleDescription("rec.264"));
}

// Damage: where the records stop fitting, or where bytes that are no record
// lie; everything complete is still counted.
TEST(Info, DescribesDamage)
{
    const Bytes sample = sampleRecording();
    const std::vector<RecordSpan> spans = recordSpans(sample);
    TempDir dir;

    // Cut 10 bytes into the header of record 101 (0-based), a video record.
    const RecordSpan& cutAt = spans[101];
    const Bytes cut(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(cutAt.start + 10));
    writeFile(dir / "cut.264", cut);
    long pictures = 0, keyPictures = 0, audio = 0;
    std::int32_t lastPicture = 0, lastAudio = 0;
    for (std::size_t i = 0; i < 101; ++i) {
        if (spans[i].tag == "HXAF") {
            ++audio;
            lastAudio = spans[i].timestamp;
        } else if (spans[i].nalType == 1 || spans[i].nalType == 5) {
            ++pictures;
            keyPictures += spans[i].nalType == 5 ? 1 : 0;
            lastPicture = spans[i].timestamp;
        }
    }
    Json expected = sampleDescription("cut.264");
    expected["size"] = cut.size();
    expected["video"]["pictures"] = pictures;
    expected["video"]["key_pictures"] = keyPictures;
    expected["video"]["last_timestamp"] = lastPicture;
    expected["audio"]["records"] = audio;
    expected["audio"]["samples"] = audio * 320;
    expected["audio"]["last_timestamp"] = lastAudio;
    // Both streams' records last 40 ms.
    expected["duration_s"] = (std::max(lastPicture, lastAudio) + 40 - 1000000) / 1000.0;
    expected["end_record_offset"] = nullptr;
    expected["damage"] = {{"offset", cutAt.start},
                          {"kind", "incomplete record header"},
                          {"description", "the file ends inside a record header at offset " +
                                              std::to_string(cutAt.start)}};
    ASSERT_GT(pictures, 40);

    // Three times eight bytes of junk before record 30, and a record whose
    // length runs past the end of the file at the end.
    const RecordSpan& junkAt = spans[30];
    Bytes junk(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(junkAt.start));
    junk.insert(junk.end(), 24, 0xEE);
    junk.insert(junk.end(), sample.begin() + static_cast<std::ptrdiff_t>(junkAt.start),
                sample.end());
    writeFile(dir / "junk.264", junk);
    Json junkExpected = sampleDescription("junk.264");
    junkExpected["size"] = junk.size();
    junkExpected["unknown_tags"] = {
        {"count", 3}, {"offsets", {junkAt.start, junkAt.start + 8, junkAt.start + 16}}};
    junkExpected["end_record_offset"] = 69348 + 24;
    junkExpected["damage"] = {
        {"offset", junkAt.start},
        {"kind", "unknown tags"},
        {"description", "3 unknown tags where records should start, the first at offset " +
                            std::to_string(junkAt.start)}};

    const Described d = describe(dir, {"cut.264", "junk.264"});
    EXPECT_EQ(d.run.status, 0);
    EXPECT_EQ(d.run.err, "");
    ASSERT_EQ(d.recordings.size(), 2u);
    EXPECT_EQ(d.recordings[0], expected) << d.recordings[0].dump(2);
    EXPECT_EQ(d.recordings[1], junkExpected) << d.recordings[1].dump(2);
}

// A picture and an audio record stamped far from their neighbours (a bit
// flipped in each timestamp) are listed where they are and where they go;
// nothing else moves: the duration, the last timestamps and the gaps stay
// the sample's.
TEST(Info, ListsTimestampOutliers)
{
    const FlippedSample flipped = sampleWithFlippedTimestamps();
    const std::size_t picture = flipped.picture, audio = flipped.audio;
    ASSERT_LT(picture, audio);
    TempDir dir;
    writeFile(dir / "flipped.264", flipped.bytes);
    const Described d = describe(dir, {"flipped.264"});
    EXPECT_EQ(d.run.status, 0);
    EXPECT_EQ(d.run.err, "");
    ASSERT_EQ(d.recordings.size(), 1u);
    Json expected = sampleDescription("flipped.264");
    expected["timestamp_outliers"] = {{"count", 2},
                                      {"records",
                                       {{{"stream", "video"},
                                         {"offset", picture},
                                         {"timestamp", 1001000 ^ (1 << 16)},
                                         {"placed_at", 1001000}},
                                        {{"stream", "audio"},
                                         {"offset", audio},
                                         {"timestamp", 1002000 ^ (1 << 20)},
                                         {"placed_at", 1002000}}}}};
    EXPECT_EQ(d.recordings[0], expected) << d.recordings[0].dump(2);
}

// A 2 s pause in the video and 2 s of missing audio are listed as gaps; a
// step of exactly a second is not.
TEST(Info, ListsGapsLongerThanASecond)
{
    const Bytes sample = sampleRecording();
    // Pictures are 40 ms apart from 1000000 to 1003960. Those from 1000400
    // on move 960 ms later (a step of 1000 ms after 1000360: not listed),
    // those from 1002000 on 2920 ms later (the picture at 1001960, now
    // 1002920, is followed by the next at 1004920: a 2 s pause). Audio
    // records from 1001000 up to 1003000 are left out: the one at 1000960
    // ends at 1001000, the next starts at 1003000.
    Bytes file(sample.begin(), sample.begin() + 16);
    long audio = 0;
    for (const RecordSpan& s : recordSpans(sample)) {
        if (s.tag == "HXAF" && s.timestamp >= 1001000 && s.timestamp < 1003000) continue;
        const std::size_t at = file.size();
        writeRecords(file, sample, s);
        if (s.tag == "HXAF") ++audio;
        if (s.tag != "HXVF") continue;
        if (s.timestamp >= 1002000) {
            setTimestamp(file, at, s.timestamp + 2920);
        } else if (s.timestamp >= 1000400) {
            setTimestamp(file, at, s.timestamp + 960);
        }
    }
    TempDir dir;
    writeFile(dir / "gaps.264", file);
    const Described d = describe(dir, {"gaps.264"});
    EXPECT_EQ(d.run.status, 0);
    EXPECT_EQ(d.run.err, "");
    ASSERT_EQ(d.recordings.size(), 1u);
    const Json& r = d.recordings[0];
    EXPECT_EQ(r["video"]["pictures"], 100);
    EXPECT_EQ(r["video"]["first_timestamp"], 1000000);
    EXPECT_EQ(r["video"]["last_timestamp"], 1003960 + 2920);
    EXPECT_EQ(r["audio"]["records"], audio);
    EXPECT_EQ(audio, 50);
    EXPECT_EQ(r["audio"]["samples"], audio * 320);
    EXPECT_EQ(r["audio"]["last_timestamp"], 1003960);
    EXPECT_EQ(r["damage"], nullptr);
    // To the end of the last picture, 40 ms after it.
    EXPECT_EQ(r["duration_s"], (1003960 + 2920 + 40 - 1000000) / 1000.0);
    ASSERT_TRUE(r["gaps"].is_array());
    std::vector<Json> gaps(r["gaps"].begin(), r["gaps"].end());
    std::sort(gaps.begin(), gaps.end(),
              [](const Json& a, const Json& b) { return a["stream"] < b["stream"]; });
    const std::vector<Json> expected{
        {{"stream", "audio"}, {"from", 1001000}, {"to", 1003000}, {"length", 2000}},
        {{"stream", "video"}, {"from", 1002920}, {"to", 1004920}, {"length", 2000}},
    };
    EXPECT_EQ(Json(gaps), Json(expected)) << r["gaps"].dump(2);
}

// duration_s: from the earliest timestamp of either stream to the end of
// the last picture (its timestamp and the last step between pictures, 40 ms
// for a lone one) or of the last audio record (its timestamp and its
// samples at 8 per ms), whichever ends later; in seconds, to the ms. Where
// the clock steps back by more than a second, the part after it follows the
// end of the part before.
TEST(Info, DurationRunsFromTheFirstRecordToTheEndOfTheLast)
{
    const Bytes sps = nalUnit(0x67, 8);
    const Bytes samples320 = audioPayload(Bytes(320, 0xD5));  // 40 ms
    const Bytes samples160 = audioPayload(Bytes(160, 0xD5));  // 20 ms
    struct Case {
        const char* what;
        Bytes recording;
        Json duration;
    };
    const Case cases[] = {
        {"audio alone, its last record shorter",
         RecordingBuilder().audio(1000, samples320).audio(1040, samples160).bytes(), 0.06},
        {"one picture: 40 ms",
         RecordingBuilder().video(5000, sps).video(5000, nalUnit(0x65, 20)).bytes(), 0.04},
        {"pictures 100 ms apart, the last lasting as long",
         RecordingBuilder()
             .video(5000, sps)
             .video(5000, nalUnit(0x65, 20))
             .video(5100, nalUnit(0x41, 20))
             .video(5200, nalUnit(0x41, 20))
             .bytes(),
         0.3},
        {"audio that starts first, pictures that end last",
         RecordingBuilder()
             .audio(500, samples320)
             .video(1000, sps)
             .video(1000, nalUnit(0x65, 20))
             .video(1040, nalUnit(0x41, 20))
             .bytes(),
         0.58},
        {"pictures that start first, audio that ends last",
         RecordingBuilder()
             .video(1000, sps)
             .video(1000, nalUnit(0x65, 20))
             .audio(1000, samples320)
             .audio(3000, samples160)
             .bytes(),
         2.02},
        {"timestamps that wrap past 2^31",
         RecordingBuilder().audio(2147483000, samples320).audio(-2147483296, samples320).bytes(),
         1.04},
        {"a clock that steps back by more than a second: what follows comes after",
         RecordingBuilder()
             .video(9000, sps)
             .video(9000, nalUnit(0x65, 20))
             .video(9100, nalUnit(0x41, 20))
             .video(1000, nalUnit(0x41, 20))
             .bytes(),
         0.3},
        {"no records", RecordingBuilder().end().bytes(), nullptr},
        {"audio records without samples", RecordingBuilder().audio(7000, audioPayload({})).bytes(),
         0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeFile(dir / "rec.264", c.recording);
        const Described d = describe(dir, {"rec.264"});
        EXPECT_EQ(d.run.status, 0) << d.run.err;
        ASSERT_EQ(d.recordings.size(), 1u);
        EXPECT_EQ(d.recordings[0]["duration_s"], c.duration) << d.recordings[0].dump(2);
    }
}

// A description that cannot be written is a failure with the system's
// reason, not a silent success.
TEST(Info, AFullStandardOutputIsAFailure)
{
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    TempDir dir;
    writeFile(dir / "rec.264", sampleRecording());
    // The same for the help and the version: what never reached its
    // reader is no success.
    for (const std::string arguments : {"--info rec.264", "--help", "--version"}) {
        SCOPED_TRACE(arguments);
        const Outcome r = run(
            {"sh", "-c", "exec \"$0\" " + arguments + " > /dev/full", hxremuxPath()}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "hxremux: standard output: No space left on device\n");
    }
}
