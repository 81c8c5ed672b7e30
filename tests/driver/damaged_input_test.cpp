// A real recording cut at many offsets, and with bits flipped in its record
// headers, run through the whole program. Each run is compared with a small
// independent model of how records are read, so that what the program
// printed and what it wrote must agree exactly.

#include "support/files.h"
#include "support/process.h"
#include "support/recording_builder.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

#if defined(_WIN32)
constexpr bool kForkedRuns = false;
#else
constexpr bool kForkedRuns = true;
#endif

// What the model predicts for one run. wavData holds the samples without their 44-byte header, and
// the two line vectors hold plain offsets, which expectRunMatchesModel turns into file text
// through timestampFile.
struct Expected {
    std::string console;
    int status = 0;
    std::string h264, wavData;
    std::vector<std::int32_t> videoLines, audioLines;
};

// Reads 4 bytes stored lowest first, starting from the highest so that each shift makes room for
// the next one: hex 28 00 00 00 gives 40. There is no bounds check, so the caller has to know that
// at + 4 lies within the buffer.
std::int32_t le32(const Bytes& b, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return static_cast<std::int32_t>(v);
}

// Subtracts as unsigned, so that a damaged timestamp far from its base wraps around instead of
// overflowing a signed integer, which would be undefined.
std::int32_t minus(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// The model: written from the format's description, not from the program.
Expected model(const Bytes& file)
{
    Expected e;
    // The size is tested before the bytes are compared, so a file or remainder shorter than 4
    // bytes simply has no tag.
    auto has = [&](std::size_t at, const char* tag) {
        return at + 4 <= file.size() && std::memcmp(file.data() + at, tag, 4) == 0;
    };
    if (!has(0, "HXVS") && !has(0, "HXVT")) {
        e.console = "No HXVS.\n";
        // The status is the length of the message: "No HXVS." and its newline are 9 characters.
        e.status = 9;
        return e;
    }
    // Duration bytes beyond the end of the file count as zero, so a file cut inside this field
    // still reports a number made of the bytes it has.
    std::uint8_t d[4] = {};
    for (std::size_t i = 0; i < 4; ++i) d[i] = 8 + i < file.size() ? file[8 + i] : 0;
    e.console = "Duration " + std::to_string(le32(Bytes(d, d + 4), 0)) + "\n";
    // -1 stands for "no base yet"; a record whose timestamp is itself -1 therefore leaves the base
    // open for the next one. For `last`, -1 lets the first offset, 0, pass the test for a larger
    // value.
    std::int32_t videoBase = -1, last = -1, audioBase = -1;
    // Records start after the 16-byte file header. A file that ends earlier skips the loop and
    // still finishes with status 0.
    std::size_t at = 16;
    while (at < file.size()) {
        const std::size_t left = file.size() - at;
        const std::string where = std::to_string(at);
        if (left < 4) {
            e.console += "Incomplete tag at offset " + where + "\n";
            break;
        }
        // The end tag is looked for before a full header is required, so its 4 bytes are enough to
        // end the walk, and whatever follows them is not read.
        if (has(at, "HXFI")) {
            e.console += "HXFI End if File\n";
            break;
        }
        if (!has(at, "HXVF") && !has(at, "HXAF")) {
            e.console += "Unknown Code\n";
            // An unknown tag moves the walk on by 8 bytes, not by a whole 16-byte header, so an
            // unknown record with an empty payload is normally reported twice: once at its tag and
            // once at its second half.
            at += 8;
            continue;
        }
        if (left < 16) {
            e.console += "Incomplete record header at offset " + where + "\n";
            break;
        }
        const std::int32_t n = le32(file, at + 4), ts = le32(file, at + 8);
        // The sign is tested before the cast below, where -1 would become a huge unsigned length
        // and be reported with the wrong message.
        if (n < 0) {
            e.console +=
                "Record at offset " + where + " has negative length " + std::to_string(n) + "\n";
            break;
        }
        // The length is compared with what is left instead of being added to the offset. The
        // subtraction cannot go below zero, because fewer than 16 remaining bytes have already
        // ended the loop.
        if (static_cast<std::size_t>(n) > left - 16) {
            e.console += "Record at offset " + where + " has length " + std::to_string(n) +
                         " but only " + std::to_string(left - 16) + " bytes follow\n";
            break;
        }
        const auto p = file.begin() + static_cast<std::ptrdiff_t>(at + 16);
        if (has(at, "HXVF")) {
            // Any video record sets the base, parameter sets included, even though those give no
            // timestamp line.
            if (videoBase == -1) videoBase = ts;
            // The unit type is the low 5 bits of the byte after the 4-byte start code: 0x65 gives
            // 5 and 0x41 gives 1. A payload too short to have that byte counts as type 6, so it
            // gets no line, but its bytes are still written.
            const unsigned type = n >= 5 ? (p[4] & 0x1Fu) : 6u;
            if (type != 6 && type != 7 && type != 8) {
                if (minus(ts, videoBase) > last) e.videoLines.push_back(minus(ts, videoBase));
                last = minus(ts, videoBase);
            }
            e.h264.append(p, p + n);
        } else {
            if (audioBase == -1) audioBase = ts;
            // An audio record gives a line even when it is empty. The first 4 bytes of its payload
            // are not samples, so a length of 4 or less adds nothing to the sound.
            e.audioLines.push_back(minus(ts, audioBase));
            if (n > 4) e.wavData.append(p + 4, p + n);
        }
        at += 16 + static_cast<std::size_t>(n);
    }
    return e;
}

// Runs the program on `file` and compares everything with the model.
void expectRunMatchesModel(const TempDir& dir, const Bytes& file)
{
    writeFile(dir / "rec.264", file);
    const RunResult run = runHxdemuxForked({"hxdemux", "rec.264"}, dir.path());
    const Expected e = model(file);
    // A failed assertion here returns from this helper alone; a sweep that called it goes on to
    // its next file. The large binary contents are compared inside ASSERT_TRUE so that a mismatch
    // does not print them whole.
    ASSERT_EQ(run.output, e.console);
    ASSERT_EQ(run.status, e.status);
    const OutputFiles f = readOutputs(dir / "rec");
    ASSERT_TRUE(f.h264 == e.h264);
    ASSERT_EQ(f.videoTs, timestampFile(e.videoLines));
    ASSERT_EQ(f.audioTs, timestampFile(e.audioLines));
    if (e.status == 0) {
        ASSERT_TRUE(f.wav == wavHeader(static_cast<std::uint32_t>(e.wavData.size())) + e.wavData);
    } else {
        // With the tag rejected, the WAV file keeps its 44 reserved zero bytes instead of a
        // finished header.
        ASSERT_EQ(f.wav, std::string(44, '\0'));
    }
}

// The offsets of one record in the file: `start` is at its tag and `end` is one past its payload,
// so the payload is end - start - 16 bytes.
struct RecordSpan {
    std::size_t start, end;
};

// Where each record of a well-formed recording starts and ends.
std::vector<RecordSpan> recordSpans(const Bytes& file)
{
    // Lengths are taken as they stand, with no check for negative or oversized ones, so this is
    // for the undamaged recording and not for its cut or flipped copies.
    std::vector<RecordSpan> spans;
    for (std::size_t at = 16; at + 16 <= file.size();) {
        const auto n = static_cast<std::size_t>(le32(file, at + 4));
        spans.push_back({at, at + 16 + n});
        at += 16 + n;
    }
    return spans;
}

Bytes sampleRecording()
{
    const std::string bytes =
        readFile(fs::path(nativePath(HXDEMUX_SOURCE_DIR)) / "examples" / "sample.264");
    return Bytes(bytes.begin(), bytes.end());
}

bool isPrefix(const std::string& prefix, const std::string& whole)
{
    // compare stops at the end of `whole`, so a `prefix` longer than `whole` comes out as unequal
    // instead of reading past it.
    return whole.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

TEST(DamagedInput, ModelAgreesOnTheSampleAndItsFixtures)
{
    TempDir dir;
    // The undamaged recording goes first: if the model were wrong about it, differences in the
    // sweeps would say nothing about damage.
    expectRunMatchesModel(dir, sampleRecording());
    expectRunMatchesModel(
        dir, RecordingBuilder().record("ABCD", 0, 0, {}).video(0, nalUnit(0x65)).bytes());
}

// Cut at every byte inside the first and last four records and at a stride
// elsewhere: every cut of 16 bytes or more ends with status 0, and the
// outputs are what the complete records before the cut give.
TEST(DamagedInput, TruncationSweep)
{
    const Bytes full = sampleRecording();
    const std::vector<RecordSpan> spans = recordSpans(full);
    // The indexes into the first and last records below rely on this, and it keeps the two edge
    // regions apart.
    ASSERT_GT(spans.size(), 20u);
    // Where each run is a new process (under Wine, a slow one), fewer cuts.
    const std::size_t edgeRecords = kForkedRuns ? 4 : 2;
    const std::size_t stride = kForkedRuns ? 89 : 1999;
    ASSERT_EQ(spans.back().end, full.size());
    const std::size_t headEnd = spans[edgeRecords - 1].end;
    const std::size_t tailStart = spans[spans.size() - edgeRecords].start;

    TempDir dir;
    // The outputs of the full recording are read into memory before the loop, because the runs in
    // it overwrite the same files.
    writeFile(dir / "rec.264", full);
    ASSERT_EQ(runHxdemuxForked({"hxdemux", "rec.264"}, dir.path()).status, 0);
    const OutputFiles whole = readOutputs(dir / "rec");

    std::size_t runs = 0;
    for (std::size_t cut = 0; cut <= full.size();
         cut += (cut < headEnd || cut >= tailStart) ? 1 : stride) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut);
        const Bytes file(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
        expectRunMatchesModel(dir, file);
        ++runs;
        // A cut below 16 bytes ends inside the file header, before the first record, so there is
        // no payload to compare with the full run.
        if (cut < 16) continue;
        const OutputFiles f = readOutputs(dir / "rec");
        ASSERT_TRUE(isPrefix(f.h264, whole.h264));
        ASSERT_TRUE(isPrefix(f.videoTs, whole.videoTs));
        ASSERT_TRUE(isPrefix(f.audioTs, whole.audioTs));
        // The WAV header depends on the amount of data and differs between cuts, so the comparison
        // starts at the samples, after its 44 bytes.
        ASSERT_TRUE(isPrefix(f.wav.substr(44), whole.wav.substr(44)));
        // Only complete records count.
        std::size_t videoBytes = 0;
        for (const RecordSpan& s : spans) {
            if (s.end <= cut && std::memcmp(full.data() + s.start, "HXVF", 4) == 0) {
                videoBytes += s.end - s.start - 16;
            }
        }
        ASSERT_EQ(f.h264.size(), videoBytes);
    }
    // Puts the number of runs into the test report, where a sweep that has shrunk would show.
    RecordProperty("runs", static_cast<int>(runs));
}

// Every bit of the first and last record headers flipped in turn.
TEST(DamagedInput, BitFlipSweepOverRecordHeaders)
{
    const Bytes full = sampleRecording();
    const std::vector<RecordSpan> spans = recordSpans(full);
    std::vector<std::size_t> headers;
    // With 128 bits in a header and the file header added below, this makes 10 * 128 = 1280 runs,
    // or 3 * 128 = 384 where each run is a new process.
    const std::size_t head = kForkedRuns ? 6 : 1, tail = kForkedRuns ? 3 : 1;
    for (std::size_t i = 0; i < head; ++i) headers.push_back(spans[i].start);
    for (std::size_t i = spans.size() - tail; i < spans.size(); ++i)
        headers.push_back(spans[i].start);
    headers.push_back(0);  // the file header too

    TempDir dir;
    for (const std::size_t start : headers) {
        for (std::size_t bit = 0; bit < 16 * 8; ++bit) {
            SCOPED_TRACE(testing::Message() << "header at " << start << ", bit " << bit);
            // A fresh copy each time keeps the damage to a single bit. Bit 35, for example, is in
            // byte 4, the lowest byte of the length, with mask 8.
            Bytes file = full;
            file[start + bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            expectRunMatchesModel(dir, file);
        }
    }
}

// Length fields at the edges, for video and audio records: each followed by
// exactly 8 bytes, after one complete picture.
TEST(DamagedInput, LengthFieldsAtTheEdges)
{
    const Bytes idr = nalUnit(0x65, 3);  // 8 bytes
    const Bytes tail{0, 0, 0, 1, 0x41, 0x9A, 0x10, 0x20};
    struct Case {
        std::int32_t length;
        std::string console;       // after "Duration 0\n"
        std::size_t handledBytes;  // of `tail`, handed on as the payload
    };
    // The first record takes 16 + 16 + 8 bytes, so the tested one starts at offset 40 and its
    // payload at 56. Length 5 leaves 3 bytes at offset 61, too few for a tag; lengths 0 to 4 leave
    // at least 4, read as an unknown tag whose 8-byte step passes the end. SIZE_MAX marks a record
    // that is refused, which differs from one accepted with 0 bytes.
    const Case cases[] = {
        // A short record leaves the rest of `tail` to be read as a tag.
        {0, "Unknown Code\n", 0},
        {1, "Unknown Code\n", 1},
        {3, "Unknown Code\n", 3},
        {4, "Unknown Code\n", 4},
        {5, "Incomplete tag at offset 61\n", 5},
        {8, "", 8},
        {9, "Record at offset 40 has length 9 but only 8 bytes follow\n", SIZE_MAX},
        {INT32_MAX, "Record at offset 40 has length 2147483647 but only 8 bytes follow\n",
         SIZE_MAX},
        {INT32_MIN, "Record at offset 40 has negative length -2147483648\n", SIZE_MAX},
        {-1, "Record at offset 40 has negative length -1\n", SIZE_MAX},
        {-16, "Record at offset 40 has negative length -16\n", SIZE_MAX},
    };
    TempDir dir;
    for (const char* tag : {"HXVF", "HXAF"}) {
        const bool video = tag[2] == 'V';
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << tag << " of length " << c.length);
            const Bytes file =
                RecordingBuilder().video(0, idr).record(tag, c.length, 40, tail).bytes();
            writeFile(dir / "rec.264", file);
            const RunResult run = runHxdemuxForked({"hxdemux", "rec.264"}, dir.path());
            const OutputFiles f = readOutputs(dir / "rec");
            EXPECT_EQ(run.output, "Duration 0\n" + c.console);
            EXPECT_EQ(run.status, 0);
            // These start as what the first picture alone leaves, which is also the full
            // expectation when the second record is refused.
            std::string h264 = asString(idr), videoTs = timestampFile({0}),
                        audioTs = timestampFile({});
            std::string wav = wavHeader(0);
            if (c.handledBytes != SIZE_MAX) {
                const std::string payload = asString(tail).substr(0, c.handledBytes);
                if (video) {
                    h264 += payload;
                    // From 5 bytes on the unit type can be read, here 1 from 0x41, so the picture
                    // gets its line at 40 - 0.
                    if (c.handledBytes >= 5) videoTs = timestampFile({0, 40});
                } else {
                    // Audio counts from its own first timestamp, so the record at 40 gives 0 and
                    // not 40.
                    audioTs = timestampFile({0});
                    const std::string samples = c.handledBytes > 4 ? payload.substr(4) : "";
                    wav = wavHeader(static_cast<std::uint32_t>(samples.size())) + samples;
                }
            }
            EXPECT_TRUE(f.h264 == h264);
            EXPECT_EQ(f.videoTs, videoTs);
            EXPECT_EQ(f.audioTs, audioTs);
            EXPECT_TRUE(f.wav == wav);
            // The same file goes through the model too, which ties the model to expectations
            // written out by hand.
            expectRunMatchesModel(dir, file);
        }
    }
}
