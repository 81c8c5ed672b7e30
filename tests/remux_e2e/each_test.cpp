// hxremux --each: recordings and folders of them, each converted to its own
// MKV (or -f's) file beside it or under the folder -o names, one line per recording,
// a summary, and the status of the worst outcome.

#include "e2e_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>

namespace {

// The lines of a run's standard error.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// A recording cut inside its last record: converted, but damaged.
Bytes damagedRecording()
{
    Bytes bytes = sampleRecording();
    bytes.resize(bytes.size() - 30);
    return bytes;
}

// cam/ with recordings at two depths, a file that is not a recording (named
// like one), and files that are not named like recordings at all.
void makeCameraFolder(const fs::path& root)
{
    fs::create_directories(root / "cam" / "2024-05-01");
    writeFile(root / "cam" / "a.264", sampleRecording());
    writeFile(root / "cam" / "2024-05-01" / "b.264", sampleRecording());
    writeFile(root / "cam" / "2024-05-01" / "c.265", repeatedSample(1, 0));
    writeFile(root / "cam" / "notes.txt", std::string("not a recording\n"));
    writeFile(root / "cam" / "a.h264", sampleRecording());
}

// The line a conversion of the output `output` (under `dir`) ends with,
// without its line feed.
std::string done(const std::string& output, const TempDir& dir)
{
    std::string line = doneLine(output, dir / output);
    line.pop_back();
    return line;
}

// Two copies of a recording convert to the same bytes when their file
// times are the same: the output's date is its recording's.
constexpr std::int64_t kRecordedNs = 1714564800123456789;  // 2024-05-01 12:00:00.123456789 UTC

}  // namespace

