/*
 * Gives tests scratch directories, file input and output, and expected contents to compare a run
 * against. Reads and writes are binary, so line ends reach a comparison unchanged. readOutputs
 * gathers what a run left beside one base name, while timestampFile and wavHeader build matching
 * contents in memory.
 */
#include "support/files.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

TempDir::TempDir()
{
    const fs::path root = fs::temp_directory_path();
    std::random_device random;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const fs::path candidate = root / ("hxdemux-test-" + std::to_string(random()));
        // False means the directory already exists, so a taken name just costs one attempt; other
        // failures throw from here.
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Make everything removable again, whatever a test did to permissions.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // fs::permissions follows symbolic links, so changing a link would alter its target,
        // perhaps outside this tree. A directory gets its permissions back before the increment
        // that enters it.
        if (!it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(path_, ignored);
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void writeFile(const fs::path& path, const std::string& text)
{
    writeFile(path, Bytes(text.begin(), text.end()));
}

OutputFiles readOutputs(const fs::path& base)
{
    OutputFiles out{};
    auto read = [&](const char* suffix, bool& exists, std::string& content) {
        fs::path name = base;
        // Appending adds no separator and keeps earlier dots: "a.265.b" becomes "a.265.b.wav".
        name += suffix;
        // Only a regular file counts: tests block outputs with directories.
        exists = fs::is_regular_file(name);
        if (exists) content = readFile(name);
    };
    read(".h264", out.h264Exists, out.h264);
    read(".video.ts.txt", out.videoTsExists, out.videoTs);
    read(".wav", out.wavExists, out.wav);
    read(".audio.ts.txt", out.audioTsExists, out.audioTs);
    return out;
}

fs::path utf8Path(const std::string& text)
{
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string asString(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

const char* lineEnd()
{
#if defined(_WIN32)
    return "\r\n";
#else
    return "\n";
#endif
}

std::string timestampFile(const std::vector<std::int32_t>& lines)
{
    const char* eol = lineEnd();
    std::string out = std::string("# timestamp format v2") + eol;
    for (std::int32_t v : lines) out += std::to_string(v) + eol;
    return out;
}

std::string wavHeader(std::uint32_t dataBytes)
{
    Bytes h = bytesOf("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data chunk's head make 36, so 160 data bytes give 196.
    appendLe32(h, dataBytes + 36);
    h = concat({h, bytesOf("WAVEfmt "), Bytes{16, 0, 0, 0, 6, 0, 1, 0}});
    appendLe32(h, 8000);
    appendLe32(h, 8000);
    h = concat({h, Bytes{2, 0, 16, 0}, bytesOf("data")});
    appendLe32(h, dataBytes);
    return asString(h);
}

// A ".264" beats an earlier ".265", and a match inside a directory name cuts there too.
const std::vector<BaseNameCase> kBaseNameCases = {
    {"rec.264", "rec"},
    {"clip.265", "clip"},
    {"a.265.b.264", "a.265.b"},
    {"cam.264/clip.264", "cam"},
    {"dir.265/rec.264", "dir.265/rec"},
    {"clip.2640", "clip"},
    {"clip.dat", "clip.dat"},
    {".264", ""},
    {"x.26", "x.26"},
    {"REC.264", "REC"},
    {"rec.H264", "rec.H264"},
};
