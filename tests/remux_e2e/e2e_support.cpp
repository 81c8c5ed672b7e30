/*
 * Runs the converter and the media tools as child processes, reads back what they print, and
 * builds the recordings that the tests feed to them. A process goes through start() and finish(),
 * which run() joins into one call; the probing functions and hxremux() build on run(). The
 * recordings derive from one sample file: recordSpans() splits its bytes into tagged records, and
 * the builders copy, drop or patch whole records by those spans. Other helpers set and read file
 * times and write the line expected from a finished conversion.
 */
#include "e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

// The result points into argv's own strings, so argv must outlive it unchanged. execvp() finds the
// end of the list by the null pointer.
std::vector<char*> argumentVector(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

// Works in unsigned arithmetic, where shifting into the top bit is well defined, and casts at the
// end: bytes 10 27 00 00 (hex) give 10000. The caller makes sure that four bytes lie at `at`.
std::int32_t le32(const Bytes& b, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return static_cast<std::int32_t>(v);
}

void setLe32(Bytes& b, std::size_t at, std::int32_t value)
{
    const auto v = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// ffprobe's seconds ("4.000000"), or none ("N/A", or the field absent).
std::optional<double> seconds(const std::string& text)
{
    if (text.empty() || text == "N/A") return std::nullopt;
    return std::stod(text);
}

}  // namespace

// The caller owns the returned process and both read ends until finish() takes them. A program
// that cannot be executed does not throw here: it shows as exit status 127, and a failed setup in
// the child as 125.
Started start(const std::vector<std::string>& argv, const fs::path& workDir)
{
    int out[2], err[2];
    // Close-on-exec keeps the pipes' original descriptors out of the new program; the copies
    // dup2() makes lose the flag, so its standard output and error stay open.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Built before fork(), so that the child allocates nothing between fork() and exec, where a
    // lock held by another thread would never be released.
    std::vector<char*> args = argumentVector(argv);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        // _exit() leaves out the exit handlers and the flushing of buffers inherited from the test
        // process, which would otherwise print twice.
        if (null < 0 || ::dup2(null, STDIN_FILENO) < 0) ::_exit(125);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        // Changed in the child alone, so the test process keeps its own folder.
        if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) ::_exit(125);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // With the parent's write ends closed, the read ends reach end of file once the child, and
    // whatever inherited its output, has closed them.
    return Started{pid, out[0], err[0]};
}

