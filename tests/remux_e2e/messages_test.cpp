// hxremux's messages and exit statuses, run by run: usage errors (2),
// failures (1), damaged recordings (3), --help and --version (0); the
// default output's name, and what -y changes. Each run is in a fresh folder,
// and every folder is listed afterwards: a run that fails leaves nothing.

#include "e2e_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>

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

// hxremux with its standard error on a pseudo-terminal, as on a user's
// terminal, and progress shown from the first record on instead of after a
// second's work (HXREMUX_PROGRESS_DELAY_MS=0), so that what it shows does
// not depend on the machine's speed. The terminal is raw: the bytes arrive
// as hxremux wrote them. Standard output goes to /dev/null.
class OnATerminal {
   public:
    // `fileSizeLimit`, in bytes where not 0: the largest file hxremux may
    // write (ulimit -f).
    OnATerminal(const fs::path& workDir, const std::vector<std::string>& args,
                rlim_t fileSizeLimit = 0)
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios raw{};
        if (slave_ < 0 || ::tcgetattr(slave_, &raw) != 0) {
            throw std::runtime_error("cannot open the pseudo-terminal");
        }
        ::cfmakeraw(&raw);
        ::tcsetattr(slave_, TCSANOW, &raw);
        std::vector<std::string> argv{hxremuxPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> pointers;
        for (std::string& a : argv) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(slave_, 2) < 0 ||
                ::chdir(workDir.c_str()) != 0 ||
                ::setenv("HXREMUX_PROGRESS_DELAY_MS", "0", 1) != 0) {
                ::_exit(125);
            }
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            if (fileSizeLimit != 0 && ::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
            ::execv(pointers[0], pointers.data());
            ::_exit(127);
        }
    }
    ~OnATerminal()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }
    OnATerminal(const OnATerminal&) = delete;
    OnATerminal& operator=(const OnATerminal&) = delete;

    // Whether hxremux has ended, without reaping it.
    bool ended() const
    {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid_;
    }

    void resumeOutput() { ::tcflow(slave_, TCOON); }

    // What hxremux wrote on its standard error, once it has ended, and its
    // exit status.
    Outcome finish()
    {
        resumeOutput();
        ::close(slave_);  // the terminal ends (EIO) when hxremux's copy closes
        slave_ = -1;
        Outcome r;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{master_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
                r.timedOut = true;
                ::kill(pid_, SIGKILL);
                break;
            }
            char buffer[4096];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) {
                r.err.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) r.status = 128 + WTERMSIG(status);
        return r;
    }

   private:
    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
};

// The progress lines in what was written to a terminal: "\rhxremux: NAME:
// N%" each, ending in the erasure of the rest of the line; what follows the
// last one (the line's final erasure, then any message) is `after`.
struct ProgressLine {
    std::string name;
    int percent = -1;
};
std::vector<ProgressLine> progressLines(const std::string& err, std::string& after)
{
    std::vector<ProgressLine> lines;
    const std::string head = "\rhxremux: ", tail = "%\033[K";
    std::size_t at = 0;
    while (err.compare(at, head.size(), head) == 0) {
        const std::size_t end = err.find(tail, at);
        const std::size_t colon = err.rfind(": ", end);
        if (end == std::string::npos || colon == std::string::npos || colon < at) break;
        const std::string number = err.substr(colon + 2, end - colon - 2);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) break;
        lines.push_back(
            {err.substr(at + head.size(), colon - at - head.size()), std::stoi(number)});
        at = end + tail.size();
    }
    after = err.substr(at);
    return lines;
}

}  // namespace

