// The sample cut at many offsets, and with bits flipped in its record
// headers, converted by the whole program (to MKV, and a share to MP4 with
// AAC). Each run is checked against a small model of the format written
// here: the exit status is 0, 1 or 3, never a crash; 3 exactly when records
// were lost; an output exactly when the status is 0 or 3, and nothing else
// in the folder; and the output is one that ffprobe reads, holding every
// complete picture. In the sanitizer build every run is under ASan+UBSan.

#include "e2e_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>

namespace {

std::int32_t le32(const Bytes& b, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return static_cast<std::int32_t>(v);
}

// What the format's rules say about a file, walked record by record as
// hxremux walks it (salvaging).
struct Model {
    bool tagAccepted = false;
    bool damaged = false;        // a record that does not fit, or bytes that are no record
    long slices = 0, audio = 0;  // complete records
    bool sps = false, pps = false, idr = false;
    std::size_t recordsEnd = 16;  // the end of the last complete record
};

Model modelOf(const Bytes& file)
{
    Model m;
    auto has = [&](std::size_t at, const char* tag) {
        return at + 4 <= file.size() && std::memcmp(file.data() + at, tag, 4) == 0;
    };
    auto zerosToEnd = [&](std::size_t at) {
        return at < file.size() && std::all_of(file.begin() + static_cast<std::ptrdiff_t>(at),
                                               file.end(), [](std::uint8_t b) { return b == 0; });
    };
    // A video or audio header at `at` whose payload fits.
    auto fits = [&](std::size_t at) {
        if (!(has(at, "HXVF") || has(at, "HXAF")) || file.size() - at < 16) return false;
        const std::int32_t n = le32(file, at + 4);
        return n >= 0 && static_cast<std::size_t>(n) <= file.size() - at - 16;
    };
    auto canStart = [&](std::size_t at) {
        return at == file.size() || has(at, "HXFI") || fits(at) || zerosToEnd(at);
    };
    // hxremux's salvage: a record whose claimed end is no record start is
    // cut at the first header inside it that fits, whose timestamp follows
    // its stream's last (the record's own for its stream) by 0 to 60 s
    // (either way for a stream without records yet), and after which a
    // record can start.
    std::int32_t last[2] = {};
    bool seen[2] = {};
    auto salvaged = [&](std::size_t at, std::int32_t n) -> std::size_t {
        const std::size_t claimedEnd = n < 0 ? at : at + 16 + static_cast<std::size_t>(n);
        if (n < 0 || (claimedEnd <= file.size() && canStart(claimedEnd))) return 0;
        const int stream = has(at, "HXVF") ? 0 : 1;
        for (std::size_t x = at + 16; x < std::min(claimedEnd, file.size()); ++x) {
            if (!fits(x)) continue;
            const int s = has(x, "HXVF") ? 0 : 1;
            const std::int32_t reference = s == stream || !seen[s] ? le32(file, at + 8) : last[s];
            const std::int64_t step =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(le32(file, x + 8)) -
                                          static_cast<std::uint32_t>(reference));
            const bool ok = s != stream && !seen[s] ? step >= -60000 && step <= 60000
                                                    : step >= 0 && step <= 60000;
            if (ok && canStart(x + 16 + static_cast<std::size_t>(le32(file, x + 4)))) return x;
        }
        return 0;
    };
    m.tagAccepted = has(0, "HXVS") || has(0, "HXVT");
    if (!m.tagAccepted) return m;
    for (std::size_t at = 16; at < file.size();) {
        const std::size_t left = file.size() - at;
        if (!(has(at, "HXVF") || has(at, "HXAF")) && zerosToEnd(at)) break;  // unused bytes
        if (left < 4) {
            m.damaged = true;
            break;
        }
        if (has(at, "HXFI")) break;
        if (!has(at, "HXVF") && !has(at, "HXAF")) {
            m.damaged = true;
            at += 8;
            continue;
        }
        if (left < 16) {
            m.damaged = true;
            break;
        }
        std::int32_t n = le32(file, at + 4);
        if (const std::size_t cut = salvaged(at, n); cut != 0) {
            m.damaged = true;
            n = static_cast<std::int32_t>(cut - at - 16);
        }
        const int stream = has(at, "HXVF") ? 0 : 1;
        last[stream] = le32(file, at + 8);
        seen[stream] = true;
        if (n < 0 || static_cast<std::size_t>(n) > left - 16) {
            m.damaged = true;
            break;
        }
        if (has(at, "HXAF")) {
            ++m.audio;
        } else if (n >= 5) {
            const unsigned type = file[at + 20] & 0x1Fu;
            m.slices += (type == 1 || type == 5) ? 1 : 0;
            m.idr = m.idr || type == 5;
            m.sps = m.sps || type == 7;
            m.pps = m.pps || type == 8;
        }
        at += 16 + static_cast<std::size_t>(n);
        m.recordsEnd = at;
    }
    return m;
}

