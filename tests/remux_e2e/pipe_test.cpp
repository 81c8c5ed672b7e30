// hxremux -o -: the output on standard output, written as a stream for a
// pipe (Matroska by default, MP4 and MOV with -f). What comes through the
// pipe is what a named file holds, packet for packet, and a reader that
// cannot seek reads it whole; a reader that goes away ends the run as it
// ends cat; and where standard output cannot take the output, the run is
// refused before anything is read.

#include "e2e_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace {

constexpr const char* kTryHelp = "Try 'hxremux --help' for more information.\n";

// A folder holding `recording` as rec.264.
struct RecordingFolder {
    TempDir dir;
    explicit RecordingFolder(const Bytes& recording) { writeFile(dir / "rec.264", recording); }
};

// Starts hxremux with `args` in `workDir`, its standard output `stdoutFd`
// (which stays the caller's to close) and its standard error a pipe, with
// SIGPIPE ignored from its start where `pipeSignalIgnored`. finish()
// collects standard error and the status.
Started startWithOutput(const fs::path& workDir, const std::vector<std::string>& args, int stdoutFd,
                        bool pipeSignalIgnored = false)
{
    // Every descriptor of ours closes on exec: the child must hold no
    // reader of its own standard output.
    int err[2], nothing[2];
    if (::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(nothing, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argv{hxremuxPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(stdoutFd, STDOUT_FILENO) < 0 ||
            ::dup2(err[1], STDERR_FILENO) < 0 || ::chdir(workDir.c_str()) != 0) {
            ::_exit(125);
        }
        ::signal(SIGPIPE, pipeSignalIgnored ? SIG_IGN : SIG_DFL);
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    ::close(err[1]);
    ::close(nothing[1]);  // nothing comes this way: finish() reads its end at once
    return Started{pid, nothing[0], err[0]};
}

// Every video packet as ffprobe reads it from `file` given as a stream
// (pipe:0, which cannot seek): its times, key flag and the MD5 of its
// bytes, a line each; or ffprobe's complaint.
std::string videoPacketsOf(const fs::path& file)
{
    const Outcome r = run({"sh", "-c",
                           "exec ffprobe -v error -select_streams v:0 -show_data_hash MD5 "
                           "-show_entries packet=pts,dts,duration,flags,data_hash -of csv=p=0 "
                           "pipe:0 <\"$1\"",
                           "sh", file.string()},
                          {});
    if (r.status != 0 || !r.err.empty()) return "ffprobe failed (" + r.err + ")";
    return r.out;
}

// One conversion to a named file and the same to standard output.
struct StreamCase {
    std::vector<std::string> named;   // the conversion to a file
    const char* file;                 // ... and its name
    std::vector<std::string> stream;  // the same to standard output
    const char* videoCodec;
    const char* audioCodec;
};

// The stream on standard output holds what the named file holds: the same
// streams, codecs and packet counts, and every picture's bytes, time and
// key flag alike, read by ffprobe through a pipe; nothing is written beside
// the recording. (The audio is compared by its packets' count: FFmpeg reads
// the edit list that trims the AAC's first and last packets otherwise from
// a fragmented file, so that their flags and durations differ.)
void expectStreamHoldsWhatTheFileHolds(const StreamCase& c)
{
    SCOPED_TRACE(c.file);
    RecordingFolder f{sampleRecording()};
    const Outcome named = hxremux(f.dir.path(), c.named);
    ASSERT_EQ(named.status, 0) << named.err;
    const std::string before = listing(f.dir.path());
    const Outcome streamed = hxremux(f.dir.path(), c.stream);
    EXPECT_EQ(streamed.status, 0);
    EXPECT_EQ(listing(f.dir.path()), before);

    TempDir elsewhere;
    const fs::path stream = elsewhere / "stream";
    writeFile(stream, streamed.out);
    EXPECT_EQ(streamed.err, doneLine("standard output", stream, f.dir / c.file));
    const Probe fromFile = ffprobe(f.dir / c.file);
    const Probe fromStream = ffprobe(stream);
    EXPECT_TRUE(fromStream.readable) << fromStream.error;
    EXPECT_EQ(fromStream.videoCodec, c.videoCodec);
    EXPECT_EQ(fromStream.audioCodec, c.audioCodec);
    EXPECT_EQ(fromStream.videoCodec, fromFile.videoCodec);
    EXPECT_EQ(fromStream.audioCodec, fromFile.audioCodec);
    EXPECT_EQ(fromStream.videoPackets, fromFile.videoPackets);
    EXPECT_EQ(fromStream.audioPackets, fromFile.audioPackets);

    const std::string pictures = videoPacketsOf(stream);
    EXPECT_EQ(std::count(pictures.begin(), pictures.end(), '\n'), 100) << pictures;
    EXPECT_EQ(pictures, videoPacketsOf(f.dir / c.file));
}

}  // namespace

// Matroska, the default: without its index, which FFmpeg's muxer leaves
// out by itself where it cannot seek.
TEST(StandardOutput, HoldsWhatANamedFileHolds)
{
    REQUIRE_TOOL("ffprobe");
    expectStreamHoldsWhatTheFileHolds(
        {{"rec.264"}, "rec.mkv", {"-o", "-", "rec.264"}, "h264", "pcm_alaw"});
}

// MP4 and MOV, fragmented; -f names the container of standard output and of
// the default name, in each of its forms.
TEST(StandardOutput, HoldsWhatANamedFileHoldsInFragments)
{
    REQUIRE_TOOL("ffprobe");
    const StreamCase cases[] = {
        {{"-f", "mp4", "rec.264"}, "rec.mp4", {"-o", "-", "-f", "mp4", "rec.264"}, "h264", "aac"},
        {{"--format=mov", "rec.264"},
         "rec.mov",
         {"-fmov", "--output=-", "rec.264"},
         "h264",
         "pcm_alaw"},
    };
    for (const StreamCase& c : cases) expectStreamHoldsWhatTheFileHolds(c);
}

// A reader that goes away (`hxremux -o - rec.264 | head -c 1000`) ends the
// run as it ends cat: by SIGPIPE, without a word; where SIGPIPE was ignored
// when hxremux started, the failed write is said in one line, status 1.
TEST(StandardOutput, AReaderThatGoesAwayEndsTheRun)
{
    struct Case {
        bool pipeSignalIgnored;
        int status;
        std::string errStart, errEnd;  // standard error: its start and its end
    };
    const Case cases[] = {
        {false, 128 + SIGPIPE, "", ""},
        {true, 1, "hxremux: standard output: cannot ", ": Broken pipe\n"},
    };
    // Far more than a pipe holds, so that the run is still writing when
    // the reader goes.
    RecordingFolder f{repeatedSample(40, 5000)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pipeSignalIgnored ? "SIGPIPE ignored" : "SIGPIPE as it comes");
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        Started s =
            startWithOutput(f.dir.path(), {"-o", "-", "rec.264"}, out[1], c.pipeSignalIgnored);
        ::close(out[1]);
        std::string head;
        char buffer[1000];
        while (head.size() < sizeof buffer) {
            const ssize_t n = ::read(out[0], buffer, sizeof buffer - head.size());
            if (n <= 0) break;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        const Outcome r = finish(s);
        EXPECT_EQ(head.substr(0, 4), "\x1A\x45\xDF\xA3");  // a Matroska file starts so
        EXPECT_EQ(r.status, c.status);
        if (c.errStart.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.err.rfind(c.errStart, 0), 0u) << r.err;
            EXPECT_GE(r.err.size(), c.errEnd.size());
            EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), c.errEnd.size())),
                      c.errEnd);
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        }
    }
}