// Reads both pipes side by side: reading one to its end first could hang, with the child blocked
// on the other, full pipe.
Outcome finish(Started& started, std::chrono::seconds limit)
{
    Outcome result;
    // One fixed deadline, so that each poll() gets just the time still left, however often output
    // arrives.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{started.outFd, POLLIN, 0}, {started.errFd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // A process still running when killed here ends with status 137 (128 + SIGKILL's 9);
            // what it printed so far is kept.
            result.timedOut = true;
            ::kill(started.pid, SIGKILL);
            break;
        }
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        for (int i = 0; i < 2; ++i) {
            // Reads on whatever event is reported, not just POLLIN: a hang-up may come alone, and
            // read() then returns 0 for the end.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll() skips negative descriptors, so this takes the pipe out of the set and
                // keeps the loop below from closing it twice.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Pipes are still open here just after a timeout or a failed poll().
    for (const pollfd& p : fds) {
        if (p.fd >= 0) ::close(p.fd);
    }
    int status = 0;
    while (::waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    // The shell's convention: a crash by SIGSEGV (11) gives 139.
    if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
    // The process number and descriptors may be reused by the system from here on, so the caller's
    // handle must let go of them.
    started = Started{};
    return result;
}

Outcome run(const std::vector<std::string>& argv, const fs::path& workDir)
{
    Started s = start(argv, workDir);
    return finish(s);
}

const std::string& hxremuxPath()
{
    static const std::string path = HXREMUX_EXECUTABLE;
    return path;
}

Outcome hxremux(const fs::path& workDir, const std::vector<std::string>& args)
{
    std::vector<std::string> argv{hxremuxPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, workDir);
}

// Starting at "project(" passes over a VERSION in an earlier command, such as
// cmake_minimum_required. From "VERSION 1.4.2 LANGUAGES" it takes the run of digits and dots,
// "1.4.2".
std::string projectVersion()
{
    const std::string lists = readFile(fs::path(HXREMUX_SOURCE_DIR) / "CMakeLists.txt");
    // project(NAME VERSION X.Y.Z ...)
    const std::size_t project = lists.find("project(");
    const std::size_t keyword =
        project == std::string::npos ? std::string::npos : lists.find("VERSION", project);
    const std::size_t start = keyword == std::string::npos
                                  ? std::string::npos
                                  : lists.find_first_of("0123456789", keyword);
    if (start == std::string::npos) {
        throw std::runtime_error("no project() version in CMakeLists.txt");
    }
    return lists.substr(start, lists.find_first_not_of("0123456789.", start) - start);
}

Bytes sampleRecording()
{
    const std::string bytes = readFile(fs::path(HXREMUX_SOURCE_DIR) / "examples" / "sample.264");
    if (bytes.empty()) throw std::runtime_error("examples/sample.264 is missing");
    return Bytes(bytes.begin(), bytes.end());
}

bool haveTool(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && ::access((fs::path(folder) / name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

bool ciRequiresTools()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// Tells the output lines apart by their keys: stream_index marks a packet, a line without
// codec_type is the format's, and the others are streams. Of several streams of one kind, the last
// one's values stay.
Probe ffprobe(const fs::path& file, bool packetTimes)
{
    Probe p;
    const std::string entries =
        std::string(packetTimes ? "packet=stream_index,dts:" : "") +
        "stream=codec_type,codec_name,nb_read_packets,start_time,duration:format=duration";
    const Outcome r = run({"ffprobe", "-v", "error", "-count_packets", "-show_entries", entries,
                           "-of", "compact=p=0", file.string()},
                          {});
    p.readable = r.status == 0 && r.err.empty();
    // Unlike `readable`, this allows complaints from the decoders and the parser; the loop below
    // withdraws it at the first line from elsewhere.
    p.readableWithStreamComplaints = r.status == 0;
    {
        std::stringstream errLines(r.err);
        std::string errLine;
        while (std::getline(errLines, errLine)) {
            const bool decoder = errLine.rfind("[h264 @ ", 0) == 0 ||
                                 errLine.rfind("[hevc @ ", 0) == 0 ||
                                 errLine.rfind("[NULL @ ", 0) == 0 ||  // its parser
                                 errLine.find("Last message repeated") != std::string::npos;
            if (!decoder) p.readableWithStreamComplaints = false;
        }
    }
    p.error = r.err;
    std::stringstream lines(r.out);
    std::string line;
    std::map<std::string, long long> lastDts;  // by stream index
    while (std::getline(lines, line)) {
        // codec_name=h264|codec_type=video|nb_read_packets=100
        std::map<std::string, std::string> fields;
        std::stringstream parts(line);
        std::string part;
        while (std::getline(parts, part, '|')) {
            const std::size_t eq = part.find('=');
            if (eq != std::string::npos) fields[part.substr(0, eq)] = part.substr(eq + 1);
        }
        if (fields.count("stream_index") != 0) {
            // A packet: stream_index=1|dts=40
            const std::string& index = fields["stream_index"];
            const std::string& text = fields["dts"];
            if (text.empty() || text == "N/A") continue;
            const long long dts = std::stoll(text);
            const auto before = lastDts.find(index);
            // An equal time counts as not rising too, and the first case is the one kept: 40 after
            // 40 in stream 1 gives "stream 1: dts 40 after 40".
            if (before != lastDts.end() && dts <= before->second && p.dtsNotRising.empty()) {
                p.dtsNotRising = "stream " + index + ": dts " + text + " after " +
                                 std::to_string(before->second);
            }
            lastDts[index] = dts;
            continue;
        }
        if (fields.count("codec_type") == 0) {
            // Looking up an absent key gives an empty string, which seconds() turns into none.
            p.duration = seconds(fields["duration"]);  // the format's line
            continue;
        }
        const std::string& packets = fields["nb_read_packets"];
        // -1 keeps a missing count apart from a stream with no packets.
        const long count = packets.empty() ? -1 : std::stol(packets);
        if (fields["codec_type"] == "video") {
            p.videoCodec = fields["codec_name"];
            p.videoPackets = count;
            p.videoStart = seconds(fields["start_time"]);
            p.videoDuration = seconds(fields["duration"]);
        } else if (fields["codec_type"] == "audio") {
            p.audioCodec = fields["codec_name"];
            p.audioPackets = count;
            p.audioStart = seconds(fields["start_time"]);
            p.audioDuration = seconds(fields["duration"]);
        }
    }
    return p;
}

// utimensat() wants the access time first, the reverse of the parameters here. 1714564800250123456
// splits into 1714564800 seconds and 250123456 nanoseconds.
void setFileTimes(const fs::path& file, std::int64_t modifiedNs, std::int64_t accessedNs)
{
    const timespec times[2] = {{accessedNs / 1000000000, accessedNs % 1000000000},
                               {modifiedNs / 1000000000, modifiedNs % 1000000000}};
    if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0)
        throw std::runtime_error("cannot set the times of " + file.string());
}

FileTimesNs fileTimesOf(const fs::path& file)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + file.string());
    return {static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            static_cast<std::int64_t>(st.st_atim.tv_sec) * 1000000000 + st.st_atim.tv_nsec};
}

// Units are decimal. The limits allow for rounding: 999499 bytes give "999 kB" but 999500 give
// "1.0 MB", never "1000 kB"; likewise 9940 bytes give "9.9 kB" and 9960 give "10 kB".
std::string sizeText(std::uintmax_t bytes)
{
    const char* unit = "kB";
    double value = static_cast<double>(bytes) / 1e3;
    if (value >= 999.5) {
        unit = "MB";
        value /= 1e3;
    }
    if (value >= 999.5) {
        unit = "GB";
        value /= 1e3;
    }
    char text[32];
    std::snprintf(text, sizeof text, value < 9.95 ? "%.1f %s" : "%.0f %s", value, unit);
    return text;
}

std::string doneLine(const std::string& name, const fs::path& output)
{
    return doneLine(name, output, output);
}

// The length comes from sameLength and the size from output, so the two may be different files.
std::string doneLine(const std::string& name, const fs::path& output, const fs::path& sameLength)
{
    // Rounded to milliseconds, then cut to seconds: 59.9996 s gives "1:00", 3.999 s gives "0:03".
    // A missing duration gives "0:-1", which no real length matches.
    const Probe probe = ffprobe(sameLength);
    // Whole seconds of whole milliseconds: ffprobe prints microseconds.
    const auto seconds =
        static_cast<long long>(std::llround(probe.duration.value_or(-1) * 1000) / 1000);
    char length[32];
    if (seconds >= 3600) {
        std::snprintf(length, sizeof length, "%lld:%02lld:%02lld", seconds / 3600,
                      seconds / 60 % 60, seconds % 60);
    } else {
        std::snprintf(length, sizeof length, "%lld:%02lld", seconds / 60, seconds % 60);
    }
    return "hxremux: " + name + ": " + length + ", " + sizeText(fs::file_size(output)) + "\n";
}

// Copies every stream into the null muxer, so the times are checked without decoding. An empty
// result means no complaint; if ffmpeg fails, all it printed comes back, so that a failure is not
// taken for good order.
std::string timestampComplaints(const fs::path& file)
{
    const Outcome r = run({"ffmpeg", "-nostdin", "-v", "warning", "-i", file.string(), "-map", "0",
                           "-c", "copy", "-f", "null", "-"},
                          {});
    if (r.status != 0) return r.err;
    std::string complaints;
    std::stringstream lines(r.err);
    std::string line;
    while (std::getline(lines, line)) {
        // "non monotonically increasing dts", "Non-monotonous DTS"
        if (line.find("onoton") != std::string::npos) complaints += line + "\n";
    }
    return complaints;
}

// Sorted because a directory iterator promises no order; two listings of an unchanged folder are
// then equal. Subfolders appear by name alone.
std::string listing(const fs::path& folder)
{
    std::vector<std::string> entries;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
        std::string line = e.path().filename().string();
        if (e.is_regular_file()) line += " " + readFile(e.path());
        entries.push_back(line);
    }
    std::sort(entries.begin(), entries.end());
    std::string all;
    for (const std::string& e : entries) all += e + "\n";
    return all;
}