// The statuses the model allows: 1 where there is nothing to convert or
// no way to know the picture size; otherwise 3 for damage, else 0.
std::set<int> allowedStatuses(const Model& m)
{
    if (!m.tagAccepted || (m.slices == 0 && m.audio == 0)) return {1};
    if (m.slices > 0 && !(m.sps && m.pps && m.idr)) return {1};
    return {m.damaged ? 3 : 0};
}

struct Case {
    std::string what;
    Bytes file;
    std::string output;  // "rec.mkv" or "rec.mp4"
    bool countPictures;  // whether every complete slice record is one picture
};

// Runs cases a few at a time, each in a folder of its own, and checks each.
class Sweep {
   public:
    explicit Sweep(bool probe) : probe_(probe)
    {
        for (std::size_t i = 0; i < kParallel; ++i) slots_.push_back(std::make_unique<TempDir>());
    }

    void run(const std::vector<Case>& cases)
    {
        for (std::size_t first = 0; first < cases.size(); first += kParallel) {
            const std::size_t count = std::min(kParallel, cases.size() - first);
            std::vector<Started> started;
            for (std::size_t i = 0; i < count; ++i) {
                const Case& c = cases[first + i];
                const fs::path dir = slots_[i]->path();
                for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
                writeFile(dir / "rec.264", c.file);
                std::vector<std::string> argv{hxremuxPath(), "-q"};
                if (c.output != "rec.mkv") argv.insert(argv.end(), {"-o", c.output});
                argv.push_back("rec.264");
                started.push_back(start(argv, dir));
            }
            for (std::size_t i = 0; i < count; ++i) {
                const Outcome r = finish(started[i]);
                check(cases[first + i], r, slots_[i]->path());
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }

    int probes() const { return probes_; }

   private:
    static constexpr std::size_t kParallel = 2;

    void check(const Case& c, const Outcome& r, const fs::path& dir)
    {
        SCOPED_TRACE(c.what + " to " + c.output);
        ASSERT_FALSE(r.timedOut);
        ASSERT_FALSE(sanitizerReported(r)) << r.err;
        ASSERT_TRUE(r.status == 0 || r.status == 1 || r.status == 3)
            << "status " << r.status << "\n"
            << r.err;
        const Model m = modelOf(c.file);
        // A flipped bit inside a length can cut a parameter set short, so
        // that the picture size cannot be read from it: the model sees the
        // parameter set, not whether it parses.
        const bool parameterSetCut =
            !c.countPictures && r.status == 1 &&
            r.err ==
                "hxremux: rec.264: cannot find the picture size: no key picture with its "
                "parameter sets\n";
        if (!parameterSetCut) {
            ASSERT_EQ(allowedStatuses(m).count(r.status), 1u) << "status " << r.status << "\n"
                                                              << r.err;
        }
        ASSERT_EQ(r.out, "");
        switch (r.status) {
            case 0:
                ASSERT_EQ(r.err, "");
                break;
            case 1:
                ASSERT_TRUE(r.err.rfind("hxremux: rec.264: ", 0) == 0) << r.err;
                break;
            case 3:
                ASSERT_TRUE(r.err.rfind("hxremux: rec.264: damaged: ", 0) == 0) << r.err;
                break;
        }
        // The recording, and the output exactly when one was made.
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename());
        std::set<std::string> expected{"rec.264"};
        if (r.status != 1) expected.insert(c.output);
        ASSERT_EQ(names, expected);
        ASSERT_EQ(readFile(dir / "rec.264"), asString(c.file));
        if (r.status == 1 || !probe_) return;

        // Outputs made from the same complete records hold the same
        // packets: ffprobe reads one of each.
        const std::string key = c.output + " " + std::to_string(m.recordsEnd) + " " +
                                std::to_string(m.slices) + " " + std::to_string(m.audio) +
                                (c.countPictures ? "" : " " + c.what);
        if (!probed_.insert(key).second) return;
        ++probes_;
        const Probe p = ffprobe(dir / c.output);
        // A flipped bit inside a length can cut a parameter set short:
        // hxremux copies it as it is, and the decoder may say so.
        if (c.countPictures) {
            ASSERT_TRUE(p.readable) << p.error;
        } else {
            ASSERT_TRUE(p.readableWithStreamComplaints) << p.error;
        }
        ASSERT_EQ(p.videoCodec, m.slices > 0 ? "h264" : "");
        ASSERT_EQ(p.audioCodec, m.audio == 0 ? "" : c.output == "rec.mp4" ? "aac" : "pcm_alaw");
        if (c.countPictures) {
            ASSERT_EQ(p.videoPackets, m.slices > 0 ? m.slices : 0);
            if (c.output == "rec.mkv" && m.audio > 0) {
                ASSERT_EQ(p.audioPackets, m.audio);
            }
        }
    }

    bool probe_;
    std::vector<std::unique_ptr<TempDir>> slots_;
    std::set<std::string> probed_;
    int probes_ = 0;
};

bool ffprobeWanted()
{
    return haveTool("ffprobe");
}

}  // namespace

