// The sample cut at many offsets, with bits flipped in its record headers,
// and H.264 and H.265 recordings with audio records of a few samples
// inserted or with their lengths damaged to that, converted by the whole
// program (to MKV, and a share to MP4 with AAC). Each run is checked
// against a small model of the format written here: the exit status is 0,
// 1 or 3, never a crash; 3 exactly when records were lost (or, for a
// flipped timestamp bit, when a timestamp left its neighbours); an output
// exactly when the status is 0 or 3, and nothing else in the folder; and
// the output is one that ffprobe reads, holding every complete picture,
// whose timestamps rise in each stream as ffmpeg reads them. A flipped
// timestamp bit must neither lengthen the output nor move either stream's
// start. In the sanitizer build every run is under ASan+UBSan.

#include "e2e_support.h"
#include "support/recording_maker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace {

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

// What the format's rules say about a file, walked record by record as
// hxremux walks it (salvaging).
struct Model {
    bool tagAccepted = false;
    bool damaged = false;        // a record that does not fit, or bytes that are no record
    long slices = 0, audio = 0;  // complete records
    bool sps = false, pps = false, idr = false;
    std::size_t recordsEnd = 16;  // the end of the last complete record
};

// The video's NAL unit types, as the model counts them.
struct NalTypes {
    bool hevc = false;
    unsigned typeOf(const Bytes& file, std::size_t at) const
    {
        return hevc ? (file[at] >> 1) & 0x3Fu : file[at] & 0x1Fu;
    }
    bool slice(unsigned t) const { return hevc ? t <= 31 : t == 1 || t == 5; }
    bool key(unsigned t) const { return hevc ? t >= 16 && t <= 23 : t == 5; }
    bool sps(unsigned t) const { return hevc ? t == 33 : t == 7; }
    bool pps(unsigned t) const { return hevc ? t == 34 : t == 8; }
};

Model modelOf(const Bytes& file, NalTypes nal = {})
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
        } else if (n >= (nal.hevc ? 6 : 5)) {
            const unsigned type = nal.typeOf(file, at + 20);
            m.slices += nal.slice(type) ? 1 : 0;
            m.idr = m.idr || nal.key(type);
            m.sps = m.sps || nal.sps(type);
            m.pps = m.pps || nal.pps(type);
        }
        at += 16 + static_cast<std::size_t>(n);
        m.recordsEnd = at;
    }
    return m;
}

// The statuses the model allows: 1 where there is nothing to convert or
// no way to know the picture size; otherwise 3 for damage, else 0. A
// flipped timestamp bit may make its record an outlier among its stream's
// neighbours, which hxremux reports as damage: the model does not tell
// which, so there both 0 and 3 are right.
std::set<int> allowedStatuses(const Model& m, bool timestampFlipped = false)
{
    if (!m.tagAccepted || (m.slices == 0 && m.audio == 0)) return {1};
    if (m.slices > 0 && !(m.sps && m.pps && m.idr)) return {1};
    if (timestampFlipped && !m.damaged) return {0, 3};
    return {m.damaged ? 3 : 0};
}

struct Case {
    std::string what;
    Bytes file;
    std::string output;  // "rec.mkv" or "rec.mp4"
    bool countPictures;  // whether every complete slice record is one picture
    // A cut of one recording: cuts that keep the same complete records give
    // the same output, read back once.
    bool cut = false;
    // Only a record's timestamp differs from the recording: the output must
    // be no longer, and its streams start where they start without it, or
    // within the change where it is under a second (jitter the timestamps
    // are believed for).
    bool timestampFlipped = false;
    double timestampChange = 0;           // seconds
    bool oneAudioPacketPerRecord = true;  // in MKV; not so for records of a few samples
    // ffmpeg copies the output as well, and must not find its timestamps
    // wrong (a process more for each output: where they are at stake).
    bool askFfmpeg = false;
    NalTypes nal{};
};

// Where the unchanged recording's output puts its streams, in seconds.
struct Timing {
    double duration = 0;
    std::optional<double> videoStart, audioStart;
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