// The undefined-behaviour checks print "runtime error:" without naming a sanitizer, hence the
// second search.
bool sanitizerReported(const Outcome& r)
{
    return r.err.find("Sanitizer") != std::string::npos ||
           r.err.find("runtime error:") != std::string::npos;
}

// Finds out by trying, since root may write in a folder whatever its permissions say.
bool permissionsStopWrites(const fs::path& scratch)
{
    const fs::path folder = scratch / "probe-readonly";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    const fs::path file = folder / "x";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd >= 0) ::close(fd);
    fs::permissions(folder, fs::perms::owner_all);
    fs::remove_all(folder);
    return fd < 0;
}

// The trial mount lives in a mount namespace of its own and goes away with the shell.
bool privateMountsWork()
{
    if (!haveTool("unshare")) return false;
    const Outcome r =
        run({"unshare", "-m", "sh", "-c", "mount -t tmpfs -o size=16k tmpfs /mnt"}, {});
    return r.status == 0;
}

// The walk starts after a 16-byte file header. Each record has a 16-byte header, with its tag at
// 0, payload length at 4 and timestamp at 8, then the payload: one at 16 with 100 bytes ends at
// 132, where the next starts. Expects a whole recording.
std::vector<RecordSpan> recordSpans(const Bytes& file)
{
    std::vector<RecordSpan> spans;
    for (std::size_t at = 16; at + 16 <= file.size();) {
        RecordSpan s;
        s.start = at;
        s.tag.assign(file.begin() + static_cast<std::ptrdiff_t>(at),
                     file.begin() + static_cast<std::ptrdiff_t>(at + 4));
        const auto n = static_cast<std::size_t>(le32(file, at + 4));
        s.timestamp = le32(file, at + 8);
        s.end = at + 16 + n;
        // The fifth payload byte holds the H.264 NAL unit type in its low five bits: 0x65 gives 5.
        if (s.tag == "HXVF" && n >= 5) s.nalType = file[at + 20] & 0x1Fu;
        spans.push_back(s);
        // The closing record is itself in the list, as its last entry, which repeatedSample()
        // relies on.
        if (s.tag == "HXFI") break;
        at = s.end;
    }
    return spans;
}