// Usage errors: status 2, nothing on standard output, nothing written. Each
// names the option as it is written (both forms where it has two) and what
// it needs, then points to --help; an output name the containers do not
// know is named on its own.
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
        {{"--"}, "hxremux: no recording given\n" + tryHelp},
        {{"rec.264", "rec.264"},
         "hxremux: several recordings are joined into one file: name it with -o\n" + tryHelp},
        // The output after the recording, in the order other tools take.
        {{"rec.264", "out.mp4"},
         "hxremux: 'out.mp4' looks like the output's name: give it with -o, as in 'hxremux -o "
         "out.mp4 rec.264'\n" +
             tryHelp},
        {{"a.264", "b.264", "out.MKV"},
         "hxremux: 'out.MKV' looks like the output's name: give it with -o, as in 'hxremux -o "
         "out.MKV a.264 b.264'\n" +
             tryHelp},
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
        // The cut's times: seconds or minutes and seconds, the end after the start.
        {{"--from", "1:75", "rec.264"},
         "hxremux: --from must be a time (seconds, as 90 or 12.5, or 1:30 or 1:02:03), not "
         "'1:75'\n" +
             tryHelp},
        {{"--to", "-5", "rec.264"},
         "hxremux: --to must be a time (seconds, as 90 or 12.5, or 1:30 or 1:02:03), not '-5'\n" +
             tryHelp},
        {{"--from", "12.", "rec.264"},
         "hxremux: --from must be a time (seconds, as 90 or 12.5, or 1:30 or 1:02:03), not "
         "'12.'\n" +
             tryHelp},
        {{"--from", "1:30", "--to", "90", "rec.264"},
         "hxremux: --to must come after --from\n" + tryHelp},
        {{"--from", "1", "--from", "2", "rec.264"},
         "hxremux: --from is given more than once\n" + tryHelp},
        {{"rec.264", "--to"},
         "hxremux: --to needs a time: seconds, as 90 or 12.5, or 1:30 or 1:02:03\n" + tryHelp},
        {{"--from=", "rec.264"},
         "hxremux: --from needs a time: seconds, as 90 or 12.5, or 1:30 or 1:02:03\n" + tryHelp},
        {{"--info", "--to", "5", "rec.264"},
         "hxremux: --info writes no file: it takes no --from or --to\n" + tryHelp},
        // A value missing, at the end of the line, after '=' or empty.
        {{"rec.264", "-o"}, "hxremux: -o/--output needs a file name\n" + tryHelp},
        {{"rec.264", "-yo"}, "hxremux: -o/--output needs a file name\n" + tryHelp},
        {{"rec.264", "--output"}, "hxremux: -o/--output needs a file name\n" + tryHelp},
        {{"--output=", "rec.264"}, "hxremux: -o/--output needs a file name\n" + tryHelp},
        {{"-o", "", "rec.264"}, "hxremux: -o/--output needs a file name\n" + tryHelp},
        {{"rec.264", "--audio"}, "hxremux: --audio needs a value: copy, aac or none\n" + tryHelp},
        {{"--audio=", "rec.264"}, "hxremux: --audio needs a value: copy, aac or none\n" + tryHelp},
        // A value the option does not take.
        {{"--audio", "mp3", "rec.264"},
         "hxremux: --audio must be copy, aac or none, not 'mp3'\n" + tryHelp},
        {{"--audio=COPY", "rec.264"},
         "hxremux: --audio must be copy, aac or none, not 'COPY'\n" + tryHelp},
        {{"--quiet=0", "rec.264"}, "hxremux: -q/--quiet takes no value\n" + tryHelp},
        {{"--info=yes", "rec.264"}, "hxremux: --info takes no value\n" + tryHelp},
        {{"-y=1", "rec.264"}, "hxremux: -y takes no value\n" + tryHelp},
        {{"-v=1", "rec.264"}, "hxremux: -v takes no value\n" + tryHelp},
        {{"--verbose=1", "rec.264"}, "hxremux: -v/--verbose takes no value\n" + tryHelp},
        // Options it does not know, as they were written; in a cluster of
        // short options, the letter.
        {{"--bogus", "rec.264"}, "hxremux: unknown option --bogus\n" + tryHelp},
        {{"rec.264", "--bogus=1"}, "hxremux: unknown option --bogus\n" + tryHelp},
        {{"-Z", "rec.264"}, "hxremux: unknown option -Z\n" + tryHelp},
        {{"-yZ", "rec.264"}, "hxremux: unknown option -Z\n" + tryHelp},
        {{"--out", "x.mkv", "rec.264"}, "hxremux: unknown option --out\n" + tryHelp},
        {{"-rec.264"}, "hxremux: unknown option -rec.264\n" + tryHelp},
        // Options given more than once that cannot be.
        {{"-o", "a.mkv", "--output", "b.mkv", "rec.264"},
         "hxremux: -o/--output is given more than once: a run makes one file\n" + tryHelp},
        {{"--audio", "aac", "--audio", "none", "rec.264"},
         "hxremux: --audio is given more than once\n" + tryHelp},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += " '" + a + "'";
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

