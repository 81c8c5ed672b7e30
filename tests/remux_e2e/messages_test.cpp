// hxremux's messages and exit statuses, run by run: usage errors (2),
// failures (1), damaged recordings (3), --help and --version (0); the
// default output's name, and what -y changes. Each run is in a fresh folder,
// and every folder is listed afterwards: a run that fails leaves nothing.

#include "e2e_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <functional>

namespace {

constexpr const char* kTryHelp = "Try 'hxremux --help' for more information.\n";

// A folder holding the sample as rec.264.
struct SampleFolder {
    TempDir dir;
    SampleFolder() { writeFile(dir / "rec.264", sampleRecording()); }
};

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The sample's records before the cut, counted by kind.
struct Counted {
    long pictures = 0, audio = 0;
};
Counted completeRecordsBefore(const Bytes& file, std::size_t cut)
{
    Counted c;
    for (const RecordSpan& s : recordSpans(file)) {
        if (s.end > cut) break;
        if (s.tag == "HXAF") ++c.audio;
        if (s.tag == "HXVF" && (s.nalType == 1 || s.nalType == 5)) ++c.pictures;
    }
    return c;
}

}  // namespace

// Usage errors: status 2, nothing on standard output, nothing written.
TEST(Messages, UsageErrors)
{
    struct Case {
        std::vector<std::string> args;
        std::string message;  // the whole of standard error
    };
    const std::string tryHelp = kTryHelp;
    const Case cases[] = {
        {{}, "hxremux: no recording given\n" + tryHelp},
        {{"-q"}, "hxremux: no recording given\n" + tryHelp},
        {{"rec.264", "rec.264"},
         "hxremux: several recordings are joined into one file: name it with -o\n" + tryHelp},
        {{"-o", "out.avi", "rec.264"},
         "hxremux: out.avi: unknown container: the name must end in .mkv, .mp4 or .mov\n"},
        {{"-o", "out", "rec.264"},
         "hxremux: out: unknown container: the name must end in .mkv, .mp4 or .mov\n"},
        {{"-o", "mkv", "rec.264"},
         "hxremux: mkv: unknown container: the name must end in .mkv, .mp4 or .mov\n"},
        {{"-o", "out.mkv/", "rec.264"},
         "hxremux: out.mkv/: unknown container: the name must end in .mkv, .mp4 or .mov\n"},
        {{"--audio", "copy", "-o", "out.mp4", "rec.264"},
         "hxremux: MP4 cannot hold A-law audio: use --audio aac or none, or a .mkv or .mov "
         "output\n" +
             tryHelp},
        {{"--info", "-o", "out.mkv", "rec.264"},
         "hxremux: --info writes no file: it takes no -o\n" + tryHelp},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += " " + a;
        SCOPED_TRACE("hxremux" + shown);
        SampleFolder f;
        const std::string before = listing(f.dir.path());
        const Outcome r = hxremux(f.dir.path(), c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(listing(f.dir.path()), before);
    }
}

// The command-line parser's own words for options it does not take: still
// "hxremux: ", the option named, the pointer to --help, status 2.
TEST(Messages, UsageErrorsInTheParsersWords)
{
    struct Case {
        std::vector<std::string> args;
        std::string named;  // must appear in the message
    };
    const Case cases[] = {
        {{"--bogus", "rec.264"}, "--bogus"},    {{"-Z", "rec.264"}, "-Z"},
        {{"--audio", "mp3", "rec.264"}, "mp3"}, {{"--audio", "COPY", "rec.264"}, "COPY"},
        {{"rec.264", "-o"}, "--output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        SampleFolder f;
        const std::string before = listing(f.dir.path());
        const Outcome r = hxremux(f.dir.path(), c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(startsWith(r.err, "hxremux: ")) << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_TRUE(endsWith(r.err, kTryHelp)) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(listing(f.dir.path()), before);
    }
}

TEST(Messages, HelpListsEveryOptionAndTheExitStatuses)
{
    TempDir dir;
    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        const Outcome r = hxremux(dir.path(), {flag});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(startsWith(r.out, "Usage: hxremux [OPTIONS] RECORDING...\n")) << r.out;
        for (const char* option :
             {"-o, --output FILE", "--audio MODE", "copy", "aac", "none", "-y, --overwrite",
              "-q, --quiet", "--info", "-h, --help", "-V, --version", ".mkv", ".mp4", ".mov"}) {
            EXPECT_NE(r.out.find(option), std::string::npos) << option;
        }
        const std::string statuses = r.out.substr(r.out.find("Exit status"));
        for (const char* line : {"\n  0  done\n", "\n  1  failure", "\n  2  usage error\n",
                                 "\n  3  the output was made"}) {
            EXPECT_NE(statuses.find(line), std::string::npos) << line;
        }
    }
    // Help wins over everything else on the line, which is not looked at.
    const Outcome r = hxremux(dir.path(), {"--help", "missing.264", "-o", "x.avi"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Messages, VersionIsTheProjectsVersion)
{
    TempDir dir;
    const std::string version = projectVersion();
    // "hxremux VERSION", with " (git COMMIT)" where the build had one.
    const auto matches = [&version](const std::string& out) {
        const std::string head = "hxremux " + version;
        if (out == head + "\n") return true;
        const std::string git = head + " (git ";
        if (out.rfind(git, 0) != 0 || out.size() < git.size() + 3) return false;
        const std::string commit = out.substr(git.size(), out.size() - git.size() - 2);
        return out.compare(out.size() - 2, 2, ")\n") == 0 && commit.size() >= 7 &&
               commit.size() <= 40 &&
               commit.find_first_not_of("0123456789abcdef") == std::string::npos;
    };
    for (const char* flag : {"--version", "-V"}) {
        SCOPED_TRACE(flag);
        const Outcome r = hxremux(dir.path(), {flag});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(matches(r.out)) << r.out << " vs version " << version;
    }
}

// Failures: status 1, one message naming the file, nothing left behind.
TEST(Messages, Failures)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> setUp;  // in a folder holding rec.264
        std::vector<std::string> args;
        std::string message;
    };
    const Bytes sample = sampleRecording();
    const std::vector<RecordSpan> spans = recordSpans(sample);
    // The sample without its key pictures: slices and parameter sets, but
    // nothing to read the picture size from.
    Bytes noKeyPictures(sample.begin(), sample.begin() + 16);
    for (const RecordSpan& s : spans) {
        if (s.nalType == 5) continue;
        noKeyPictures.insert(noKeyPictures.end(),
                             sample.begin() + static_cast<std::ptrdiff_t>(s.start),
                             sample.begin() + static_cast<std::ptrdiff_t>(s.end));
    }
    const Case cases[] = {
        {"a missing file",
         nullptr,
         {"missing.264"},
         "hxremux: missing.264: No such file or directory\n"},
        {"a missing file among others",
         nullptr,
         {"-o", "out.mkv", "rec.264", "missing.264"},
         "hxremux: missing.264: No such file or directory\n"},
        {"a folder",
         [](const fs::path& d) { fs::create_directory(d / "folder.264"); },
         {"folder.264"},
         "hxremux: folder.264: not a regular file\n"},
        {"a text file",
         [](const fs::path& d) { writeFile(d / "notes.264", std::string("HXV? is not a tag\n")); },
         {"notes.264"},
         "hxremux: notes.264: not a recording: it does not start with HXVS or HXVT\n"},
        {"an empty file",
         [](const fs::path& d) { writeFile(d / "empty.264", std::string()); },
         {"empty.264"},
         "hxremux: empty.264: not a recording: it does not start with HXVS or HXVT\n"},
        {"a file header alone",
         [](const fs::path& d) { writeFile(d / "bare.264", RecordingBuilder("HXVT", 0).bytes()); },
         {"bare.264"},
         "hxremux: bare.264: holds no pictures and no audio samples\n"},
        {"an end record alone",
         [](const fs::path& d) { writeFile(d / "bare.264", RecordingBuilder().end().bytes()); },
         {"-o", "out.mp4", "rec.264", "bare.264"},
         "hxremux: bare.264: holds no pictures and no audio samples\n"},
        {"an audio record without samples",
         [](const fs::path& d) {
             writeFile(d / "bare.264", RecordingBuilder().audio(0, Bytes(4, 0)).bytes());
         },
         {"bare.264"},
         "hxremux: bare.264: holds no pictures and no audio samples\n"},
        {"slices without parameter sets",
         [](const fs::path& d) {
             writeFile(d / "slices.264", RecordingBuilder().video(0, nalUnit(0x65, 40)).bytes());
         },
         {"slices.264"},
         "hxremux: slices.264: cannot tell H.264 from H.265: the video has no parameter sets\n"},
        {"no key picture",
         [&](const fs::path& d) { writeFile(d / "nokey.264", noKeyPictures); },
         {"nokey.264"},
         "hxremux: nokey.264: cannot find the picture size: no key picture with its parameter "
         "sets\n"},
        {"an existing output",
         [](const fs::path& d) { writeFile(d / "rec.mkv", std::string("keep me")); },
         {"rec.264"},
         "hxremux: rec.mkv: already exists (use -y to replace it)\n"},
        {"an existing folder under the output's name",
         [](const fs::path& d) { fs::create_directory(d / "out.mov"); },
         {"-o", "out.mov", "rec.264"},
         "hxremux: out.mov: already exists (use -y to replace it)\n"},
        {"the input as output through a hard link",
         [](const fs::path& d) { fs::create_hard_link(d / "rec.264", d / "same.mkv"); },
         {"-o", "same.mkv", "rec.264"},
         "hxremux: same.mkv: is one of the recordings: refusing to overwrite it\n"},
        {"the input as output through a hard link, with -y",
         [](const fs::path& d) { fs::create_hard_link(d / "rec.264", d / "same.mkv"); },
         {"-y", "-o", "same.mkv", "rec.264"},
         "hxremux: same.mkv: is one of the recordings: refusing to overwrite it\n"},
        {"the second input as output through a symbolic link, with -y",
         [](const fs::path& d) {
             fs::copy_file(d / "rec.264", d / "second.264");
             fs::create_symlink("second.264", d / "link.mp4");
         },
         {"-y", "--audio", "none", "-o", "link.mp4", "rec.264", "second.264"},
         "hxremux: link.mp4: is one of the recordings: refusing to overwrite it\n"},
        {"an audio gap of eleven minutes in A-law in a .mov file",
         [](const fs::path& d) {
             const Bytes record(4 + 320, 0xD5);
             writeFile(d / "gap.264",
                       RecordingBuilder().audio(0, record).audio(11 * 60 * 1000, record).bytes());
         },
         {"-o", "gap.mov", "gap.264"},
         "hxremux: gap.mov: a .mov file cannot keep A-law audio in time across a gap of more "
         "than ten minutes: use a .mkv output, or --audio aac\n"},
        {"parameter sets FFmpeg's decoder refuses",
         [](const fs::path& d) {
             fs::copy_file(fs::path(HXREMUX_SOURCE_DIR) / "tests" / "fuzz" / "remux_corpus" /
                               "mkv-header-damaged-parameter-sets",
                           d / "bad.264");
         },
         {"bad.264"},
         "hxremux: bad.264: cannot find the picture size: no key picture with its parameter "
         "sets\n"},
        {"an output in a missing folder",
         nullptr,
         {"-o", "nowhere/out.mkv", "rec.264"},
         "hxremux: nowhere/out.mkv: cannot create a file beside it: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SampleFolder f;
        if (c.setUp) c.setUp(f.dir.path());
        const std::string before = listing(f.dir.path());
        const Outcome r = hxremux(f.dir.path(), c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(listing(f.dir.path()), before);  // the inputs too are unchanged
        // -q hides progress only: a failure still says why.
        std::vector<std::string> quiet{"-q"};
        quiet.insert(quiet.end(), c.args.begin(), c.args.end());
        const Outcome q = hxremux(f.dir.path(), quiet);
        EXPECT_EQ(q.status, 1);
        EXPECT_EQ(q.err, c.message);
    }
}

// Recordings whose video differs are refused before anything is written,
// naming the one that does not fit.
// A picture size the container cannot hold: FFmpeg's muxer says why on its
// own line, then hxremux names the output. Status 1, nothing left behind.
TEST(Messages, AHeaderTheContainerCannotHoldIsAFailure)
{
    TempDir dir;
    fs::copy_file(fs::path(HXREMUX_SOURCE_DIR) / "tests" / "fuzz" / "remux_corpus" /
                      "mp4-picture-size-too-large",
                  dir / "big.264");
    const std::string before = listing(dir.path());
    const Outcome r = hxremux(dir.path(), {"-o", "big.mp4", "big.264"});
    EXPECT_EQ(r.status, 1);
    const std::string ours = "hxremux: big.mp4: cannot write the file's header: Invalid argument\n";
    ASSERT_GE(r.err.size(), ours.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - ours.size()), ours) << r.err;
    EXPECT_NE(r.err.find("too large"), std::string::npos) << r.err;
    EXPECT_EQ(listing(dir.path()), before);
}

TEST(Messages, RecordingsOfDifferentVideoAreNotJoined)
{
    REQUIRE_TOOL("ffmpeg");
    SampleFolder f;
    const fs::path d = f.dir.path();
    const Outcome size = hxremux(d, {"--info", "rec.264"});
    const nlohmann::json info = nlohmann::json::parse(size.out);
    const nlohmann::json& video = info.at("recordings").at(0).at("video");
    const std::string sampleVideo = "H.264 " + std::to_string(video.at("width").get<int>()) + "x" +
                                    std::to_string(video.at("height").get<int>());

    struct Case {
        const char* name;
        const char* encoder;
        const char* format;
        const char* hevcFlag;
        std::string video;
    };
    const Case cases[] = {
        {"small.264", "libx264", "h264", nullptr, "H.264 160x120"},
        {"small.265", "libx265", "hevc", "--hevc", "H.265 160x120"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stream = std::string(c.name) + ".es";
        Outcome e = run(
            {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t",
             "1", "-c:v", c.encoder, "-pix_fmt", "yuv420p", "-bf", "0", "-f", c.format, stream},
            d);
        ASSERT_EQ(e.status, 0) << e.err;
        writeFile(d / "silence.alaw", std::string());
        std::vector<std::string> make{MAKE_RECORDING_EXECUTABLE};
        if (c.hevcFlag != nullptr) make.push_back(c.hevcFlag);
        make.insert(make.end(), {stream, "silence.alaw", c.name});
        e = run(make, d);
        ASSERT_EQ(e.status, 0) << e.err;
        fs::remove(d / stream);
        fs::remove(d / "silence.alaw");

        const std::string before = listing(d);
        Outcome r = hxremux(d, {"-o", "joined.mkv", "rec.264", c.name});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "hxremux: " + std::string(c.name) + ": cannot be joined: its video is " +
                             c.video + ", that of rec.264 is " + sampleVideo + "\n");
        EXPECT_EQ(listing(d), before);
        // The other way round names the sample.
        r = hxremux(d, {"-y", "-o", "joined.mp4", c.name, "rec.264"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "hxremux: rec.264: cannot be joined: its video is " + sampleVideo +
                             ", that of " + c.name + " is " + c.video + "\n");
        EXPECT_EQ(listing(d), before);
        // Each alone converts.
        r = hxremux(d, {"-q", "-o", std::string(c.name) + ".mkv", c.name});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
}

// A recording cut inside a record, and one with junk between two records:
// status 3, a message naming the file and what was kept, and an output
// holding every picture before the damage.
TEST(Messages, DamagedRecordingsGiveAnOutputAndStatus3)
{
    REQUIRE_TOOL("ffprobe");
    const Bytes sample = sampleRecording();
    const std::vector<RecordSpan> spans = recordSpans(sample);
    const RecordSpan& middle = spans[spans.size() / 2];
    const std::size_t cut = middle.start + 16 + 7;
    const Bytes cutFile(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(cut));
    const Counted kept = completeRecordsBefore(sample, cut);

    // 64 bytes of junk between two records: eight unknown tags, eight bytes
    // apart, after which the records go on.
    const RecordSpan& junkAt = spans[20];
    Bytes junk(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(junkAt.start));
    junk.insert(junk.end(), 64, 'J');
    junk.insert(junk.end(), sample.begin() + static_cast<std::ptrdiff_t>(junkAt.start),
                sample.end());
    const Counted all = completeRecordsBefore(sample, sample.size());

    struct Case {
        const char* name;
        const Bytes& bytes;
        std::string damage;
        Counted expected;
    };
    const Case cases[] = {
        {"cut.264", cutFile,
         "a record of " + std::to_string(middle.end - middle.start - 16) +
             " bytes runs past the end of the file (7 bytes follow) at offset " +
             std::to_string(middle.start),
         kept},
        {"junk.264", junk,
         "8 unknown tags where records should start, the first at offset " +
             std::to_string(junkAt.start),
         all},
    };
    ASSERT_GT(kept.pictures, 10);
    ASSERT_LT(kept.pictures, all.pictures);
    for (const Case& c : cases) {
        for (const char* output : {"out.mkv", "out.mp4", "out.mov"}) {
            for (const bool quiet : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + " to " + output + (quiet ? " with -q" : ""));
                TempDir dir;
                writeFile(dir / c.name, c.bytes);
                std::vector<std::string> args{"-o", output, c.name};
                if (quiet) args.insert(args.begin(), "-q");
                const Outcome r = hxremux(dir.path(), args);
                EXPECT_EQ(r.status, 3);
                EXPECT_EQ(r.err, "hxremux: " + std::string(c.name) + ": damaged: " + c.damage +
                                     "; everything before it is in " + output + "\n");
                EXPECT_EQ(r.out, "");
                const Probe p = ffprobe(dir / output);
                EXPECT_TRUE(p.readable) << p.error;
                EXPECT_EQ(p.videoCodec, "h264");
                EXPECT_EQ(p.videoPackets, c.expected.pictures);
                EXPECT_EQ(p.audioCodec, std::string(output) == "out.mp4" ? "aac" : "pcm_alaw");
                EXPECT_GT(p.audioPackets, 0);
                EXPECT_EQ(readFile(dir / c.name), asString(c.bytes));
                // The output and the recording, nothing else.
                EXPECT_EQ(
                    std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
            }
        }
    }
}

// Without -o the output lies beside the recording, named from its file
// name: ".264" or ".265" gives way to ".mkv"; any other name gets ".mkv"
// appended; a folder's name is never cut.
TEST(Naming, DefaultOutputBesideTheRecording)
{
    REQUIRE_TOOL("ffprobe");
    struct Case {
        const char* recording;
        const char* output;
    };
    const Case cases[] = {
        {"cam.264", "cam.mkv"},
        {"clip.265", "clip.mkv"},
        {"x.264/clip.264", "x.264/clip.mkv"},
        {"x.265/clip", "x.265/clip.mkv"},
        {"x.264/clip.h264", "x.264/clip.h264.mkv"},
        {"rec.264.bak", "rec.264.bak.mkv"},
        {"rec", "rec.mkv"},
        {"a.b/c.265", "a.b/c.mkv"},
        {"sub/dir/cam.264", "sub/dir/cam.mkv"},
    };
    const Bytes sample = sampleRecording();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recording);
        TempDir dir;
        const fs::path recording = dir / c.recording;
        fs::create_directories(recording.parent_path());
        writeFile(recording, sample);
        const Outcome r = hxremux(dir.path(), {c.recording});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
        const Probe p = ffprobe(dir / c.output);
        EXPECT_TRUE(p.readable) << p.error;
        EXPECT_EQ(p.videoPackets, 100);
        // Exactly one new file, beside the recording.
        std::size_t files = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
            files += e.is_regular_file() ? 1u : 0u;
        }
        EXPECT_EQ(files, 2u);
    }
}

// -y replaces an existing output; without it the output is left as it was.
TEST(Overwrite, OnlyWithY)
{
    REQUIRE_TOOL("ffprobe");
    for (const char* output : {"rec.mkv", "rec.mp4", "rec.mov"}) {
        SCOPED_TRACE(output);
        SampleFolder f;
        const fs::path out = f.dir / output;
        writeFile(out, std::string("an older file"));
        std::vector<std::string> args{"-o", output, "rec.264"};
        Outcome r = hxremux(f.dir.path(), args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  "hxremux: " + std::string(output) + ": already exists (use -y to replace it)\n");
        EXPECT_EQ(readFile(out), "an older file");

        for (const char* flag : {"-y", "--overwrite"}) {
            writeFile(out, std::string("an older file"));
            args.insert(args.begin(), flag);
            r = hxremux(f.dir.path(), args);
            args.erase(args.begin());
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            const Probe p = ffprobe(out);
            EXPECT_TRUE(p.readable) << p.error;
            EXPECT_EQ(p.videoPackets, 100);
            EXPECT_EQ(std::distance(fs::directory_iterator(f.dir.path()), fs::directory_iterator()),
                      2);
        }
        // -y on a run that fails leaves the older file as it was.
        writeFile(out, std::string("an older file"));
        r = hxremux(f.dir.path(), {"-y", "-o", output, "rec.264", "missing.264"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(readFile(out), "an older file");
    }
}
