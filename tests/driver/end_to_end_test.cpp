// Runs the built program in a temporary directory and compares, byte for
// byte, what it prints, its exit status and all four files it leaves.

#include "support/files.h"
#include "support/process.h"
#include "support/recording_builder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

// Some cases need what only one system has; the other reports them skipped.

namespace {

// Runs the program as "hxdemux" inside the temporary directory. File names can then be given
// relative to it, which keeps the messages, and the exit statuses that count their characters,
// independent of where the directory is. `options` is a copy, so setting its folder leaves the
// caller's untouched.
RunResult runIn(const TempDir& dir, const std::vector<std::string>& args, RunOptions options = {})
{
    options.workDir = dir.path();
    std::vector<std::string> argv{"hxdemux"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(hxdemuxPath(), argv, options);
}

// What a run leaves behind when it ends right after creating the outputs.
void expectCreationContent(const OutputFiles& f)
{
    // The timestamp files already have their header line at this point, while the WAV file holds
    // 44 zero bytes in place of a header.
    EXPECT_TRUE(f.h264Exists && f.videoTsExists && f.wavExists && f.audioTsExists);
    EXPECT_EQ(f.h264, "");
    EXPECT_EQ(f.videoTs, timestampFile({}));
    EXPECT_EQ(f.wav, std::string(44, '\0'));
    EXPECT_EQ(f.audioTs, timestampFile({}));
}

// For runs that have to stop before the first output is created: not even an empty file may be
// left.
void expectNoOutputs(const fs::path& base)
{
    const OutputFiles f = readOutputs(base);
    EXPECT_FALSE(f.h264Exists || f.videoTsExists || f.wavExists || f.audioTsExists);
}

}  // namespace

TEST(EndToEnd, DemuxesARecording)
{
    TempDir dir;
    const Bytes sps = nalUnit(0x67, 8), pps = nalUnit(0x68, 4), idr = nalUnit(0x65, 5000);
    const Bytes p1 = nalUnit(0x41, 300), p2 = nalUnit(0x41, 280);
    const Bytes a1 = audioPayload(Bytes(320, 0xD5)), a2 = audioPayload(Bytes(320, 0x55));
    // Video starts at 90000 and audio at 89990, so a base shared by the two would show up in the
    // timestamp files. The parameter sets have the same timestamp as the picture after them.
    const Bytes recording = RecordingBuilder("HXVS", 80)
                                .video(90000, sps)
                                .video(90000, pps)
                                .video(90000, idr)
                                .audio(89990, a1)
                                .video(90040, p1)
                                .record("WXYZ", 0, 0, {})
                                .audio(90030, a2)
                                .video(90080, p2)
                                .end()
                                .bytes();
    writeFile(dir / "rec.264", recording);

    const RunResult run = runIn(dir, {"rec.264"});

    // The one WXYZ record accounts for both "Unknown Code" lines: after an unknown tag the walk
    // moves on 8 bytes, and this record has 16.
    EXPECT_EQ(run.output, "Duration 80\nUnknown Code\nUnknown Code\nHXFI End if File\n");
    EXPECT_EQ(run.status, 0);
    const OutputFiles f = readOutputs(dir / "rec");
    EXPECT_TRUE(f.h264 == asString(concat({sps, pps, idr, p1, p2})));
    // Five video records give three lines, since the two parameter sets get none: 90000, 90040 and
    // 90080 less 90000.
    EXPECT_EQ(f.videoTs, timestampFile({0, 40, 80}));
    EXPECT_TRUE(f.wav == wavHeader(640) + std::string(320, '\xD5') + std::string(320, '\x55'));
    // 89990 and 90030 less the first audio timestamp, 89990.
    EXPECT_EQ(f.audioTs, timestampFile({0, 40}));
    EXPECT_EQ(readFile(dir / "rec.264"), asString(recording));  // the input is untouched
}

TEST(EndToEnd, HxvtAndHeaderOnlyFiles)
{
    struct Case {
        const char* name;
        Bytes input;
        std::string output;
    };
    // The duration is in bytes 8 to 11, lowest first, and bytes missing from the file count as
    // zero: the ten-byte file has 1 and 1 there, which gives 1 + 256 = 257. Files shorter than the
    // 16-byte header are still accepted once their tag is.
    const Case cases[] = {
        {"header only", RecordingBuilder("HXVS", 3600).bytes(), "Duration 3600\n"},
        {"HXVT", RecordingBuilder("HXVT", 1).bytes(), "Duration 1\n"},
        {"duration of all ones", RecordingBuilder("HXVS", -1).bytes(), "Duration -1\n"},
        {"twelve bytes", concat({bytesOf("HXVS"), Bytes(4, 0), Bytes{9, 0, 0, 0}}), "Duration 9\n"},
        {"tag alone", bytesOf("HXVT"), "Duration 0\n"},
        {"ten bytes", concat({bytesOf("HXVS"), Bytes(4, 0), Bytes{1, 1}}), "Duration 257\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir / "rec.264", c.input);
        const RunResult run = runIn(dir, {"rec.264"});
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.status, 0);
        const OutputFiles f = readOutputs(dir / "rec");
        EXPECT_EQ(f.h264, "");
        EXPECT_EQ(f.videoTs, timestampFile({}));
        // An accepted file without audio gets a finished header for 0 bytes of data, unlike a
        // rejected one, whose 44 bytes stay zero.
        EXPECT_EQ(f.wav, wavHeader(0));
        EXPECT_EQ(f.audioTs, timestampFile({}));
    }
}

TEST(EndToEnd, RejectedTagLeavesTheOutputsAsCreated)
{
    struct Case {
        const char* name;
        Bytes input;
    };
    // The first case has a complete picture behind the wrong tag, so an extraction that went on
    // regardless would leave something in rec.h264.
    const Case cases[] = {
        {"HXVX", RecordingBuilder("HXVX").video(0, nalUnit(0x65)).bytes()},
        {"empty file", Bytes{}},
        {"three bytes", bytesOf("HXV")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir / "rec.264", c.input);
        const RunResult run = runIn(dir, {"rec.264"});
        EXPECT_EQ(run.output, "No HXVS.\n");
        // The status equals the number of characters printed, here 9 with the newline.
        EXPECT_EQ(run.status, 9);
        expectCreationContent(readOutputs(dir / "rec"));
    }
}

TEST(EndToEnd, UsageLineForAWrongArgumentCount)
{
    TempDir dir;
    RunOptions options;
    options.workDir = dir.path();
    struct Case {
        std::vector<std::string> argv;
        std::string output;
        int status;
    };
    // The usage line has 13 characters besides the program's name, and the status is its length:
    // "prog" gives 13 + 4 = 17, the 22-character path gives 35, and the name used for an empty
    // argument vector, "hxdemux", gives 20.
    const Case cases[] = {
        {{"prog"}, "use prog <file> \n", 17},
        {{"prog", "a.264", "b.264"}, "use prog <file> \n", 17},
        {{"/usr/local/bin/hxdemux"}, "use /usr/local/bin/hxdemux <file> \n", 35},
#if defined(_WIN32)
        // An empty command line still names the program: Windows supplies its path.
        {{}, "use " + hxdemuxPath() + " <file> \n", 13 + static_cast<int>(hxdemuxPath().size())},
#else
        {{}, "use hxdemux <file> \n", 20},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        // Started directly and not through runIn, which would put its own name in argv[0].
        const RunResult run = runProgram(hxdemuxPath(), c.argv, options);
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.status, c.status);
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(EndToEnd, MissingInputCreatesNothing)
{
    TempDir dir;
    const RunResult run = runIn(dir, {"missing.264"});
    EXPECT_EQ(run.output, "cannot open missing.264 for reading.\n");
    // The message has 26 characters around the name, and 26 + 11 = 37.
    EXPECT_EQ(run.status, 37);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A message of 256 bytes would read as success where only 8 bits of the
// status survive.
TEST(EndToEnd, MessageOf256BytesEndsWithStatus255)
{
    TempDir dir;
    const std::string path(230, 'x');  // 26 + 230 = 256 bytes
    const RunResult run = runIn(dir, {path});
    EXPECT_EQ(run.output, "cannot open " + path + " for reading.\n");
    EXPECT_EQ(run.output.size(), 256u);
#if defined(_WIN32)
    EXPECT_EQ(run.status, 256);
#else
    // The low 8 bits of 256 are 0, which a caller would take for success, so 255 is expected in
    // its place.
    EXPECT_EQ(run.status, 255);
    // Other counts above 255 keep their low 8 bits.
    const RunResult longer = runIn(dir, {path + "yz"});
    // Two more characters make 258, whose low 8 bits are 2. That is not zero, so no replacement is
    // needed.
    EXPECT_EQ(longer.status, 258 % 256);
#endif
}

TEST(EndToEnd, InputWithoutAMeasurableSizeIsRefused)
{
    TempDir dir;
    fs::create_directory(dir / "folder.264");
    const RunResult run = runIn(dir, {"folder.264"});
#if defined(_WIN32)
    // Windows does not open a folder as a file at all.
    EXPECT_EQ(run.output, "cannot open folder.264 for reading.\n");
    EXPECT_EQ(run.status, 36);
#else
    // A folder can be opened for reading here, so the run gets one step further than on Windows
    // and stops at the size. The message is 29 characters plus the 10 of the name.
    EXPECT_EQ(run.output, "cannot measure the size of folder.264.\n");
    EXPECT_EQ(run.status, 39);
#endif
    expectNoOutputs(dir / "folder");
}

TEST(EndToEnd, InputOf2GiBOrMoreIsRefused)
{
    TempDir dir;
    // The first size is one byte over the limit. The second does not fit in 32 bits: cut down to
    // them it would be 705032704, which looks acceptable, so the check has to be made on the full
    // size.
    for (const std::uintmax_t size : {std::uintmax_t{2147483648u}, std::uintmax_t{5000000000u}}) {
        SCOPED_TRACE(size);
        {
            // The inner block closes the stream before the file is resized by name.
            std::ofstream create(dir / "big.264", std::ios::binary | std::ios::trunc);
        }
        fs::resize_file(dir / "big.264", size);  // sparse: takes no disk space
        const RunResult run = runIn(dir, {"big.264"});
        const std::string expected = "big.264 is too large: " + std::to_string(size) +
                                     " bytes, the limit is 2147483647 bytes.\n";
        EXPECT_EQ(run.output, expected);
        // The message is 71 characters long for both sizes, since both have ten digits.
        EXPECT_EQ(run.status, static_cast<int>(expected.size()) % 256);
        expectNoOutputs(dir / "big");
    }
}

TEST(EndToEnd, OutputThatCannotBeCreatedEndsTheRun)
{
    // The recording itself is good, so the blocked name is the one reason for the run to fail.
    const Bytes recording = RecordingBuilder().video(0, nalUnit(0x65)).bytes();
    struct Case {
        const char* blocked;
        int status;
    };
    // Each output in turn is blocked by a directory of its name.
    const Case cases[] = {
        {"rec.h264", 34}, {"rec.video.ts.txt", 42}, {"rec.wav", 33}, {"rec.audio.ts.txt", 42}};
    // The index is also the number of outputs opened before the blocked one, so the cases have to
    // stay in the order in which the program creates them. The statuses are 26 characters plus the
    // name, such as 26 + 8 = 34 for rec.h264.
    for (int step = 0; step < 4; ++step) {
        const Case& c = cases[step];
        SCOPED_TRACE(c.blocked);
        TempDir dir;
        writeFile(dir / "rec.264", recording);
        fs::create_directory(dir / c.blocked);
        const RunResult run = runIn(dir, {"rec.264"});
        EXPECT_EQ(run.output, std::string("cannot open ") + c.blocked + " for writing.\n");
        EXPECT_EQ(run.status, c.status);
        const OutputFiles f = readOutputs(dir / "rec");
        // Files created before the blocked one stay with their creation content;
        // the 44 reserved bytes come only once all four are open.
        EXPECT_EQ(f.h264Exists && f.h264.empty(), step > 0);
        EXPECT_EQ(f.videoTsExists && f.videoTs == timestampFile({}), step > 1);
        EXPECT_EQ(f.wavExists && f.wav.empty(), step > 2);
        // This output is opened last, so it must be missing when an earlier one is blocked. In the
        // last step its name belongs to the blocking directory, and the check does not apply.
        EXPECT_FALSE(f.audioTsExists && step < 3);
    }
}

TEST(EndToEnd, OutputNamesFollowTheBaseName)
{
    const Bytes idr = nalUnit(0x65);
    const Bytes recording = RecordingBuilder().video(0, idr).bytes();
    for (const BaseNameCase& c : kBaseNameCases) {
        SCOPED_TRACE(c.path);
        TempDir dir;
        // Some inputs may lie in subfolders, which have to exist before the file is written; for a
        // plain name this is the temporary directory itself, and nothing happens.
        fs::create_directories((dir / c.path).parent_path());
        writeFile(dir / c.path, recording);
        const RunResult run = runIn(dir, {c.path});
        EXPECT_EQ(run.status, 0);
        const OutputFiles f = readOutputs(dir / c.base);
        EXPECT_EQ(f.h264, asString(idr));
        EXPECT_EQ(f.videoTs, timestampFile({0}));
        EXPECT_EQ(f.wav, wavHeader(0));
        EXPECT_EQ(f.audioTs, timestampFile({}));
    }
}

TEST(EndToEnd, ExistingOutputsAreOverwritten)
{
    TempDir dir;
    writeFile(dir / "rec.264", RecordingBuilder().audio(3, audioPayload({7})).bytes());
    for (const char* name : {"rec.h264", "rec.video.ts.txt", "rec.wav", "rec.audio.ts.txt"}) {
        // 5000 bytes is far more than the new contents, so an output opened without truncation
        // would keep a tail of z's.
        writeFile(dir / name, std::string(5000, 'z'));
    }
    ASSERT_EQ(runIn(dir, {"rec.264"}).status, 0);
    const OutputFiles f = readOutputs(dir / "rec");
    EXPECT_EQ(f.h264, "");
    EXPECT_EQ(f.videoTs, timestampFile({}));
    // The recording has one byte of sound and no video, so the WAV file ends up with 45 bytes and
    // the two video outputs are as good as empty.
    EXPECT_EQ(f.wav, wavHeader(1) + "\x07");
    EXPECT_EQ(f.audioTs, timestampFile({0}));
}

TEST(EndToEnd, AllocationThatFailsIsReported)
{
#if defined(_WIN32)
    GTEST_SKIP() << "needs an address-space limit for the child, which Windows does not offer";
#else
    TempDir dir;
    {
        std::ofstream create(dir / "huge.264", std::ios::binary);
    }
    // 1 GiB is below the size limit, so the run gets past that check and on to the allocation,
    // which the 256 MiB cap below makes fail.
    fs::resize_file(dir / "huge.264", std::uintmax_t{1} << 30);  // sparse
    RunOptions options;
    if (builtWithSanitizers()) {
        // The sanitizer's shadow memory needs more address space than any
        // limit that would make this allocation fail; cap its allocator instead.
        options.environment = {
            "ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=256"};
    } else {
        options.addressSpaceLimit = std::uint64_t{256} << 20;
    }
    const RunResult run = runIn(dir, {"huge.264"}, options);
    EXPECT_EQ(run.output, "unable to allocate 1073741824 bytes\n");
    EXPECT_EQ(run.status, 36);
    // Memory is obtained before the outputs are created, so this failure leaves none behind.
    expectNoOutputs(dir / "huge");
#endif
}

TEST(EndToEnd, ShortReadIsAFailureAndLeavesTheOutputsAsCreated)
{
#if defined(_WIN32)
    GTEST_SKIP() << "provoked by a preloaded library, which only the Linux build has";
#else
    TempDir dir;
    // 16 bytes of file header, 16 of record header and a unit of 4 + 1 + 83 bytes make the 120;
    // the expected message has the read stop at half of that.
    writeFile(dir / "rec.264",
              RecordingBuilder().video(0, nalUnit(0x65, 83)).bytes());  // 120 bytes
    RunOptions options;
    // AddressSanitizer refuses to start when another library is loaded ahead of its own, which is
    // what preloading does, so that check is turned off. Other builds ignore the variable.
    options.environment = {"LD_PRELOAD=" + shortReadShimPath(),
                           "ASAN_OPTIONS=verify_asan_link_order=0"};
    const RunResult run = runIn(dir, {"rec.264"}, options);
    EXPECT_EQ(run.output, "could only read 60 of 120 bytes\n");
    EXPECT_EQ(run.status, 32);
    // The outputs exist here although the input could not be read: they are created before the
    // read, but after the allocation.
    expectCreationContent(readOutputs(dir / "rec"));
#endif
}

TEST(EndToEnd, FailingWritesAreReported)
{
#if defined(_WIN32)
    GTEST_SKIP() << "needs /dev/full, a device that only Linux has";
#else
    const Bytes recording =
        RecordingBuilder().video(0, nalUnit(0x65)).audio(0, audioPayload({1})).bytes();
    struct Case {
        const char* full;
        std::string output;
    };
    // The timestamp files fail on their header line, as they are created;
    // the others when their content goes out after the walk.
    const Case cases[] = {
        {"rec.h264", "Duration 0\ncannot write rec.h264.\n"},
        {"rec.video.ts.txt", "cannot write rec.video.ts.txt.\n"},
        {"rec.wav", "cannot write rec.wav.\n"},
        {"rec.audio.ts.txt", "cannot write rec.audio.ts.txt.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.full);
        TempDir dir;
        writeFile(dir / "rec.264", recording);
        // /dev/full opens like a normal file and then fails writes as if the disk were full, so
        // the link gets past the opening of the outputs and fails at the first data that reaches
        // the device.
        fs::create_symlink("/dev/full", dir / c.full);
        const RunResult run = runIn(dir, {"rec.264"});
        EXPECT_EQ(run.output, c.output);
        // The status counts the error message alone. For rec.h264 the output is 34 characters, of
        // which "Duration 0" and its newline are 11, so the status is 23.
        EXPECT_EQ(run.status, static_cast<int>(run.output.size() - run.output.find("cannot")));
    }
#endif
}

TEST(EndToEnd, OutputThatIsTheInputItselfIsRefused)
{
    const Bytes recording = RecordingBuilder().video(0, nalUnit(0x65)).bytes();
    struct Case {
        const char* name;
        bool hardLink;
    };
#if defined(_WIN32)
    // Symbolic links need a privilege that Windows users rarely have.
    const Case cases[] = {{"rec.h264", true}, {"rec.wav", true}, {"rec.audio.ts.txt", true}};
#else
    // The two kinds of link need to be recognised differently: a symbolic link leads to the input
    // by its path, while a hard link is a second name for the same file, and comparing paths would
    // miss it.
    const Case cases[] = {{"rec.h264", false}, {"rec.wav", true}, {"rec.audio.ts.txt", false}};
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir / "rec.264", recording);
        if (c.hardLink) {
            fs::create_hard_link(dir / "rec.264", dir / c.name);
        } else {
            // The target is relative to the folder of the link, where the input lies too.
            fs::create_symlink("rec.264", dir / c.name);
        }
        const RunResult run = runIn(dir, {"rec.264"});
        const std::string expected =
            std::string("refusing to overwrite the input file ") + c.name + ".\n";
        EXPECT_EQ(run.output, expected);
        EXPECT_EQ(run.status, static_cast<int>(expected.size()));
        EXPECT_EQ(readFile(dir / "rec.264"), asString(recording));
        // Nothing was created or truncated.
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
        // The two entries are the input and the link made above. The check has to come before the
        // outputs are opened, since opening one for writing could already empty the input.
        EXPECT_EQ(entries, 2u);
    }
}

TEST(EndToEnd, PipeInputIsRefused)
{
#if defined(_WIN32)
    GTEST_SKIP() << "uses a FIFO, which Windows does not have";
#else
    TempDir dir;
    // With no reading end or writer yet, the FIFO is just a name in the folder; the shell command
    // below opens it.
    ASSERT_EQ(::mkfifo((dir / "pipe.264").c_str(), 0600), 0);
    // Opening a FIFO for reading waits for a writer; give it one that writes nothing.
    RunOptions options;
    options.workDir = dir.path();
    // Opening the FIFO for both reading and writing does not wait, and descriptor 3 stays open in
    // the program, so its own open does not wait either. The second exec replaces the shell, which
    // makes the status seen here the program's own.
    const RunResult run = runProgram(
        "/bin/sh", {"sh", "-c", "exec 3<>pipe.264; exec " + hxdemuxPath() + " pipe.264"}, options);
    EXPECT_EQ(run.output, "cannot measure the size of pipe.264.\n");
    // 29 characters and the 8 of pipe.264 make 37.
    EXPECT_EQ(run.status, 37);
    expectNoOutputs(dir / "pipe");
#endif
}

// Names outside any one code page, in folders and files alike.
TEST(EndToEnd, UnicodePathsOpenAndNameTheOutputs)
{
    const Bytes idr = nalUnit(0x65);
    const Bytes recording = RecordingBuilder().video(0, idr).audio(0, audioPayload({9})).bytes();
    // One path is Cyrillic and the other Chinese, with a space in the file name, so no single
    // legacy code page covers both.
    for (const char* path :
         {"\u043a\u0430\u043c\u0435\u0440\u0430/\u0437\u0430\u043f\u0438\u0441\u044c.264",
          "\u5f55\u50cf/\u76d1\u63a7 1.264"}) {
        SCOPED_TRACE(path);
        TempDir dir;
        const fs::path input = dir / utf8Path(path);
        fs::create_directories(input.parent_path());
        writeFile(input, recording);
        const RunResult run = runIn(dir, {path});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, "Duration 0\n");
        std::string base(path);
        // Cuts off ".264". Counting bytes is enough here, because the extension is plain ASCII
        // even though the rest of the name takes several bytes a character.
        base.resize(base.size() - 4);
        const OutputFiles f = readOutputs(dir / utf8Path(base));
        EXPECT_EQ(f.h264, asString(idr));
        EXPECT_EQ(f.videoTs, timestampFile({0}));
        // The one sample byte proves that the contents, and not just the name, made it into the
        // output.
        EXPECT_EQ(f.wav, wavHeader(1) + "\x09");
        EXPECT_EQ(f.audioTs, timestampFile({0}));
    }
}
