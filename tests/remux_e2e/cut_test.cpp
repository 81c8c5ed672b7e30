// --from and --to: the cut holds the whole output's video packets from the
// key picture at or before --from up to --to, and its A-law audio sample
// for sample from the same place, both moved to zero (read back by ffprobe
// and ffmpeg); MP4 and MOV cuts start both streams at zero; --each cuts
// every recording.

#include "e2e_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Packet {
    int stream;
    std::int64_t pts;  // milliseconds: Matroska's time base
    bool key;
    std::string hash;
};

std::vector<Packet> packetsOf(const fs::path& dir, const std::string& file)
{
    const Outcome r = run({"ffprobe", "-v", "error", "-show_data_hash", "MD5", "-show_entries",
                           "packet=stream_index,pts,flags,data_hash", "-of", "csv=p=0", file},
                          dir);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Packet> packets;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        // stream_index,pts,flags,data_hash
        std::istringstream fields(line);
        std::string stream, pts, flags, hash;
        std::getline(fields, stream, ',');
        std::getline(fields, pts, ',');
        std::getline(fields, flags, ',');
        std::getline(fields, hash, ',');
        packets.push_back({std::stoi(stream), std::stoll(pts), flags.find('K') == 0, hash});
    }
    return packets;
}

// The A-law samples of a Matroska file, one after the other.
std::string alawOf(const fs::path& dir, const std::string& file)
{
    const Outcome r = run(
        {"ffmpeg", "-v", "error", "-i", file, "-map", "0:a", "-c", "copy", "-f", "alaw", "-"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// "9.500", as --from and --to take it.
std::string secondsText(std::int64_t ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    return text;
}

}  // namespace

TEST(Cut, KeepsTheWholeOutputsPacketsAndSync)
{
    REQUIRE_TOOL("ffprobe");
    REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    writeFile(dir / "a.264", sampleRecording());
    writeFile(dir / "b.264", repeatedSample(3, 4000));
    const Outcome whole = hxremux(dir.path(), {"-q", "-o", "whole.mkv", "a.264", "b.264"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::vector<Packet> all = packetsOf(dir.path(), "whole.mkv");
    const std::string allAudio = alawOf(dir.path(), "whole.mkv");
    std::optional<std::int64_t> audioStart;
    for (const Packet& p : all) {
        if (p.stream == 1 && !audioStart) audioStart = p.pts;
    }
    ASSERT_TRUE(audioStart);

    const struct {
        const char* what;
        std::optional<std::int64_t> fromMs, toMs;
    } cases[] = {
        {"inside the second recording", 9500, 13300},
        {"across the join", 3100, 6000},
        {"from a key picture to the end", 2000, std::nullopt},
        {"to alone", std::nullopt, 2500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"-y", "-o", "cut.mkv"};
        if (c.fromMs) args.insert(args.end(), {"--from", secondsText(*c.fromMs)});
        if (c.toMs) args.insert(args.end(), {"--to", secondsText(*c.toMs)});
        args.insert(args.end(), {"a.264", "b.264"});
        const Outcome r = hxremux(dir.path(), args);
        ASSERT_EQ(r.status, 0) << r.err;

        // The start: the key picture at or before --from.
        std::int64_t start = 0;
        for (const Packet& p : all) {
            if (p.stream == 0 && p.key && p.pts <= c.fromMs.value_or(0)) start = p.pts;
        }
        const std::int64_t end = c.toMs.value_or(INT64_MAX);
        if (c.fromMs && start != *c.fromMs) {
            EXPECT_NE(r.err.find("cut.mkv: starts at "), std::string::npos) << r.err;
        }

        std::vector<Packet> expected;
        for (const Packet& p : all) {
            if (p.stream == 0 && p.pts >= start && p.pts < end)
                expected.push_back({0, p.pts - start, p.key, p.hash});
        }
        std::vector<Packet> video;
        for (const Packet& p : packetsOf(dir.path(), "cut.mkv")) {
            if (p.stream == 0) video.push_back(p);
        }
        ASSERT_EQ(video.size(), expected.size());
        for (std::size_t i = 0; i < video.size(); ++i) {
            EXPECT_EQ(video[i].pts, expected[i].pts) << i;
            EXPECT_EQ(video[i].hash, expected[i].hash) << i;
        }
        ASSERT_TRUE(video.front().key);

        // The audio: the whole output's samples from the same start to the
        // same end, starting at zero.
        const std::int64_t from = (start - *audioStart) * 8;
        const std::int64_t to = std::min<std::int64_t>(c.toMs ? (end - *audioStart) * 8 : INT64_MAX,
                                                       static_cast<std::int64_t>(allAudio.size()));
        ASSERT_GE(from, 0);
        EXPECT_TRUE(
            alawOf(dir.path(), "cut.mkv") ==
            allAudio.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
        const Probe probe = ffprobe(dir / "cut.mkv");
        EXPECT_EQ(probe.audioStart, 0.0);
        EXPECT_EQ(probe.videoStart, 0.0);
    }
}

// MP4 (AAC) and MOV (A-law) cuts: both streams from zero, as long as the cut.
TEST(Cut, MP4AndMOVStartBothStreamsAtZero)
{
    REQUIRE_TOOL("ffprobe");
    TempDir dir;
    writeFile(dir / "rec.264", repeatedSample(3, 4000));
    for (const char* output : {"cut.mp4", "cut.mov"}) {
        SCOPED_TRACE(output);
        const Outcome r =
            hxremux(dir.path(), {"-q", "--from", "4.5", "--to", "9.5", "-o", output, "rec.264"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Probe probe = ffprobe(dir / output);
        ASSERT_TRUE(probe.readable) << probe.error;
        EXPECT_EQ(probe.videoStart, 0.0);
        ASSERT_TRUE(probe.audioStart);
        EXPECT_LT(*probe.audioStart, 0.13);  // AAC's priming, at most
        ASSERT_TRUE(probe.duration);
        EXPECT_NEAR(*probe.duration, 5.5, 0.15);  // from the key picture at 4 s
    }
}

TEST(Cut, EachCutsEveryRecordingAndPastTheEndIsAFailure)
{
    REQUIRE_TOOL("ffprobe");
    TempDir dir;
    writeFile(dir / "a.264", sampleRecording());
    writeFile(dir / "b.264", repeatedSample(2, 4000));
    const Outcome r = hxremux(dir.path(), {"-q", "--each", "--from", "2", "--to", "3", "."});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* output : {"a.mkv", "b.mkv"}) {
        const Probe probe = ffprobe(dir / output);
        ASSERT_TRUE(probe.duration) << output;
        EXPECT_NEAR(*probe.duration, 1.0, 0.05) << output;
    }
    const Outcome past = hxremux(dir.path(), {"--from", "60", "-o", "past.mkv", "a.264"});
    EXPECT_EQ(past.status, 1);
    EXPECT_EQ(past.err,
              "hxremux: past.mkv: nothing lies between --from and --to: the "
              "recordings last 0:04\n");
    EXPECT_FALSE(fs::exists(dir / "past.mkv"));
}