void setTimestamp(Bytes& file, std::size_t recordStart, std::int32_t timestamp)
{
    const auto v = static_cast<std::uint32_t>(timestamp);
    for (std::size_t i = 0; i < 4; ++i) {
        file[recordStart + 8 + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// One flipped bit moves the picture from 1001000 back to 935464 and the audio from 1002000 on to
// 2050576. Patching keeps every size, so the spans taken beforehand stay valid.
FlippedSample sampleWithFlippedTimestamps()
{
    FlippedSample f{sampleRecording()};
    for (const RecordSpan& s : recordSpans(f.bytes)) {
        if (s.tag == "HXVF" && s.timestamp == 1001000) {
            // Several records may share the picture's timestamp: all are changed, and the offset
            // of the first is kept. Zero can mean "not found yet" because records start at 16.
            if (f.picture == 0) f.picture = s.start;
            setTimestamp(f.bytes, s.start, s.timestamp ^ (1 << 16));
        }
        if (s.tag == "HXAF" && s.timestamp == 1002000) {
            f.audio = s.start;
            setTimestamp(f.bytes, s.start, s.timestamp ^ (1 << 20));
        }
    }
    return f;
}

// Writes the file header once, then the records `copies` times, each round stepMs later: with
// 4000, a record at 1001000 comes again at 1005000 and 1009000. The closing record is left out of
// the rounds and added once, unchanged.
Bytes repeatedSample(int copies, std::int32_t stepMs)
{
    const Bytes sample = sampleRecording();
    const std::vector<RecordSpan> spans = recordSpans(sample);
    Bytes out(sample.begin(), sample.begin() + 16);
    for (int k = 0; k < copies; ++k) {
        for (const RecordSpan& s : spans) {
            if (s.tag == "HXFI") continue;
            const std::size_t at = out.size();
            out.insert(out.end(), sample.begin() + static_cast<std::ptrdiff_t>(s.start),
                       sample.begin() + static_cast<std::ptrdiff_t>(s.end));
            setLe32(out, at + 8, s.timestamp + k * stepMs);
        }
    }
    const RecordSpan& last = spans.back();
    out.insert(out.end(), sample.begin() + static_cast<std::ptrdiff_t>(last.start),
               sample.begin() + static_cast<std::ptrdiff_t>(last.end));
    return out;
}

// `copies` of the sample whose audio first comes `audioFromMs` in: within
// the look-ahead (a few seconds), the stream waits for it; after it, the
// writing waits for the full scan. Without audio where it never comes.
Bytes sampleWithLateAudio(std::int32_t audioFromMs, int copies)
{
    const Bytes rec = repeatedSample(copies, 4000);
    const std::vector<RecordSpan> spans = recordSpans(rec);
    const std::int32_t first = spans.front().timestamp;
    Bytes late(rec.begin(), rec.begin() + 16);
    for (const RecordSpan& s : spans) {
        // Audio is dropped, not moved, so what remains stays in step with the video. With 16000, a
        // record 15999 ms after the first record goes and one at 16000 ms stays.
        if (s.tag == "HXAF" && s.timestamp - first < audioFromMs) continue;
        late.insert(late.end(), rec.begin() + static_cast<std::ptrdiff_t>(s.start),
                    rec.begin() + static_cast<std::ptrdiff_t>(s.end));
    }
    return late;
}
