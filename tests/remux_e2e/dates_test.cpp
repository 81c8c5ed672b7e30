// The output's date and file times: the date where its first recording
// started (that recording's time of modification, when the camera stopped
// writing it, less its length), read back by ffprobe, mkvinfo and
// mediainfo; the file times those of its last recording, read back by
// stat; none from standard input.

#include "e2e_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>

namespace {

using Json = nlohmann::json;

constexpr std::int64_t kMs = 1000000;  // nanoseconds
constexpr std::int64_t kSecond = 1000 * kMs;
// When the camera stopped writing the recordings: 2024-05-01 12:00:00 UTC
// and a fraction of a second (which the date leaves out: a copy of the file
// may not keep it), and six minutes later; each read a day later.
constexpr std::int64_t kFirstEnded = 1714564800 * kSecond + 250 * kMs + 123456;
constexpr std::int64_t kSecondEnded = kFirstEnded + 360 * kSecond;
constexpr std::int64_t kDay = 86400 * kSecond;

// A time in milliseconds since 1970 as the outputs give it: "2024-05-01
// 11:59:56.250" (`T` and `Z` as in ISO 8601, where `iso`), to the
// millisecond or, `toSecond`, the second.
std::string dateText(std::int64_t ms, bool iso, bool toSecond)
{
    using namespace std::chrono;
    const sys_time<milliseconds> t{milliseconds{ms}};
    const sys_days day = floor<days>(t);
    const year_month_day ymd{day};
    const long long into = (t - day).count();
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u%c%02lld:%02lld:%02lld",
                  static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), iso ? 'T' : ' ', into / 3600000,
                  into / 60000 % 60, into / 1000 % 60);
    std::string out = text;
    if (!toSecond) {
        std::snprintf(text, sizeof text, ".%03lld", into % 1000);
        out += text;
    }
    return out;
}

