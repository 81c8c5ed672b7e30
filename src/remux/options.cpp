#include "remux/options.h"

#include "version.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

std::string lowerExtension(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

}  // namespace

ParseResult parseOptions(int argc, char** argv, Options& options)
{
    CLI::App app{"hxremux"};
    app.set_help_flag();  // our own --help, in our own words
    std::string audio;
    app.add_option("-o,--output", options.output);
    app.add_option("--audio", audio)->check(CLI::IsMember({"copy", "aac", "none"}));
    app.add_flag("-y,--overwrite", options.overwrite);
    app.add_flag("-q,--quiet", options.quiet);
    app.add_flag("--info", options.info);
    app.add_flag("-h,--help", options.help);
    app.add_flag("-V,--version", options.version);
    app.add_option("recordings", options.recordings);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "hxremux: %s\nTry 'hxremux --help' for more information.\n", e.what());
        return ParseResult::UsageError;
    }
    if (options.help || options.version) return ParseResult::Exit;
    if (audio == "copy") options.audio = AudioMode::Copy;
    if (audio == "aac") options.audio = AudioMode::Aac;
    if (audio == "none") options.audio = AudioMode::None;

    const char* problem = nullptr;
    if (options.recordings.empty()) {
        problem = "no recording given";
    } else if (options.info && !options.output.empty()) {
        problem = "--info writes no file: it takes no -o";
    } else if (!options.info && options.output.empty() && options.recordings.size() > 1) {
        problem = "several recordings are joined into one file: name it with -o";
    }
    if (problem == nullptr && !options.info) {
        const std::string output =
            options.output.empty() ? defaultOutputFor(options.recordings[0]) : options.output;
        const std::optional<Container> container = containerOf(output);
        if (!container) {
            std::fprintf(stderr,
                         "hxremux: %s: unknown container: the name must end in .mkv, .mp4 or "
                         ".mov\n",
                         output.c_str());
            return ParseResult::UsageError;
        }
        if (*container == Container::Mp4 && options.audio == AudioMode::Copy) {
            problem =
                "MP4 cannot hold A-law audio: use --audio aac or none, or a .mkv or .mov "
                "output";
        }
    }
    if (problem != nullptr) {
        std::fprintf(stderr, "hxremux: %s\nTry 'hxremux --help' for more information.\n", problem);
        return ParseResult::UsageError;
    }
    return ParseResult::Run;
}

std::optional<Container> containerOf(const std::string& output)
{
    const std::string ext = lowerExtension(output);
    if (ext == ".mkv") return Container::Mkv;
    if (ext == ".mp4") return Container::Mp4;
    if (ext == ".mov") return Container::Mov;
    return std::nullopt;
}

std::string defaultOutputFor(const std::string& recording)
{
    const std::string ext = lowerExtension(recording);
    if (ext == ".264" || ext == ".265") {
        return recording.substr(0, recording.size() - ext.size()) + ".mkv";
    }
    return recording + ".mkv";
}

void printHelp()
{
    std::fputs(
        "Usage: hxremux [OPTIONS] RECORDING...\n"
        "Turns camera recordings (HXVS/HXVT files) into one playable MKV, MP4 or MOV\n"
        "file, both streams on one clock. The video is copied, never re-encoded.\n"
        "\n"
        "Options:\n"
        "  -o, --output FILE   the output; its extension picks the container: .mkv, .mp4\n"
        "                      or .mov. Default, for one recording: its name with .264 or\n"
        "                      .265 replaced by .mkv, in the same folder.\n"
        "      --audio MODE    copy: A-law as recorded (default for .mkv and .mov);\n"
        "                      aac: encoded, gaps filled with silence (default for .mp4);\n"
        "                      none: video only\n"
        "  -y, --overwrite     replace an existing output (never one of the recordings)\n"
        "  -q, --quiet         no progress; errors and damage are still reported\n"
        "      --info          describe each recording as JSON on standard output;\n"
        "                      writes no file\n"
        "  -h, --help          show this help\n"
        "  -V, --version       show the version\n"
        "\n"
        "Several recordings are joined in the order given. A recording that starts after\n"
        "the previous one's end keeps the pause between them; any other follows directly.\n"
        "\n"
        "Exit status:\n"
        "  0  done\n"
        "  1  failure; nothing is left under the output's name\n"
        "  2  usage error\n"
        "  3  the output was made, but a recording was damaged: everything before the\n"
        "     damage is in it\n",
        stdout);
}

void printVersion()
{
    std::printf("hxremux %s\n", HXDEMUX_VERSION_STRING);
}
