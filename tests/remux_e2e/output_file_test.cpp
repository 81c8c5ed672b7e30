// Where hxremux writes, and what it leaves when it cannot finish: a
// read-only source folder is only read; an interrupted run and a run that
// fills its disk leave neither the output nor its temporary file.
//
// As root, taking the write bits away stops nothing, so those cases use a
// private mount namespace (unshare -m) with a read-only bind mount or a
// small tmpfs; where neither works the case is skipped, saying why.

#include "e2e_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <thread>

namespace {

// Runs hxremux with `args` in `workDir` inside a private mount namespace,
// after `mountScript` (sh, with the folder given as $1) has run there.
Outcome hxremuxAfterMount(const fs::path& workDir, const std::string& mountScript,
                          const fs::path& folder, const std::vector<std::string>& args)
{
    std::vector<std::string> argv{
        "unshare",       "-m",         "sh", "-c", mountScript + " && shift && exec \"$@\"", "sh",
        folder.string(), hxremuxPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, workDir);
}

const char* const kReadOnlyBind = R"(mount --bind "$1" "$1" && mount -o remount,ro,bind "$1")";

// Whether the child has ended, without reaping it.
bool hasEnded(pid_t pid)
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// The first hidden temporary file for `name` in `folder`, once it holds at
// least `bytes`; empty if there is none (yet).
fs::path temporaryOf(const fs::path& folder, const std::string& name, std::uintmax_t bytes)
{
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string n = e.path().filename().string();
        if (n.rfind("." + name + ".", 0) == 0 && n.size() > 5 &&
            n.compare(n.size() - 5, 5, ".part") == 0 && e.file_size(ec) >= bytes) {
            return e.path();
        }
    }
    return {};
}

}  // namespace

// A recording in a folder that cannot be written converts with -o
// elsewhere, and its folder is exactly as it was; without -o the run fails,
// saying why, and leaves nothing.
TEST(ReadOnlySource, ConvertsElsewhereAndWritesNothingBesideTheRecording)
{
    REQUIRE_TOOL("ffprobe");
    TempDir dir;
    const fs::path source = dir / "source", out = dir / "out";
    fs::create_directory(source);
    fs::create_directory(out);
    writeFile(source / "rec.264", sampleRecording());
    writeFile(source / "second.264", repeatedSample(1, 0));
    const std::string before = listing(source);

    const std::vector<std::string> elsewhere{"-o", "out/joined.mkv", "source/rec.264",
                                             "source/second.264"};
    const std::vector<std::string> beside{"source/rec.264"};
    Outcome converted, refused;
    std::string reason;
    if (permissionsStopWrites(dir.path())) {
        fs::permissions(source, fs::perms::owner_read | fs::perms::owner_exec);
        converted = hxremux(dir.path(), elsewhere);
        refused = hxremux(dir.path(), beside);
        fs::permissions(source, fs::perms::owner_all);
        reason = "Permission denied";
    } else if (privateMountsWork()) {
        converted = hxremuxAfterMount(dir.path(), kReadOnlyBind, source, elsewhere);
        refused = hxremuxAfterMount(dir.path(), kReadOnlyBind, source, beside);
        reason = "Read-only file system";
    } else {
        GTEST_SKIP() << "write bits do not stop this user (root) and no private read-only "
                        "mount can be made here (unshare -m failed): cannot make a folder "
                        "that refuses writes";
    }
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.err, doneLine("out/joined.mkv", out / "joined.mkv"));
    const Probe p = ffprobe(out / "joined.mkv");
    EXPECT_TRUE(p.readable) << p.error;
    EXPECT_EQ(p.videoPackets, 200);

    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "hxremux: source/rec.mkv: cannot create a file in the folder source: " +
                               reason + "; name an output elsewhere with -o\n");
    EXPECT_EQ(listing(source), before);
}

// A run stopped by a signal while it writes removes its temporary file and
// ends by that signal; nothing is left under the output's name.
TEST(Interrupted, NothingIsLeftBehind)
{
    TempDir dir;
    const fs::path out = dir / "out";
    fs::create_directory(out);
    // About 35 MB: 500 copies of the sample, one after the other (2000 s).
    writeFile(dir / "big.264", repeatedSample(500, 4000));
    struct Case {
        int signal;
        const char* output;
    };
    const Case cases[] = {
        {SIGINT, "big.mkv"}, {SIGTERM, "big.mp4"}, {SIGHUP, "big.mov"}, {SIGINT, "big.mp4"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + " to " + c.output);
        Started s =
            start({hxremuxPath(), "-o", std::string("out/") + c.output, "big.264"}, dir.path());
        // Wait until the output is well under way: its temporary file holds
        // a megabyte.
        fs::path temporary;
        while (temporary.empty() && !hasEnded(s.pid)) {
            temporary = temporaryOf(out, c.output, 1u << 20);
            if (temporary.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(temporary.empty()) << "the run ended before it could be interrupted";
        ::kill(s.pid, c.signal);
        const Outcome r = finish(s);
        EXPECT_EQ(r.status, 128 + c.signal) << r.err;
        EXPECT_FALSE(sanitizerReported(r)) << r.err;
        EXPECT_TRUE(fs::is_empty(out)) << listing(out).substr(0, 200);
        fs::remove_all(out);
        fs::create_directory(out);
    }
}

// A disk that fills up while the output is written: status 1, the system's
// reason, and neither the output nor its temporary file is left.
TEST(FullDisk, NothingIsLeftBehind)
{
    if (!privateMountsWork()) {
        GTEST_SKIP() << "no small file system can be mounted here (unshare -m and mount "
                        "tmpfs need root): cannot fill a disk";
    }
    TempDir dir;
    const fs::path small = dir / "small";
    fs::create_directory(small);
    writeFile(dir / "rec.264", sampleRecording());
    // hxremux into `small`, a file system of `size` mounted for the run; the
    // listing, taken inside the namespace, is what the run left there.
    const auto intoSmall = [&](const char* size, const std::string& target, const char* recording) {
        const std::string script =
            std::string("mount -t tmpfs -o size=") + size +
            " tmpfs small || exit 99\n"
            R"("$0" "$@"; status=$?; echo "left:" $(ls -A small); exit $status)";
        return run({"unshare", "-m", "sh", "-c", script, hxremuxPath(), "-o", target, recording},
                   dir.path());
    };
    for (const char* output : {"out.mkv", "out.mp4", "out.mov"}) {
        SCOPED_TRACE(output);
        const std::string target = std::string("small/") + output;
        // 16 KiB holds the headers but not the 70 kB of pictures.
        const Outcome r = intoSmall("16k", target, "rec.264");
        ASSERT_NE(r.status, 99) << r.err;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  "hxremux: " + target + ": cannot finish the file: No space left on device\n");
        EXPECT_EQ(r.out, "left:\n");
    }

    // Full while pictures are written: the message says where the output
    // stood and which recording was being read.
    writeFile(dir / "long.264", repeatedSample(60, 2000));
    const Outcome r = intoSmall("64k", "small/long.mkv", "long.264");
    ASSERT_NE(r.status, 99) << r.err;
    EXPECT_EQ(r.status, 1);
    const std::string before = "hxremux: small/long.mkv: cannot write a picture at 0:";
    const std::string after = ", from long.264: No space left on device\n";
    EXPECT_EQ(r.err.rfind(before, 0), 0u) << r.err;
    ASSERT_GT(r.err.size(), before.size() + after.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - after.size()), after) << r.err;
    EXPECT_EQ(r.out, "left:\n");
}