// The output's creation_time as ffprobe reads it ("" where it has none).
std::string creationTime(const fs::path& file)
{
    const Outcome r = run({"ffprobe", "-v", "error", "-show_entries", "format_tags=creation_time",
                           "-of", "default=noprint_wrappers=1:nokey=1", file.string()},
                          file.parent_path());
    std::string text = r.out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// mediainfo's field of the file's General section.
std::string mediainfo(const fs::path& file, const std::string& field)
{
    const Outcome r =
        run({"mediainfo", "--Inform=General;%" + field + "%", file.string()}, file.parent_path());
    std::string text = r.out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The recordings' lengths in milliseconds, as --info gives them.
std::vector<std::int64_t> lengthsMs(const fs::path& dir, const std::vector<std::string>& files)
{
    std::vector<std::string> args{"--info"};
    args.insert(args.end(), files.begin(), files.end());
    const Outcome r = hxremux(dir, args);
    const Json described = Json::parse(r.out);
    std::vector<std::int64_t> lengths;
    for (const Json& j : described.at("recordings"))
        lengths.push_back(std::llround(j.at("duration_s").get<double>() * 1000));
    return lengths;
}

struct DateCase {
    const char* name;
    std::vector<std::pair<const char*, Bytes>> recordings;  // ended kFirstEnded, kSecondEnded
};

}  // namespace

// Converted to each container, the output carries the first recording's
// start: as MP4's and QuickTime's creation time (to the second, which they
// keep), as Matroska's DateUTC (to the millisecond; mkvinfo shows its
// seconds) and its tag DATE_RECORDED; and the output has its last
// recording's modification and access times. The same whether it is
// written in one walk (its date written over once the length is known),
// after a second walk (the audio first comes 16 s in), or joined.
TEST(Dates, OutputStartsWhereItsFirstRecordingStarted)
{
    REQUIRE_TOOL("ffprobe");
    REQUIRE_TOOL("mkvinfo");
    REQUIRE_TOOL("mediainfo");
    const std::vector<DateCase> cases{
        {"one walk", {{"rec.264", sampleRecording()}}},
        {"a second walk", {{"late.264", sampleWithLateAudio(16000, 5)}}},
        {"joined", {{"a.264", sampleRecording()}, {"b.264", repeatedSample(3, 4000)}}},
    };
    for (const DateCase& c : cases) {
        TempDir dir;
        std::vector<std::string> names;
        for (std::size_t i = 0; i < c.recordings.size(); ++i) {
            const auto& [name, bytes] = c.recordings[i];
            writeFile(dir / name, bytes);
            const std::int64_t ended = i == 0 ? kFirstEnded : kSecondEnded;
            setFileTimes(dir / name, ended, ended + kDay);
            names.push_back(name);
        }
        const std::int64_t startMs =
            kFirstEnded / kSecond * 1000 - lengthsMs(dir.path(), names).front();
        const FileTimesNs last = fileTimesOf(dir / names.back());
        for (const char* container : {"mkv", "mp4", "mov"}) {
            SCOPED_TRACE(std::string(c.name) + " to " + container);
            const std::string output = std::string("out.") + container;
            std::vector<std::string> args{"-q", "-y", "-o", output};
            args.insert(args.end(), names.begin(), names.end());
            const Outcome r = hxremux(dir.path(), args);
            ASSERT_EQ(r.status, 0) << r.err;
            const FileTimesNs times = fileTimesOf(dir / output);
            EXPECT_EQ(times.modified, last.modified);
            EXPECT_EQ(times.accessed, last.accessed);

            const bool mkv = std::string(container) == "mkv";
            EXPECT_EQ(creationTime(dir / output),
                      dateText(startMs, true, !mkv) + (mkv ? "000Z" : ".000000Z"));
            const std::string toSecond = dateText(startMs, false, true);
            EXPECT_EQ(mediainfo(dir / output, "Encoded_Date"), toSecond + " UTC");
            if (mkv) {
                EXPECT_EQ(mediainfo(dir / output, "Recorded_Date"),
                          dateText(startMs, false, false));
                const Outcome info = run({"mkvinfo", output}, dir.path());
                EXPECT_NE(info.out.find("+ Date: " + toSecond + " UTC"), std::string::npos)
                    << info.out;
            } else {
                EXPECT_EQ(mediainfo(dir / output, "Tagged_Date"), toSecond + " UTC");
            }
        }
    }
}

// Into standard output from a file, the date is known before anything is
// written and is the same; from standard input there is no file time: no
// date, and the output keeps the time it was written.
TEST(Dates, NoneFromStandardInput)
{
    REQUIRE_TOOL("ffprobe");
    TempDir dir;
    writeFile(dir / "rec.264", sampleRecording());
    setFileTimes(dir / "rec.264", kFirstEnded, kFirstEnded);
    const std::string start = dateText(kFirstEnded / kSecond * 1000 - 4000, true, false) + "000Z";
    for (const char* container : {"mkv", "mp4"}) {
        SCOPED_TRACE(container);
        const std::string file = std::string("file.") + container;
        const std::string streamed = std::string("streamed.") + container;
        const std::string piped = std::string("piped.") + container;
        const Outcome toFile = hxremux(dir.path(), {"-q", "-o", file, "rec.264"});
        ASSERT_EQ(toFile.status, 0) << toFile.err;
        const Outcome toStream =
            run({"/bin/sh", "-c",
                 "'" + hxremuxPath() + "' -q -o - -f " + container + " rec.264 >" + streamed},
                dir.path());
        ASSERT_EQ(toStream.status, 0) << toStream.err;
        const Outcome fromStream =
            run({"/bin/sh", "-c", "cat rec.264 | '" + hxremuxPath() + "' -q -o " + piped + " -"},
                dir.path());
        ASSERT_EQ(fromStream.status, 0) << fromStream.err;

        const bool mkv = std::string(container) == "mkv";
        const std::string expected = mkv ? start : start.substr(0, 19) + ".000000Z";
        EXPECT_EQ(creationTime(dir / file), expected);
        EXPECT_EQ(creationTime(dir / streamed), expected);
        EXPECT_EQ(creationTime(dir / piped), "");
        EXPECT_GT(fileTimesOf(dir / piped).modified, kFirstEnded + kDay);
    }
}

// --each gives every output its recording's times: a folder of outputs
// sorts by time as the recordings do, and a second run finds each output
// up to date (no older than its recording) and skips it.
TEST(Dates, EachOutputHasItsRecordingsTimes)
{
    TempDir dir;
    fs::create_directory(dir / "cam");
    const char* names[] = {"a.264", "b.264", "c.264"};
    // Recorded in the other order than their names sort.
    for (int i = 0; i < 3; ++i) {
        writeFile(dir / "cam" / names[i], sampleRecording());
        setFileTimes(dir / "cam" / names[i], kSecondEnded - i * 60 * kSecond, kSecondEnded + kDay);
    }
    const Outcome first = hxremux(dir.path(), {"-q", "--each", "cam"});
    ASSERT_EQ(first.status, 0) << first.err;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string base = std::string(name).substr(0, 1);
        const FileTimesNs recording = fileTimesOf(dir / "cam" / name);
        const FileTimesNs output = fileTimesOf(dir / "cam" / (base + ".mkv"));
        EXPECT_EQ(output.modified, recording.modified);
        EXPECT_EQ(output.accessed, recording.accessed);
    }
    const Outcome again = hxremux(dir.path(), {"--each", "cam"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("0 of 3 recordings converted (3 already were)"), std::string::npos)
        << again.err;
}