// Every recording under the folder (and only those, at any depth) becomes
// its own MKV file beside it, which ffprobe reads with both streams; the
// lines come in path order, then the summary.
TEST(Each, ConvertsEveryRecordingOfAFolderBesideIt)
{
    REQUIRE_TOOL("ffprobe");
    TempDir dir;
    makeCameraFolder(dir.path());

    const Outcome r = hxremux(dir.path(), {"--each", "cam"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // Each conversion's own line as it is done, then --each's.
    const std::vector<std::string> expected{
        done("cam/2024-05-01/b.mkv", dir),
        "hxremux: cam/2024-05-01/b.264 -> cam/2024-05-01/b.mkv: converted",
        done("cam/2024-05-01/c.mkv", dir),
        "hxremux: cam/2024-05-01/c.265 -> cam/2024-05-01/c.mkv: converted",
        done("cam/a.mkv", dir),
        "hxremux: cam/a.264 -> cam/a.mkv: converted",
        "hxremux: 3 of 3 recordings converted, 0 damaged, 0 failed",
    };
    EXPECT_EQ(linesOf(r.err), expected);
    for (const char* out : {"cam/a.mkv", "cam/2024-05-01/b.mkv", "cam/2024-05-01/c.mkv"}) {
        const Probe probe = ffprobe(dir / out);
        EXPECT_TRUE(probe.readable) << out << ": " << probe.error;
        EXPECT_EQ(probe.videoCodec, "h264") << out;
        EXPECT_EQ(probe.audioCodec, "pcm_alaw") << out;
        EXPECT_GT(probe.videoPackets, 0) << out;
    }
    EXPECT_FALSE(fs::exists(dir / "cam" / "a.h264.mkv"));
    EXPECT_FALSE(fs::exists(dir / "cam" / "notes.txt.mkv"));
}

// Each output is the very file a run on that recording alone makes.
TEST(Each, WritesWhatASingleRunWrites)
{
    TempDir dir;
    fs::create_directories(dir / "single");
    writeFile(dir / "x.264", sampleRecording());
    writeFile(dir / "single" / "x.264", sampleRecording());
    setFileTimes(dir / "x.264", kRecordedNs, kRecordedNs);
    setFileTimes(dir / "single" / "x.264", kRecordedNs, kRecordedNs);

    const Outcome each = hxremux(dir.path(), {"--each", "--audio", "aac", "x.264"});
    const Outcome single = hxremux(dir / "single", {"--audio", "aac", "x.264"});
    ASSERT_EQ(each.status, 0) << each.err;
    ASSERT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(readFile(dir / "x.mkv"), readFile(dir / "single" / "x.mkv"));
}

// With -o DIR, the outputs go under DIR, mirroring the folder given (its
// folders created as needed), and nothing is written beside the recordings;
// a recording named on its own goes straight into DIR.
TEST(Each, OutputFolderMirrorsTheFolderGiven)
{
    TempDir dir;
    makeCameraFolder(dir.path());
    writeFile(dir / "loose.264", sampleRecording());
    const std::string before = listing(dir / "cam");

    const Outcome r = hxremux(dir.path(), {"--each", "-o", "out/mkv", "cam", "loose.264"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(dir / "out" / "mkv" / "a.mkv"));
    EXPECT_TRUE(fs::is_regular_file(dir / "out" / "mkv" / "2024-05-01" / "b.mkv"));
    EXPECT_TRUE(fs::is_regular_file(dir / "out" / "mkv" / "2024-05-01" / "c.mkv"));
    EXPECT_TRUE(fs::is_regular_file(dir / "out" / "mkv" / "loose.mkv"));
    EXPECT_EQ(listing(dir / "cam"), before);
    const std::vector<std::string> expected{
        done("out/mkv/2024-05-01/b.mkv", dir),
        "hxremux: cam/2024-05-01/b.264 -> out/mkv/2024-05-01/b.mkv: converted",
        done("out/mkv/2024-05-01/c.mkv", dir),
        "hxremux: cam/2024-05-01/c.265 -> out/mkv/2024-05-01/c.mkv: converted",
        done("out/mkv/a.mkv", dir),
        "hxremux: cam/a.264 -> out/mkv/a.mkv: converted",
        done("out/mkv/loose.mkv", dir),
        "hxremux: loose.264 -> out/mkv/loose.mkv: converted",
        "hxremux: 4 of 4 recordings converted, 0 damaged, 0 failed",
    };
    EXPECT_EQ(linesOf(r.err), expected);
}

// The status is that of the worst outcome among the recordings: 3 when
// everything was converted but something was damaged, 1 as soon as
// anything failed; each recording is tried whatever happened to the ones
// before it, and hxremux's own message about it comes before its line (a
// converted one's: the line saying its output is done). A file found in the
// folder that is named like a recording but is none (a raw H.264 or H.265
// stream, a text, an empty file) is skipped with a line of its own and
// counts for nothing; named on the command line, it is converted as asked,
// and fails.
TEST(Each, StatusAndSummaryCountEveryOutcome)
{
    enum class Result { Converted, Damaged, Failed, Skipped };
    struct File {
        const char* name;
        Bytes bytes;
        Result result;
    };
    struct Case {
        const char* name;
        std::vector<File> files;
        std::vector<std::string> words;  // what --each is given
        int status;
        const char* summary;
    };
    const Bytes sample = sampleRecording();
    // The file header alone: a recording, with nothing in it to convert.
    const Bytes empty(sample.begin(), sample.begin() + 16);
    const Bytes text{'n', 'o', 'p', 'e', '\n'};
    // An H.264 stream as an encoder writes it (a sequence parameter set
    // after a four-byte start code), and an H.265 one after a three-byte
    // start code (a video parameter set).
    const Bytes rawH264{0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x0D, 0xD9, 0x01, 0x41, 0xFB};
    const Bytes rawH265{0, 0, 1, 0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF, 0x01, 0x60};
    const std::vector<std::string> folder{"cam"};
    const std::vector<Case> cases{
        {"all good",
         {{"a.264", sample, Result::Converted}},
         folder,
         0,
         "hxremux: 1 of 1 recordings converted, 0 damaged, 0 failed"},
        {"damaged",
         {{"a.264", sample, Result::Converted}, {"b.264", damagedRecording(), Result::Damaged}},
         folder,
         3,
         "hxremux: 2 of 2 recordings converted, 1 damaged, 0 failed"},
        {"failed",
         {{"a.264", empty, Result::Failed},
          {"b.264", damagedRecording(), Result::Damaged},
          {"c.264", sample, Result::Converted}},
         folder,
         1,
         "hxremux: 2 of 3 recordings converted, 1 damaged, 1 failed"},
        {"files named like recordings that are none",
         {{"a.264", sample, Result::Converted},
          {"b.264", rawH264, Result::Skipped},
          {"c.265", rawH265, Result::Skipped},
          {"d.264", text, Result::Skipped},
          {"e.264", Bytes{}, Result::Skipped}},
         folder,
         0,
         "hxremux: 1 of 1 recordings converted, 0 damaged, 0 failed"},
        {"none but those",
         {{"raw.264", rawH264, Result::Skipped}},
         folder,
         0,
         "hxremux: 0 of 0 recordings converted, 0 damaged, 0 failed"},
        {"one named on the command line",
         {{"raw.264", rawH264, Result::Failed}},
         {"cam/raw.264"},
         1,
         "hxremux: 0 of 1 recordings converted, 0 damaged, 1 failed"},
        {"nothing to convert",
         {},
         folder,
         0,
         "hxremux: 0 of 0 recordings converted, 0 damaged, 0 failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directory(dir / "cam");
        for (const File& file : c.files) writeFile(dir / "cam" / file.name, file.bytes);
        std::vector<std::string> args{"--each"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        const Outcome r = hxremux(dir.path(), args);
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::vector<std::string> lines = linesOf(r.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.summary);
        for (const File& file : c.files) {
            SCOPED_TRACE(file.name);
            const std::string recording = std::string("cam/") + file.name;
            const std::string output = recording.substr(0, recording.size() - 4) + ".mkv";
            const bool converted =
                file.result == Result::Converted || file.result == Result::Damaged;
            EXPECT_EQ(fs::exists(dir / output), converted) << output;
            std::string line = "hxremux: " + recording + " -> " + output + ": ";
            switch (file.result) {
                case Result::Converted:
                    line += "converted";
                    break;
                case Result::Damaged:
                    line += "converted, damaged";
                    break;
                case Result::Failed:
                    line += "failed";
                    break;
                case Result::Skipped:
                    line = "hxremux: " + recording + ": not a camera recording: skipped";
                    break;
            }
            const auto at = std::find(lines.begin(), lines.end(), line);
            ASSERT_NE(at, lines.end()) << line << "\n" << r.err;
            if (file.result == Result::Skipped) continue;
            // The recording's own message, or its output's, is just before
            // its line.
            ASSERT_NE(at, lines.begin());
            if (file.result == Result::Converted) {
                EXPECT_EQ(*(at - 1), done(output, dir));
            } else {
                EXPECT_EQ((at - 1)->rfind("hxremux: " + recording + ": ", 0), 0u) << *(at - 1);
            }
        }
    }
}

// Run again over the same folder, what was converted is skipped (status
// 0, counted apart, the files untouched) and only what is new converted.
// An output older than its recording was made from an earlier recording of
// that name: it is kept without -y (that recording fails) and replaced
// with it.
TEST(Each, RunAgainSkipsWhatIsConverted)
{
    TempDir dir;
    fs::create_directory(dir / "cam");
    writeFile(dir / "cam" / "a.264", sampleRecording());
    writeFile(dir / "cam" / "b.264", sampleRecording());
    setFileTimes(dir / "cam" / "a.264", kRecordedNs, kRecordedNs);
    setFileTimes(dir / "cam" / "b.264", kRecordedNs, kRecordedNs);
    const Outcome first = hxremux(dir.path(), {"--each", "cam"});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string a = readFile(dir / "cam" / "a.mkv");
    const auto aMade = fs::last_write_time(dir / "cam" / "a.mkv");

    writeFile(dir / "cam" / "c.264", sampleRecording());
    // What a run over a.264 killed outright left behind.
    writeFile(dir / "cam" / ".a.mkv.abcdef.part", std::string("cut short"));
    const Outcome again = hxremux(dir.path(), {"--each", "cam"});
    EXPECT_EQ(again.status, 0) << again.err;
    const std::vector<std::string> expected{
        "hxremux: cam/a.264 -> cam/a.mkv: already converted: skipped",
        "hxremux: cam/b.264 -> cam/b.mkv: already converted: skipped",
        done("cam/c.mkv", dir),
        "hxremux: cam/c.264 -> cam/c.mkv: converted",
        "hxremux: 1 of 3 recordings converted (2 already were), 0 damaged, 0 failed",
    };
    EXPECT_EQ(linesOf(again.err), expected);
    EXPECT_EQ(readFile(dir / "cam" / "a.mkv"), a);
    EXPECT_EQ(fs::last_write_time(dir / "cam" / "a.mkv"), aMade);
    EXPECT_FALSE(fs::exists(dir / "cam" / ".a.mkv.abcdef.part"));
    EXPECT_TRUE(fs::is_regular_file(dir / "cam" / "c.mkv"));

    // An output from before its recording.
    writeFile(dir / "cam" / "b.mkv", std::string("mine"));
    fs::last_write_time(dir / "cam" / "b.mkv",
                        fs::last_write_time(dir / "cam" / "b.264") - std::chrono::hours(1));
    const Outcome kept = hxremux(dir.path(), {"--each", "cam/b.264"});
    EXPECT_EQ(kept.status, 1) << kept.err;
    EXPECT_EQ(readFile(dir / "cam" / "b.mkv"), "mine");
    EXPECT_NE(kept.err.find("hxremux: cam/b.mkv: already exists (use -y to replace it)"),
              std::string::npos)
        << kept.err;

    // -y converts everything again.
    const Outcome replaced = hxremux(dir.path(), {"--each", "-y", "cam"});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(readFile(dir / "cam" / "b.mkv"), a);
    EXPECT_EQ(linesOf(replaced.err).back(),
              "hxremux: 3 of 3 recordings converted, 0 damaged, 0 failed");
}

// -f gives --each's container: MP4 files, with AAC as MP4 takes by default,
// each the very file a single run to MP4 makes.
TEST(Each, FormatGivesTheContainer)
{
    REQUIRE_TOOL("ffprobe");
    TempDir dir;
    fs::create_directories(dir / "single");
    writeFile(dir / "x.264", sampleRecording());
    writeFile(dir / "single" / "x.264", sampleRecording());
    setFileTimes(dir / "x.264", kRecordedNs, kRecordedNs);
    setFileTimes(dir / "single" / "x.264", kRecordedNs, kRecordedNs);

    const Outcome each = hxremux(dir.path(), {"--each", "-f", "mp4", "x.264"});
    ASSERT_EQ(each.status, 0) << each.err;
    const std::vector<std::string> expected{
        done("x.mp4", dir), "hxremux: x.264 -> x.mp4: converted",
        "hxremux: 1 of 1 recordings converted, 0 damaged, 0 failed"};
    EXPECT_EQ(linesOf(each.err), expected);
    const Probe probe = ffprobe(dir / "x.mp4");
    EXPECT_TRUE(probe.readable) << probe.error;
    EXPECT_EQ(probe.audioCodec, "aac");
    const Outcome single = hxremux(dir / "single", {"-o", "x.mp4", "x.264"});
    ASSERT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(readFile(dir / "x.mp4"), readFile(dir / "single" / "x.mp4"));
    EXPECT_FALSE(fs::exists(dir / "x.mkv"));
}

// Two recordings that would write the same file are refused before
// anything is written.
TEST(Each, RefusesTwoRecordingsWithOneOutput)
{
    TempDir dir;
    fs::create_directory(dir / "cam");
    writeFile(dir / "cam" / "a.264", sampleRecording());
    writeFile(dir / "cam" / "a.265", repeatedSample(1, 0));
    const std::string before = listing(dir / "cam");

    const Outcome r = hxremux(dir.path(), {"--each", "cam"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "hxremux: cam/a.265: would be written to cam/a.mkv, as cam/a.264 is: convert one "
              "of them on its own with -o\n");
    EXPECT_EQ(listing(dir / "cam"), before);
}

// What --each cannot be combined with, and what it lifts: several
// recordings need no -o, and -o names a folder, not a file: a name with a
// container's extension is refused unless it is a folder already.
TEST(Each, UsageErrors)
{
    TempDir dir;
    const Outcome info = hxremux(dir.path(), {"--each", "--info", "a.264"});
    EXPECT_EQ(info.status, 2);
    EXPECT_EQ(info.err,
              "hxremux: --info writes no file: it takes no --each\n"
              "Try 'hxremux --help' for more information.\n");
    const Outcome none = hxremux(dir.path(), {"--each"});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err,
              "hxremux: no recording given\nTry 'hxremux --help' for more information.\n");
    const Outcome value = hxremux(dir.path(), {"--each=1", "a.264"});
    EXPECT_EQ(value.status, 2);
    EXPECT_EQ(value.err,
              "hxremux: --each takes no value\nTry 'hxremux --help' for more information.\n");

    writeFile(dir / "a.264", sampleRecording());
    writeFile(dir / "b.264", sampleRecording());
    const Outcome file = hxremux(dir.path(), {"--each", "-o", "out.mp4", "a.264", "b.264"});
    EXPECT_EQ(file.status, 2);
    EXPECT_EQ(file.err,
              "hxremux: --each makes a file for each recording: -o names the folder they go "
              "to, not 'out.mp4' (for MP4 files: --each -f mp4)\n"
              "Try 'hxremux --help' for more information.\n");
    EXPECT_FALSE(fs::exists(dir / "out.mp4"));
    fs::create_directory(dir / "out.mp4");
    const Outcome two = hxremux(dir.path(), {"--each", "-o", "out.mp4", "a.264", "b.264"});
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_TRUE(fs::is_regular_file(dir / "out.mp4" / "a.mkv"));
    EXPECT_TRUE(fs::is_regular_file(dir / "out.mp4" / "b.mkv"));
}