    // The timing of the unchanged recording's output of this name, for
    // the cases whose timestamps must not move.
    void setReference(const std::string& output, const Timing& timing)
    {
        references_[output] = timing;
    }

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
        const Model m = modelOf(c.file, c.nal);
        // A flipped bit inside a length can cut a parameter set short, so
        // that the picture size cannot be read from it: the model sees the
        // parameter set, not whether it parses.
        const bool parameterSetCut =
            !c.countPictures && r.status == 1 &&
            r.err ==
                "hxremux: rec.264: cannot find the picture size: no key picture with its "
                "parameter sets\n";
        if (!parameterSetCut) {
            ASSERT_EQ(allowedStatuses(m, c.timestampFlipped).count(r.status), 1u)
                << "status " << r.status << "\n"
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
                checkDamageMessage(c, m, r.err);
                if (::testing::Test::HasFatalFailure()) return;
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

        // Cuts that keep the same complete records give the same output:
        // ffprobe reads one of each.
        const std::string key = c.output + " " + std::to_string(m.recordsEnd) + " " +
                                std::to_string(m.slices) + " " + std::to_string(m.audio) +
                                (c.cut ? "" : " " + c.what);
        if (!probed_.insert(key).second) return;
        ++probes_;
        const Probe p = ffprobe(dir / c.output, true);
        // A flipped bit inside a length can cut a parameter set short:
        // hxremux copies it as it is, and the decoder may say so.
        if (c.countPictures) {
            ASSERT_TRUE(p.readable) << p.error;
        } else {
            ASSERT_TRUE(p.readableWithStreamComplaints) << p.error;
        }
        ASSERT_EQ(p.videoCodec, m.slices == 0 ? "" : c.nal.hevc ? "hevc" : "h264");
        ASSERT_EQ(p.audioCodec, m.audio == 0 ? "" : c.output == "rec.mp4" ? "aac" : "pcm_alaw");
        if (c.countPictures) {
            ASSERT_EQ(p.videoPackets, m.slices > 0 ? m.slices : 0);
            if (c.output == "rec.mkv" && m.audio > 0 && c.oneAudioPacketPerRecord) {
                ASSERT_EQ(p.audioPackets, m.audio);
            }
        }
        // Matroska keeps milliseconds: two packets of a stream on one of
        // them read as time that does not go on (ffmpeg says "non
        // monotonically increasing dts" when it copies them).
        ASSERT_EQ(p.dtsNotRising, "");
        if (c.askFfmpeg) {
            ASSERT_EQ(timestampComplaints(dir / c.output), "");
        }
        if (c.timestampFlipped) checkTiming(c, p);
    }

    // Status 3's lines all name the recording: the records lost, where the
    // model sees damage; else, for a flipped timestamp, the record stamped
    // away from its neighbours.
    static void checkDamageMessage(const Case& c, const Model& m, const std::string& err)
    {
        const std::string name = "hxremux: rec.264: ";
        bool lost = false, outlier = false;
        std::stringstream lines(err);
        std::string line;
        while (std::getline(lines, line)) {
            ASSERT_EQ(line.rfind(name, 0), 0u) << err;
            lost = lost || line.rfind(name + "damaged: ", 0) == 0;
            outlier = outlier || line.find("away from their neighbours") != std::string::npos ||
                      line.find("away from its neighbours") != std::string::npos;
        }
        if (m.damaged || !c.timestampFlipped) {
            ASSERT_TRUE(lost) << err;
        } else {
            ASSERT_TRUE(outlier) << err;
        }
    }

    // One record's timestamp, however wrong, moves nothing but that record:
    // the output lasts no more than a second longer than the recording's
    // own, and each stream starts within about a picture (45 ms) of where
    // it starts there, or within the change where that is under a second:
    // a first record stamped a little late is believed, and the stream
    // starts with it.
    void checkTiming(const Case& c, const Probe& p)
    {
        const auto found = references_.find(c.output);
        ASSERT_NE(found, references_.end()) << "no reference for " << c.output;
        const Timing& reference = found->second;
        const double longest = reference.duration + 1.0;
        ASSERT_TRUE(p.duration.has_value());
        EXPECT_LE(*p.duration, longest) << "the file's duration";
        if (p.videoDuration) {
            EXPECT_LE(*p.videoDuration, longest) << "the video's duration";
        }
        if (p.audioDuration) {
            EXPECT_LE(*p.audioDuration, longest) << "the audio's duration";
        }
        const double allowed = c.timestampChange < 1.0 ? std::max(0.045, c.timestampChange) : 0.045;
        const auto near = [allowed](const std::optional<double>& start,
                                    const std::optional<double>& expected, const char* stream) {
            if (!start || !expected) return;
            EXPECT_LE(std::fabs(*start - *expected), allowed)
                << "the " << stream << " starts at " << *start << " s instead of " << *expected
                << " s";
        };
        near(p.videoStart, reference.videoStart, "video");
        near(p.audioStart, reference.audioStart, "audio");
    }

