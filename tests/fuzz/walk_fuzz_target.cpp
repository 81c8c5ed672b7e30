// Fuzz target: the program's own extraction (the header check, the record
// walk and its handlers) over the input, writing real output files. Beyond
// "no crash", it checks what reached the files against an independent count
// of the records in the input.

#include "common/input_image.h"
#include "extract/extraction.h"
#include "output/output_set.h"
#include "recording/recording.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// What the records of `data` hold, counted from the format's description
// alone: the program's own walk is what is under test.
struct Seen {
    std::uint64_t videoRecords, audioRecords, videoBytes, audioBytes;
};

std::int64_t le32(const std::uint8_t* p)
{
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

Seen countRecords(const std::uint8_t* data, std::size_t size)
{
    Seen seen{};
    std::size_t at = 16;
    while (at + 4 <= size) {
        const bool video = std::memcmp(data + at, "HXVF", 4) == 0;
        const bool audio = std::memcmp(data + at, "HXAF", 4) == 0;
        if (!video && !audio) {
            if (std::memcmp(data + at, "HXFI", 4) == 0) break;
            at += 8;
            continue;
        }
        if (at + 16 > size) break;
        const std::int64_t length = le32(data + at + 4);
        if (length < 0 || static_cast<std::uint64_t>(length) > size - at - 16) break;
        const auto n = static_cast<std::uint64_t>(length);
        if (video) {
            ++seen.videoRecords;
            seen.videoBytes += n;
        } else {
            ++seen.audioRecords;
            if (n > 4) seen.audioBytes += n - 4;
        }
        at += 16 + static_cast<std::size_t>(n);
    }
    return seen;
}

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "walk fuzz target: %s\n", what);
        std::abort();
    }
}

std::int64_t fileSize(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

std::string g_base;
std::unique_ptr<OutputSet> g_outputs;

void setUp()
{
    char dir[] = "/tmp/hxdemux-fuzz-XXXXXX";
    check(::mkdtemp(dir) != nullptr, "cannot create a temporary directory");
    g_base = std::string(dir) + "/f";
    g_outputs = std::make_unique<OutputSet>();
    // The walk reports on standard output; thousands of runs need not show it.
    check(std::freopen("/dev/null", "w", stdout) != nullptr, "cannot silence standard output");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1u << 24) return 0;
    if (g_outputs == nullptr) setUp();

    // An exactly sized copy, so that any read past the data is caught.
    const auto n = static_cast<std::int32_t>(size);
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(bytes.get(), data, size);
    const InputImage image{bytes.get(), n};

    // A rejected tag ends a real run; here it only ends this input.
    if (!fileTagAccepted(image)) return 0;
    (void)durationField(image);

    const std::string input = g_base + ".264";
    std::string names(input.size() + 256, '\0');
    createOutputSet(*g_outputs, input.c_str(), names.data(), nullptr);
    const Seen seen = countRecords(bytes.get(), size);
    ExtractionState state{};
    extractRecords(image, state, *g_outputs);
    finishOutputSet(*g_outputs, state.audioBytes);
    closeOutputSet(*g_outputs);

    check(static_cast<std::uint64_t>(state.audioBytes) == seen.audioBytes, "audioBytes miscounted");
    check(fileSize(g_base + ".h264") == static_cast<std::int64_t>(seen.videoBytes),
          "elementary stream size differs from the video payloads");
    check(fileSize(g_base + ".wav") == 44 + static_cast<std::int64_t>(seen.audioBytes),
          "audio file size differs from the audio samples");
    // Lines are at most 12 bytes; one per audio record, at most one per video record.
    const std::int64_t header = 22;
    const std::int64_t audioLines = fileSize(g_base + ".audio.ts.txt") - header;
    check(audioLines >= 2 * static_cast<std::int64_t>(seen.audioRecords) &&
              audioLines <= 12 * static_cast<std::int64_t>(seen.audioRecords),
          "audio timestamp file does not hold one line per record");
    check(fileSize(g_base + ".video.ts.txt") - header <=
              12 * static_cast<std::int64_t>(seen.videoRecords),
          "more video timestamp lines than video records");
    return 0;
}