// What looks like an option but is not one: after "--" every word is a
// recording; -o takes the word after it whatever it looks like; flags may
// be clustered and repeated.
TEST(Messages, OperandsAndValuesThatLookLikeOptions)
{
    REQUIRE_TOOL("ffprobe");
    struct Case {
        std::vector<std::string> args;
        const char* output;
        bool quiet;  // -q among the flags: no line when done
    };
    const Case cases[] = {
        {{"-q", "-o", "out.mkv", "--", "-rec.264"}, "out.mkv", true},
        {{"--", "-rec.264"}, "-rec.mkv", false},
        {{"-qy", "-o", "-out.mkv", "rec.264"}, "-out.mkv", true},
        {{"-yyqo", "out.mov", "rec.264"}, "out.mov", true},
        {{"--output=-out.mp4", "--audio=none", "rec.264"}, "-out.mp4", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        SampleFolder f;
        fs::copy_file(f.dir / "rec.264", f.dir / "-rec.264");
        const Outcome r = hxremux(f.dir.path(), c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.quiet ? "" : doneLine(c.output, f.dir / c.output));
        const Probe p = ffprobe(f.dir / c.output);
        EXPECT_TRUE(p.readable) << p.error;
        EXPECT_EQ(p.videoPackets, 100);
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
    const std::vector<std::string> lines[] = {
        {"--help", "missing.264", "-o", "x.avi"},
        {"--bogus", "-h"},
        {"-h", "--audio", "mp3", "-o", "a.mkv", "-o", "b.mkv"},
        {"-yh", "rec.264", "-o"},
    };
    for (const std::vector<std::string>& line : lines) {
        SCOPED_TRACE(line.front());
        const Outcome r = hxremux(dir.path(), line);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(startsWith(r.out, "Usage: hxremux [OPTIONS] RECORDING...\n")) << r.out;
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

// -v shows FFmpeg's warnings: a clean conversion has none, and the file is
// the same byte for byte, in each container.
TEST(Messages, VerboseChangesNothingOfTheFile)
{
    TempDir dir;
    writeFile(dir / "rec.264", sampleRecording());
    for (const char* output : {"out.mkv", "out.mp4", "out.mov"}) {
        SCOPED_TRACE(output);
        const Outcome plain = hxremux(dir.path(), {"-q", "-y", "-o", output, "rec.264"});
        const std::string bytes = readFile(dir / output);
        const Outcome verbose = hxremux(dir.path(), {"-q", "-v", "-y", "-o", output, "rec.264"});
        EXPECT_EQ(plain.status, 0) << plain.err;
        EXPECT_EQ(verbose.status, 0) << verbose.err;
        EXPECT_EQ(verbose.err, "");
        EXPECT_EQ(readFile(dir / output), bytes);
    }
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
         "hxremux: folder.264: is a folder: convert the recordings in it with --each (hxremux "
         "--each folder.264)\n"},
        {"a text file",
         [](const fs::path& d) { writeFile(d / "notes.264", std::string("HXV? is not a tag\n")); },
         {"notes.264"},
         "hxremux: notes.264: not a recording: it does not start with HXVS or HXVT\n"},
        {"an empty file",
         [](const fs::path& d) { writeFile(d / "empty.264", std::string()); },
         {"empty.264"},
         "hxremux: empty.264: is empty: not a recording\n"},
        {"a file shorter than a file tag",
         [](const fs::path& d) { writeFile(d / "short.264", std::string("HXV")); },
         {"short.264"},
         "hxremux: short.264: not a recording: it does not start with HXVS or HXVT\n"},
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
        {"sound alone, with --audio none",
         [](const fs::path& d) {
             writeFile(d / "sound.264", RecordingBuilder()
                                            .audio(0, Bytes(4 + 320, 0xD5))
                                            .audio(40, Bytes(4 + 320, 0xD5))
                                            .bytes());
         },
         {"--audio", "none", "sound.264"},
         "hxremux: sound.mkv: nothing to write: the recordings hold no pictures, and --audio "
         "none leaves out their sound\n"},
        {"a picture 24 days on screen in an .mp4 file (a clock that jumped by weeks)",
         [](const fs::path& d) {
             fs::copy_file(fs::path(HXREMUX_SOURCE_DIR) / "tests" / "fuzz" / "remux_corpus" /
                               "found-a-picture-24-days-on-screen",
                           d / "jump.264");
         },
         {"-o", "jump.mp4", "jump.264"},
         "hxremux: jump.mp4: an MP4 or MOV file cannot hold video whose clock jumps by more than "
         "24 days: use a .mkv output\n"},
        {"audio records whose timestamps jump weeks back and forth, leaving none in place",
         [](const fs::path& d) {
             fs::copy_file(fs::path(HXREMUX_SOURCE_DIR) / "tests" / "fuzz" / "remux_corpus" /
                               "found-nothing-left-in-place-by-the-timestamps",
                           d / "jumps.264");
         },
         {"jumps.264"},
         "hxremux: jumps.mkv: nothing to write: the recordings' timestamps leave none of their "
         "pictures or sound in place\n"},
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
         "hxremux: nowhere/out.mkv: the folder nowhere does not exist\n"},
        {"an output in a missing folder, told before the recordings are read",
         nullptr,
         {"-o", "here/nowhere/out.mkv", "rec.264", "missing.264"},
         "hxremux: here/nowhere/out.mkv: the folder here/nowhere does not exist\n"},
        {"an output in a folder that is a file",
         nullptr,
         {"-o", "rec.264/out.mkv", "rec.264"},
         "hxremux: rec.264/out.mkv: rec.264 is not a folder\n"},
        {"a recording in a missing folder, without -o",
         nullptr,
         {"nowhere/rec.264"},
         "hxremux: nowhere/rec.264: No such file or directory\n"},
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

    // Where the damage lies in the recording's time, from its records: the
    // last picture before the record at `at`, from the first record (the
    // sample's clock runs straight on), in whole seconds as players show it.
    const auto secondsAt = [&](std::size_t at) {
        std::int32_t first = spans.front().timestamp, last = first;
        for (const RecordSpan& s : spans) {
            if (s.tag != "HXVF" && s.tag != "HXAF") continue;
            first = std::min(first, s.timestamp);
            if (s.tag == "HXVF" && s.start < at) last = s.timestamp;
        }
        const std::int32_t seconds = (last - first) / 1000;
        return "0:" + std::string(seconds < 10 ? "0" : "") + std::to_string(seconds);
    };
    struct Case {
        const char* name;
        const Bytes& bytes;
        std::string damage;   // the line after "damaged: ", OUT for the output's name
        std::string verbose;  // the same with -v
        Counted expected;
    };
    const std::string stops = "the recording stops early, at " + secondsAt(middle.start) +
                              " (the card was removed or the camera lost power while it "
                              "recorded): everything before is in OUT";
    const std::string unreadable = "unreadable data at " + secondsAt(junkAt.start);
    const std::string skipped = ": skipped; the records after it are in OUT";
    const Case cases[] = {
        {"cut.264", cutFile, stops,
         stops + "; in the file: a record of " + std::to_string(middle.end - middle.start - 16) +
             " bytes runs past the end of the file (7 bytes follow) at offset " +
             std::to_string(middle.start),
         kept},
        {"junk.264", junk, unreadable + skipped,
         unreadable + " (offset " + std::to_string(junkAt.start) + ")" + skipped, all},
    };
    const auto withOutput = [](std::string line, const std::string& output) {
        return line.replace(line.find("OUT"), 3, output);
    };
    ASSERT_GT(kept.pictures, 10);
    ASSERT_LT(kept.pictures, all.pictures);
    for (const Case& c : cases) {
        for (const char* output : {"out.mkv", "out.mp4", "out.mov"}) {
            for (const char* option : {"", "-q", "-v"}) {
                SCOPED_TRACE(std::string(c.name) + " to " + output + " " + option);
                TempDir dir;
                writeFile(dir / c.name, c.bytes);
                std::vector<std::string> args{"-o", output, c.name};
                if (*option != '\0') args.insert(args.begin(), option);
                const Outcome r = hxremux(dir.path(), args);
                EXPECT_EQ(r.status, 3);
                // What was written first, then what it lacks; -q keeps the
                // damage.
                const std::string done =
                    std::string(option) == "-q" ? "" : doneLine(output, dir / output);
                EXPECT_EQ(r.err, done + "hxremux: " + std::string(c.name) + ": damaged: " +
                                     withOutput(std::string(option) == "-v" ? c.verbose : c.damage,
                                                output) +
                                     "\n");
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

// A picture and an audio record stamped far from their neighbours (a bit
// flipped in each timestamp): each is named where it is, with how far it
// was off and where it went; the output holds every picture and is made as
// for any damage, with status 3.
TEST(Messages, TimestampOutliersAreToldAsDamage)
{
    REQUIRE_TOOL("ffprobe");
    const FlippedSample flipped = sampleWithFlippedTimestamps();
    const Bytes& file = flipped.bytes;
    const std::size_t picture = flipped.picture, audio = flipped.audio;
    const Counted all = completeRecordsBefore(file, file.size());
    for (const char* output : {"out.mkv", "out.mp4", "out.mov"}) {
        SCOPED_TRACE(output);
        TempDir dir;
        writeFile(dir / "flipped.264", file);
        const Outcome r = hxremux(dir.path(), {"-o", output, "flipped.264"});
        EXPECT_EQ(r.status, 3);
        // The sample starts at 1000000 ms; the two were stamped 1001000 and
        // 1002000 before their bits flipped.
        EXPECT_EQ(r.err, doneLine(output, dir / output) +
                             "hxremux: flipped.264: the picture at 0:01"
                             " is stamped 66 s away from its neighbours: placed between them\n"
                             "hxremux: flipped.264: the audio record at 0:02"
                             " is stamped 1049 s away from its neighbours: placed between them\n");
        const Outcome v = hxremux(dir.path(), {"-y", "-v", "-o", output, "flipped.264"});
        EXPECT_EQ(v.err, doneLine(output, dir / output) +
                             "hxremux: flipped.264: the picture at 0:01 (offset " +
                             std::to_string(picture) +
                             ") is stamped 66 s away from its neighbours: placed between them\n"
                             "hxremux: flipped.264: the audio record at 0:02 (offset " +
                             std::to_string(audio) +
                             ") is stamped 1049 s away from its neighbours: placed between them\n");
        const Probe p = ffprobe(dir / output);
        EXPECT_TRUE(p.readable) << p.error;
        EXPECT_EQ(p.videoPackets, all.pictures);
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
        EXPECT_EQ(r.err, doneLine(c.output, dir / c.output));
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
            EXPECT_EQ(r.err, doneLine(output, out));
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

// A folder that refuses new files (a read-only card, someone else's
// folder): the message names the folder and says what to do, before any
// recording is read (a missing recording named after it is not reached).
// As root, taking the write bits away stops nothing, so a private read-only
// bind mount (unshare -m) stands in for the card; where neither works the
// test is skipped, saying why.
TEST(Messages, AFolderThatRefusesFilesSaysToNameAnOutputElsewhere)
{
    TempDir dir;
    const fs::path card = dir / "card";
    fs::create_directory(card);
    writeFile(card / "rec.264", sampleRecording());
    const std::string before = listing(card);

    struct Case {
        const char* what;
        fs::path workDir;
        std::vector<std::string> args;
        std::string message;  // REASON stands for the system's reason
    };
    const Case cases[] = {
        {"the default output",
         dir.path(),
         {"card/rec.264"},
         "hxremux: card/rec.mkv: cannot create a file in the folder card: REASON; name an output "
         "elsewhere with -o\n"},
        {"an output named into it, before a missing recording is read",
         dir.path(),
         {"-o", "card/out.mp4", "card/rec.264", "missing.264"},
         "hxremux: card/out.mp4: cannot create a file in the folder card: REASON; name an output "
         "elsewhere with -o\n"},
        {"the current folder",
         card,
         {"rec.264"},
         "hxremux: rec.mkv: cannot create a file in the current folder: REASON; name an output "
         "elsewhere with -o\n"},
        {"as the message says", card, {"-q", "-o", "../out.mkv", "rec.264"}, ""},
    };
    std::string reason;
    std::function<Outcome(const Case&)> runCase;
    if (permissionsStopWrites(dir.path())) {
        reason = "Permission denied";
        runCase = [&](const Case& c) {
            fs::permissions(card, fs::perms::owner_read | fs::perms::owner_exec);
            const Outcome r = hxremux(c.workDir, c.args);
            fs::permissions(card, fs::perms::owner_all);
            return r;
        };
    } else if (privateMountsWork()) {
        reason = "Read-only file system";
        runCase = [&](const Case& c) {
            std::vector<std::string> argv{
                "unshare",
                "-m",
                "sh",
                "-c",
                R"(mount --bind "$1" "$1" && mount -o remount,ro,bind "$1")"
                R"( && cd "$2" && shift 2 && exec "$@")",
                "sh",
                card.string(),
                c.workDir.string(),
                hxremuxPath()};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            return run(argv, dir.path());
        };
    } else {
        GTEST_SKIP() << "write bits do not stop this user (root) and no private read-only mount "
                        "can be made here (unshare -m failed): cannot make a folder that refuses "
                        "files";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r = runCase(c);
        std::string message = c.message;
        const std::size_t at = message.find("REASON");
        if (at != std::string::npos) message.replace(at, 6, reason);
        EXPECT_EQ(r.status, message.empty() ? 0 : 1);
        EXPECT_EQ(r.err, message);
        EXPECT_EQ(listing(card), before);
    }
    EXPECT_TRUE(fs::is_regular_file(dir / "out.mkv"));
}

// Progress on a terminal names the recording being read, with how far its
// one read has come, rising to 100%, one recording after the other; the
// line is erased at the end.
// -q, or a standard error that is no terminal, shows none.
TEST(Progress, NamesTheRecordingBeingRead)
{
    TempDir dir;
    writeFile(dir / "rec.264", sampleRecording());
    // Over 8 MiB, so that its writing shows its progress more than once.
    writeFile(dir / "big.264", repeatedSample(130, 4000));

    OnATerminal shown(dir.path(), {"-o", "out.mkv", "rec.264", "big.264"});
    const Outcome r = shown.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    std::string after;
    const std::vector<ProgressLine> lines = progressLines(r.err, after);
    // Erased before the line that says the output is done.
    EXPECT_EQ(after, "\r\033[K" + doneLine("out.mkv", dir / "out.mkv")) << r.err;
    // The lines in runs of the same recording.
    struct Run {
        std::string name;
        std::vector<int> percents;
    };
    std::vector<Run> runs;
    for (const ProgressLine& line : lines) {
        if (runs.empty() || runs.back().name != line.name) runs.push_back({line.name, {}});
        runs.back().percents.push_back(line.percent);
    }
    ASSERT_EQ(runs.size(), 2u) << r.err;
    const char* names[] = {"rec.264", "big.264"};
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(runs[i].name, names[i]);
        for (std::size_t k = 0; k < runs[i].percents.size(); ++k) {
            EXPECT_GE(runs[i].percents[k], 0);
            EXPECT_LE(runs[i].percents[k], 100);
            if (k > 0) {
                EXPECT_GT(runs[i].percents[k], runs[i].percents[k - 1]);
            }
        }
    }
    EXPECT_GE(runs[1].percents.size(), 2u) << r.err;
    EXPECT_GT(runs[1].percents.back(), 50);

    OnATerminal quiet(dir.path(), {"-q", "-y", "-o", "out.mkv", "rec.264", "big.264"});
    const Outcome q = quiet.finish();
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.err, "");

    const Outcome piped = run({"env", "HXREMUX_PROGRESS_DELAY_MS=0", hxremuxPath(), "-y", "-o",
                               "out.mkv", "rec.264", "big.264"},
                              dir.path());
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, doneLine("out.mkv", dir / "out.mkv"));
}

// --info reads each recording once, and shows that read's progress, up to
// 100%, erased before the description is printed.
TEST(Progress, InfoShowsItsOneRead)
{
    TempDir dir;
    writeFile(dir / "long.264", repeatedSample(600, 4000));  // about 40 MiB

    OnATerminal terminal(dir.path(), {"--info", "long.264"});
    const Outcome r = terminal.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    std::string after;
    const std::vector<ProgressLine> lines = progressLines(r.err, after);
    EXPECT_EQ(after, "\r\033[K") << r.err;
    ASSERT_GE(lines.size(), 3u) << r.err;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].name, "long.264");
        EXPECT_LE(lines[i].percent, 100);
        if (i > 0) {
            EXPECT_GT(lines[i].percent, lines[i - 1].percent);
        }
    }
    EXPECT_GT(lines.back().percent, 50);
}

// A write that fails ends the run where it failed: the rest of the
// recording is not read first (its progress stops short of the end).
TEST(Progress, AFailedWriteEndsTheRun)
{
    TempDir dir;
    writeFile(dir / "long.264", repeatedSample(600, 4000));  // about 40 MiB
    const std::string before = listing(dir.path());

    OnATerminal terminal(dir.path(), {"-o", "out.mkv", "long.264"}, rlim_t{1} << 20);
    const Outcome r = terminal.finish();
    EXPECT_EQ(r.status, 1);
    std::string after;
    const std::vector<ProgressLine> lines = progressLines(r.err, after);
    ASSERT_FALSE(lines.empty()) << r.err;
    EXPECT_LT(lines.back().percent, 60) << r.err;
    EXPECT_TRUE(startsWith(after, "\r\033[Khxremux: out.mkv: cannot write ")) << r.err;
    EXPECT_TRUE(endsWith(after, ": File too large\n")) << r.err;
    EXPECT_EQ(listing(dir.path()), before);  // no output, no temporary file
}

// A message while progress is shown starts on a line of its own: the
// progress line is erased first. Here the first recording's read shows its
// line, then the second, read next, turns out to hold nothing.
TEST(Progress, IsErasedBeforeAMessage)
{
    TempDir dir;
    writeFile(dir / "rec.264", sampleRecording());
    writeFile(dir / "notes.264", std::string("HXVS") + std::string(12, '\0'));
    const std::string before = listing(dir.path());

    OnATerminal terminal(dir.path(), {"-o", "out.mkv", "rec.264", "notes.264"});
    const Outcome r = terminal.finish();
    EXPECT_EQ(r.status, 1);
    std::string after;
    const std::vector<ProgressLine> lines = progressLines(r.err, after);
    ASSERT_FALSE(lines.empty()) << r.err;
    EXPECT_EQ(lines.front().name, "rec.264");
    EXPECT_EQ(after, "\r\033[Khxremux: notes.264: holds no pictures and no audio samples\n")
        << r.err;
    EXPECT_EQ(listing(dir.path()), before);  // no output, no temporary file
}