    bool probe_;
    std::vector<std::unique_ptr<TempDir>> slots_;
    std::set<std::string> probed_;
    int probes_ = 0;
    std::map<std::string, Timing> references_;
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
        cases.push_back({.what = "cut at " + std::to_string(cut),
                         .file = std::move(file),
                         .output = mp4 ? "rec.mp4" : "rec.mkv",
                         .countPictures = true,
                         .cut = true});
    }
    Sweep sweep(ffprobeWanted());
    sweep.run(cases);
    RecordProperty("runs", static_cast<int>(cases.size()));
    RecordProperty("probes", sweep.probes());
    if (!ffprobeWanted()) GTEST_SKIP() << "ffprobe is missing: outputs were not read back";
}

// The timing of the unchanged recording's output of each name.
void setReferences(Sweep& sweep, const Bytes& recording, const std::vector<std::string>& outputs)
{
    TempDir dir;
    writeFile(dir / "rec.264", recording);
    for (const std::string& output : outputs) {
        const Outcome r = hxremux(dir.path(), {"-q", "-o", output, "rec.264"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Probe p = ffprobe(dir / output);
        ASSERT_TRUE(p.readable) << p.error;
        ASSERT_TRUE(p.duration.has_value());
        sweep.setReference(output, {*p.duration, p.videoStart, p.audioStart});
    }
}

// Every bit of the tag and length fields, and some of the timestamp, of a
// few record headers and of the file header flipped in turn. A flipped
// timestamp bit may leave its record far from its neighbours (by up to
// 2^31 ms): the output must still last as long and start where it does
// without it.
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
            cases.push_back(
                {.what = "header at " + std::to_string(start) + ", bit " + std::to_string(bit),
                 .file = std::move(file),
                 .output = mp4 ? "rec.mp4" : "rec.mkv",
                 .countPictures = false,
                 .timestampFlipped = start != 0 && bit >= 64 && bit < 96,
                 .timestampChange = bit >= 64 && bit < 96
                                        ? std::ldexp(1.0, static_cast<int>(bit) - 64) / 1000
                                        : 0});
        }
    }
    Sweep sweep(ffprobeWanted());
    if (ffprobeWanted()) {
        setReferences(sweep, full, {"rec.mkv", "rec.mp4"});
        if (HasFatalFailure()) return;
    }
    sweep.run(cases);
    RecordProperty("runs", static_cast<int>(cases.size()));
    RecordProperty("probes", sweep.probes());
    if (!ffprobeWanted()) GTEST_SKIP() << "ffprobe is missing: outputs were not read back";
}