// Where -o - and -f cannot work, the run is refused before anything is read
// or written, with nothing on standard output: usage errors (status 2),
// standard output that is a terminal (2), or one of the recordings (1).
TEST(StandardOutput, Refusals)
{
    enum class Out { Pipe, Terminal, Recording };
    struct Case {
        std::vector<std::string> args;
        Out out;
        int status;
        std::string message;  // the whole of standard error
    };
    const std::string tryHelp = kTryHelp;
    const Case cases[] = {
        {{"--each", "-o", "-", "rec.264"},
         Out::Pipe,
         2,
         "hxremux: --each makes a file for each recording: it cannot write to standard output\n" +
             tryHelp},
        {{"--info", "-f", "mkv", "rec.264"},
         Out::Pipe,
         2,
         "hxremux: --info writes no file: it takes no -f/--format\n" + tryHelp},
        {{"-o", "out.mkv", "-f", "mp4", "rec.264"},
         Out::Pipe,
         2,
         "hxremux: -f/--format mp4 does not agree with the output's name out.mkv\n" + tryHelp},
        {{"-f", "mov", "-o", "out.MP4", "rec.264"},
         Out::Pipe,
         2,
         "hxremux: -f/--format mov does not agree with the output's name out.MP4\n" + tryHelp},
        {{"-f", "mkv", "-o", "out.avi", "rec.264"},
         Out::Pipe,
         2,
         "hxremux: out.avi: unknown container: the name must end in .mkv, .mp4 or .mov\n"},
        {{"-o", "-", "-f", "avi", "rec.264"},
         Out::Pipe,
         2,
         "hxremux: -f/--format must be mkv, mp4 or mov, not 'avi'\n" + tryHelp},
        {{"-o", "-", "--format=MP4", "rec.264"},
         Out::Pipe,
         2,
         "hxremux: -f/--format must be mkv, mp4 or mov, not 'MP4'\n" + tryHelp},
        {{"-o", "-", "rec.264", "-f"},
         Out::Pipe,
         2,
         "hxremux: -f/--format needs a value: mkv, mp4 or mov\n" + tryHelp},
        {{"-o", "-", "rec.264", "-qf"},
         Out::Pipe,
         2,
         "hxremux: -f/--format needs a value: mkv, mp4 or mov\n" + tryHelp},
        {{"-o", "-", "--format=", "rec.264"},
         Out::Pipe,
         2,
         "hxremux: -f/--format needs a value: mkv, mp4 or mov\n" + tryHelp},
        {{"-f", "mkv", "-o", "-", "--format", "mkv", "rec.264"},
         Out::Pipe,
         2,
         "hxremux: -f/--format is given more than once\n" + tryHelp},
        {{"-o", "-", "-f", "mp4", "--audio", "copy", "rec.264"},
         Out::Pipe,
         2,
         "hxremux: MP4 cannot hold A-law audio: use --audio aac or none, or a .mkv or .mov "
         "output\n" +
             tryHelp},
        {{"-o", "-", "rec.264"},
         Out::Terminal,
         2,
         "hxremux: standard output is a terminal: pipe it into a program or into a file, or "
         "name an output file with -o\n"},
        {{"-o", "-", "rec.264"},
         Out::Recording,
         1,
         "hxremux: standard output: is one of the recordings: refusing to write into it\n"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += " '" + a + "'";
        SCOPED_TRACE("hxremux" + shown);
        RecordingFolder f{sampleRecording()};
        const std::string before = listing(f.dir.path());
        int out[2] = {-1, -1};  // out[1] is hxremux's standard output
        switch (c.out) {
            case Out::Pipe:
                ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
                break;
            case Out::Terminal: {
                out[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
                ASSERT_GE(out[0], 0);
                ASSERT_EQ(::grantpt(out[0]), 0);
                ASSERT_EQ(::unlockpt(out[0]), 0);
                out[1] = ::open(::ptsname(out[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
                break;
            }
            case Out::Recording:  // hxremux -o - rec.264 >>rec.264
                out[1] = ::open((f.dir / "rec.264").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                break;
        }
        ASSERT_GE(out[1], 0);
        Started s = startWithOutput(f.dir.path(), c.args, out[1]);
        ::close(out[1]);
        const Outcome r = finish(s);
        std::string written;
        if (c.out == Out::Pipe) {
            char buffer[4096];
            ssize_t n = 0;
            while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) {
                written.append(buffer, static_cast<std::size_t>(n));
            }
        }
        if (out[0] >= 0) ::close(out[0]);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(written, "");
        EXPECT_EQ(listing(f.dir.path()), before);
    }
}

namespace {

// `command` run by the shell in `dir`, "HXREMUX" in it standing for the
// program.
Outcome shell(const fs::path& dir, std::string command)
{
    const std::string quoted = "'" + hxremuxPath() + "'";
    for (std::size_t at = command.find("HXREMUX"); at != std::string::npos;
         at = command.find("HXREMUX", at + quoted.size())) {
        command.replace(at, 7, quoted);
    }
    return run({"/bin/sh", "-c", command}, dir);
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A recording whose clock steps back by an hour in both streams, 2 s in.
Bytes sampleWithClockChange()
{
    Bytes rec = repeatedSample(2, 4000);
    const std::vector<RecordSpan> spans = recordSpans(rec);
    const std::int32_t first = spans.front().timestamp;
    for (const RecordSpan& s : spans) {
        if ((s.tag == "HXVF" || s.tag == "HXAF") && s.timestamp - first >= 2000)
            setTimestamp(rec, s.start, s.timestamp - 3'600'000);
    }
    return rec;
}

// A camera without a microphone whose clock steps back an hour 6 s in.
Bytes sampleWithoutAudioWithClockChange()
{
    Bytes rec = sampleWithLateAudio(INT32_MAX, 12);
    const std::vector<RecordSpan> spans = recordSpans(rec);
    const std::int32_t first = spans.front().timestamp;
    for (const RecordSpan& s : spans) {
        if (s.tag == "HXVF" && s.timestamp - first >= 6000)
            setTimestamp(rec, s.start, s.timestamp - 3'600'000);
    }
    return rec;
}

}  // namespace

// A recording from standard input (`-`), through a pipe as from curl,
// converts to what the same recording as a file converts to, byte for
// byte, with the same status and messages, in each container; into a file
// or into standard output.
TEST(StandardInput, ConvertsWhatAFileConverts)
{
    Bytes truncated = sampleRecording();
    truncated.resize(truncated.size() - 300);
    const struct {
        const char* name;
        Bytes recording;
    } recordings[] = {
        {"sample", sampleRecording()},
        {"long", repeatedSample(40, 5000)},
        {"flipped timestamps", sampleWithFlippedTimestamps().bytes},
        {"clock change", sampleWithClockChange()},
        {"clock change without audio", sampleWithoutAudioWithClockChange()},
        {"audio from 6 s", sampleWithLateAudio()},
        {"truncated", truncated},
    };
    for (const auto& r : recordings) {
        for (const char* container : {"mkv", "mp4"}) {
            SCOPED_TRACE(std::string(r.name) + " " + container);
            TempDir dir;
            writeFile(dir / "rec.264", r.recording);
            // A stream has no file time, so its output has no date: nor
            // has a file's whose time is unknown (0, where a browser
            // tells none), with which every byte is compared.
            setFileTimes(dir / "rec.264", 0, 0);
            const std::string file = std::string("file.") + container;
            const std::string piped = std::string("piped.") + container;
            const Outcome named = hxremux(dir.path(), {"-o", file, "rec.264"});
            const Outcome in = shell(dir.path(), "cat rec.264 | HXREMUX -o " + piped + " -");
            EXPECT_EQ(in.status, named.status) << in.err;
            EXPECT_EQ(in.err,
                      replaced(replaced(named.err, "rec.264", "standard input"), file, piped));
            EXPECT_EQ(readFile(dir / piped), readFile(dir / file));

            const Outcome both = shell(dir.path(), std::string("cat rec.264 | HXREMUX - -o - -f ") +
                                                       container + " >both.out");
            const Outcome out = shell(
                dir.path(), std::string("HXREMUX -o - -f ") + container + " rec.264 >out.out");
            EXPECT_EQ(both.status, out.status) << both.err;
            EXPECT_EQ(readFile(dir / "both.out"), readFile(dir / "out.out"));
        }
    }
}

// What a stream cannot give: a second read, where the timestamps need one
// (audio that first comes 16 s in), is refused with nothing left behind;
// files into standard output are scanned first and written whole; --info
// reads a stream once, as a file.
TEST(StandardInput, OneReadOnly)
{
    TempDir dir;
    writeFile(dir / "late.264", sampleWithLateAudio(16000, 5));
    const std::string before = listing(dir.path());
    const Outcome fromFile = hxremux(dir.path(), {"-o", "file.mkv", "late.264"});
    EXPECT_EQ(fromFile.status, 0) << fromFile.err;
    fs::remove(dir / "file.mkv");
    const Outcome in = shell(dir.path(), "cat late.264 | HXREMUX -o piped.mkv -");
    EXPECT_EQ(in.status, 1);
    EXPECT_EQ(in.err,
              "hxremux: standard input: the recording's timestamps need a second read, which a "
              "stream cannot give: save the recording into a file and convert that\n");
    EXPECT_EQ(listing(dir.path()), before);

    const Outcome out = shell(dir.path(), "HXREMUX -o - late.264 >out.mkv");
    EXPECT_EQ(out.status, 0);
    const Outcome named = hxremux(dir.path(), {"-o", "file.mkv", "late.264"});
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(out.err, doneLine("standard output", dir / "out.mkv", dir / "file.mkv"));
    EXPECT_EQ(ffprobe(dir / "out.mkv").audioPackets, ffprobe(dir / "file.mkv").audioPackets);
    EXPECT_EQ(videoPacketsOf(dir / "out.mkv"), videoPacketsOf(dir / "file.mkv"));

    writeFile(dir / "rec.264", sampleRecording());
    const Outcome info = hxremux(dir.path(), {"--info", "rec.264"});
    const Outcome infoIn = shell(dir.path(), "cat rec.264 | HXREMUX --info -");
    EXPECT_EQ(infoIn.status, info.status);
    EXPECT_EQ(infoIn.out, replaced(info.out, "\"rec.264\"", "\"-\""));
}

// Where `-` cannot work, the run is refused before anything is read.
TEST(StandardInput, Refusals)
{
    const std::string tryHelp = kTryHelp;
    const struct {
        const char* command;
        std::string message;
    } cases[] = {
        {"HXREMUX -", "hxremux: standard input has no name to give the output: name it with -o\n"},
        {"HXREMUX -o x.mkv - -", "hxremux: standard input (-) can be read only once\n"},
        {"HXREMUX --each -",
         "hxremux: --each converts recordings by name: it cannot read standard input\n"},
    };
    TempDir dir;
    writeFile(dir / "rec.264", sampleRecording());
    const std::string before = listing(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const Outcome r = shell(dir.path(), std::string("cat rec.264 | ") + c.command);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.message + tryHelp);
        EXPECT_EQ(listing(dir.path()), before);
    }
}