// The model against known files, so that the sweeps stand on it.
TEST(Sweep, ModelAgreesWithTheSample)
{
    const Bytes sample = sampleRecording();
    const Model whole = modelOf(sample);
    EXPECT_TRUE(whole.tagAccepted);
    EXPECT_FALSE(whole.damaged);
    EXPECT_EQ(whole.slices, 100);
    EXPECT_EQ(whole.audio, 100);
    EXPECT_EQ(allowedStatuses(whole), std::set<int>{0});
    EXPECT_EQ(allowedStatuses(modelOf(Bytes(sample.begin(), sample.end() - 1))), std::set<int>{0})
        << "a cut inside the end record still finds its tag";
    EXPECT_EQ(allowedStatuses(modelOf(Bytes(sample.begin(), sample.end() - 14))), std::set<int>{3});
    EXPECT_EQ(allowedStatuses(modelOf(Bytes(sample.begin(), sample.begin() + 100))),
              std::set<int>{1});
    EXPECT_EQ(allowedStatuses(modelOf(Bytes(sample.begin(), sample.begin() + 356))),
              std::set<int>{0})
        << "one complete audio record";
}

// Cut at every byte of the first three records and the last three, and at
// a stride elsewhere.
TEST(Sweep, Truncation)
{
    if (!ffprobeWanted() && ciRequiresTools()) FAIL() << "ffprobe is missing (CI=true)";
    const Bytes full = sampleRecording();
    const std::vector<RecordSpan> spans = recordSpans(full);
    ASSERT_EQ(spans.back().end, full.size());
    const std::size_t headEnd = spans[2].end;                     // audio, SPS, PPS
    const std::size_t tailStart = spans[spans.size() - 3].start;  // audio, video, end
    const std::size_t stride = 89;

    std::vector<Case> cases;
    std::size_t n = 0;
    for (std::size_t cut = 0; cut <= full.size();
         cut += (cut < headEnd || cut >= tailStart) ? 1 : stride, ++n) {
        Bytes file(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
        const bool mp4 = n % 8 == 0;
        cases.push_back(
            {"cut at " + std::to_string(cut), std::move(file), mp4 ? "rec.mp4" : "rec.mkv", true});
    }
    Sweep sweep(ffprobeWanted());
    sweep.run(cases);
    RecordProperty("runs", static_cast<int>(cases.size()));
    RecordProperty("probes", sweep.probes());
    if (!ffprobeWanted()) GTEST_SKIP() << "ffprobe is missing: outputs were not read back";
}

// Every bit of the tag and length fields, and some of the timestamp, of a
// few record headers and of the file header flipped in turn.
TEST(Sweep, BitFlipsInRecordHeaders)
{
    if (!ffprobeWanted() && ciRequiresTools()) FAIL() << "ffprobe is missing (CI=true)";
    const Bytes full = sampleRecording();
    const std::vector<RecordSpan> spans = recordSpans(full);
    // The first audio record, the SPS, the key picture, a picture in the
    // middle, the last picture and the end record; then the file header.
    std::vector<std::size_t> headers;
    for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{4}, spans.size() / 2 + 1,
                          spans.size() - 2, spans.size() - 1}) {
        headers.push_back(spans[i].start);
    }
    headers.push_back(0);
    std::vector<std::size_t> bits;
    for (std::size_t b = 0; b < 64; ++b) bits.push_back(b);                       // tag and length
    for (std::size_t b : {64u, 65u, 72u, 80u, 88u, 94u, 95u}) bits.push_back(b);  // timestamp
    for (std::size_t b : {96u, 127u}) bits.push_back(b);  // the last four bytes

    std::vector<Case> cases;
    std::size_t n = 0;
    for (const std::size_t start : headers) {
        for (const std::size_t bit : bits) {
            Bytes file = full;
            file[start + bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            const bool mp4 = n++ % 6 == 0;
            cases.push_back({"header at " + std::to_string(start) + ", bit " + std::to_string(bit),
                             std::move(file), mp4 ? "rec.mp4" : "rec.mkv", false});
        }
    }
    Sweep sweep(ffprobeWanted());
    sweep.run(cases);
    RecordProperty("runs", static_cast<int>(cases.size()));
    RecordProperty("probes", sweep.probes());
    if (!ffprobeWanted()) GTEST_SKIP() << "ffprobe is missing: outputs were not read back";
}