// A recording whose audio records are 40 ms apart, with an audio record of
// 1 to 3 samples (a payload of 5 to 7 bytes) inserted before some of its
// audio records, at the same time as the record or 20 ms before it, and
// after the last; and with the length of some audio records damaged to 5
// to 7 bytes instead (the rest of the record is then bytes that are no
// record). Such samples lie between two milliseconds: the output must
// keep every stream's timestamps rising in Matroska's milliseconds too.
std::vector<Case> shortAudioCases(const Bytes& recording, NalTypes nal, const std::string& name)
{
    const std::vector<RecordSpan> spans = recordSpans(recording);
    std::vector<const RecordSpan*> audio;
    for (const RecordSpan& span : spans) {
        if (span.tag == "HXAF") audio.push_back(&span);
    }
    std::vector<Case> cases;
    auto add = [&](const std::string& what, Bytes file) {
        const bool mp4 = cases.size() % 6 == 5;
        cases.push_back({.what = name + ": " + what,
                         .file = std::move(file),
                         .output = mp4 ? "rec.mp4" : "rec.mkv",
                         .countPictures = true,
                         .oneAudioPacketPerRecord = false,
                         .askFfmpeg = true,
                         .nal = nal});
    };
    // A record of `samples` samples of the record at `from`, stamped `time`.
    auto shortRecord = [&](std::size_t from, std::int32_t time, std::size_t samples) {
        Bytes r(recording.begin() + static_cast<std::ptrdiff_t>(from),
                recording.begin() + static_cast<std::ptrdiff_t>(from + 20 + samples));
        setLe32(r, 4, static_cast<std::int32_t>(4 + samples));
        setLe32(r, 8, time);
        return r;
    };
    auto inserted = [&](std::size_t at, const Bytes& record) {
        Bytes file = recording;
        file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), record.begin(), record.end());
        return file;
    };
    // The first audio record, and four spread over the rest.
    std::vector<std::size_t> chosen{0};
    for (std::size_t k = 1; k <= 4; ++k) chosen.push_back(k * (audio.size() - 1) / 4);
    for (const std::size_t i : chosen) {
        const RecordSpan& a = *audio[i];
        const std::string where = "audio record " + std::to_string(i);
        for (const std::size_t samples : {1u, 3u}) {
            for (const std::int32_t early : {0, 20}) {
                add(std::to_string(samples) + " samples inserted " + std::to_string(early) +
                        " ms before " + where,
                    inserted(a.start, shortRecord(a.start, a.timestamp - early, samples)));
            }
        }
        for (std::size_t samples = 1; samples <= 3; ++samples) {
            Bytes damaged = recording;
            setLe32(damaged, a.start + 4, static_cast<std::int32_t>(4 + samples));
            add(where + " with a length of " + std::to_string(4 + samples) + " bytes",
                std::move(damaged));
        }
    }
    const RecordSpan& last = *audio.back();
    for (std::size_t samples = 1; samples <= 3; ++samples) {
        add(std::to_string(samples) + " samples inserted after the last audio record",
            inserted(spans.back().start, shortRecord(last.start, last.timestamp + 40, samples)));
    }
    return cases;
}

// An H.265 recording of two seconds made here: ffmpeg's x265 encoder's
// pictures of a test pattern, with A-law samples of a rising pattern.
Bytes hevcRecording(const fs::path& dir)
{
    const Outcome e = run({"ffmpeg",       "-nostdin",
                           "-v",           "error",
                           "-f",           "lavfi",
                           "-i",           "testsrc2=size=160x120:rate=25",
                           "-t",           "2",
                           "-c:v",         "libx265",
                           "-x265-params", "log-level=error",
                           "-pix_fmt",     "yuv420p",
                           "-bf",          "0",
                           "-f",           "hevc",
                           "video.265"},
                          dir);
    EXPECT_EQ(e.status, 0) << e.err;
    if (e.status != 0) return {};
    Bytes alaw(16000);
    for (std::size_t i = 0; i < alaw.size(); ++i) alaw[i] = static_cast<std::uint8_t>(i * 7);
    RecordingPlan plan;
    plan.codec = VideoCodec::h265;
    const std::string stream = readFile(dir / "video.265");
    return makeRecording(Bytes(stream.begin(), stream.end()), alaw, plan);
}

TEST(Sweep, ShortAudioRecords)
{
    REQUIRE_TOOL("ffprobe");
    REQUIRE_TOOL("ffmpeg");
    std::vector<Case> cases = shortAudioCases(sampleRecording(), {}, "H.264");
    TempDir dir;
    const Bytes hevc = hevcRecording(dir.path());
    ASSERT_FALSE(hevc.empty());
    // The model knows the recording before anything is changed in it.
    const Model whole = modelOf(hevc, {.hevc = true});
    ASSERT_EQ(allowedStatuses(whole), std::set<int>{0});
    ASSERT_EQ(whole.slices, 50);
    for (Case& c : shortAudioCases(hevc, {.hevc = true}, "H.265")) cases.push_back(std::move(c));
    Sweep sweep(true);
    sweep.run(cases);
    RecordProperty("runs", static_cast<int>(cases.size()));
    RecordProperty("probes", sweep.probes());
}
