#include "remux/options.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "version.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

namespace {

std::string lowerExtension(const std::string& path)
{
    const std::size_t slash = lastSeparator(path);
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

constexpr const char* kTryHelp = "Try 'hxremux --help' for more information.\n";

std::optional<AudioMode> audioModeOf(const std::string& word)
{
    if (word == "copy") return AudioMode::Copy;
    if (word == "aac") return AudioMode::Aac;
    if (word == "none") return AudioMode::None;
    return std::nullopt;
}

std::optional<Container> formatOf(const std::string& word)
{
    if (word == "mkv") return Container::Mkv;
    if (word == "mp4") return Container::Mp4;
    if (word == "mov") return Container::Mov;
    return std::nullopt;
}

const char* extensionOf(Container container)
{
    switch (container) {
        case Container::Mkv:
            return ".mkv";
        case Container::Mp4:
            return ".mp4";
        case Container::Mov:
            return ".mov";
    }
    return ".mkv";
}

constexpr const char* kTimeForms = "seconds, as 90 or 12.5, or 1:30 or 1:02:03";

// What is wrong with --from's or --to's values, if anything.
std::string timeProblem(const char* name, const std::vector<std::string>& values)
{
    if (values.size() > 1) return std::string(name) + " is given more than once";
    if (values.empty()) return "";
    if (values.front().empty()) return std::string(name) + " needs a time: " + kTimeForms;
    if (!timeOfText(values.front())) {
        return std::string(name) + " must be a time (" + kTimeForms + "), not '" + values.front() +
               "'";
    }
    return "";
}

// What is wrong with the options' words, if anything: the first unknown
// option, then -o, --audio, -f, --from and --to given twice or with a value
// they cannot take.
std::string lineProblem(const std::vector<std::string>& unknown,
                        const std::vector<std::string>& outputs,
                        const std::vector<std::string>& audios,
                        const std::vector<std::string>& formats,
                        const std::vector<std::string>& froms, const std::vector<std::string>& tos)
{
    if (!unknown.empty()) {
        // "--name=value" is named without its value.
        const std::string& word = unknown.front();
        const bool isLong = word.rfind("--", 0) == 0;
        return "unknown option " + (isLong ? word.substr(0, word.find('=')) : word);
    }
    if (outputs.size() > 1) return "-o/--output is given more than once: a run makes one file";
    if (audios.size() > 1) return "--audio is given more than once";
    if (formats.size() > 1) return "-f/--format is given more than once";
    if (!outputs.empty() && outputs.front().empty()) return "-o/--output needs a file name";
    if (!audios.empty() && audios.front().empty())
        return "--audio needs a value: copy, aac or none";
    if (!audios.empty() && !audioModeOf(audios.front())) {
        return "--audio must be copy, aac or none, not '" + audios.front() + "'";
    }
    if (!formats.empty() && formats.front().empty())
        return "-f/--format needs a value: mkv, mp4 or mov";
    if (!formats.empty() && !formatOf(formats.front())) {
        return "-f/--format must be mkv, mp4 or mov, not '" + formats.front() + "'";
    }
    if (std::string problem = timeProblem("--from", froms); !problem.empty()) return problem;
    if (std::string problem = timeProblem("--to", tos); !problem.empty()) return problem;
    if (!froms.empty() && !tos.empty() && *timeOfText(tos.front()) <= *timeOfText(froms.front()))
        return "--to must come after --from";
    return "";
}

// What the parser cannot tell from a missing value: "--output=",
// "--audio=" and "--format=" with nothing after the '=' (it would take the
// next word), and a value after a short flag ("-y=1", which would read as
// "-=1").
std::string valueProblem(int argc, char** argv)
{
    bool isValue = false;  // the word after -o, --output, --audio, -f or --format
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (std::exchange(isValue, false)) continue;
        if (word == "--") break;
        isValue = word == "--output" || word == "--audio" || word == "--format" ||
                  word == "--from" || word == "--to";
        if (word == "--output=") return "-o/--output needs a file name";
        if (word == "--from=") return std::string("--from needs a time: ") + kTimeForms;
        if (word == "--to=") return std::string("--to needs a time: ") + kTimeForms;
        if (word == "--audio=") return "--audio needs a value: copy, aac or none";
        if (word == "--format=") return "-f/--format needs a value: mkv, mp4 or mov";
        if (word.size() < 2 || word[0] != '-' || word[1] == '-') continue;
        // A cluster of short options: after an 'o' or an 'f', the rest is
        // its value.
        const std::size_t o = word.find_first_of("of");
        const std::size_t equals = word.find('=');
        if (o == word.size() - 1) isValue = true;
        if (equals != std::string::npos && equals < o && equals >= 2 &&
            std::string("yqvhV").find(word[equals - 1]) != std::string::npos) {
            return "-" + word.substr(equals - 1, 1) + " takes no value";
        }
    }
    return "";
}

// An option that takes a value came last, without one: only then do the
// arguments run out while it waits for its value. In a cluster of short
// options, it is the last letter.
std::string missingValueProblem(int argc, char** argv)
{
    const std::string last = argc > 1 ? argv[argc - 1] : "";
    const bool isShort = last.size() >= 2 && last[0] == '-' && last[1] != '-';
    if (last.rfind("--audio", 0) == 0) return "--audio needs a value: copy, aac or none";
    if (last.rfind("--from", 0) == 0) return std::string("--from needs a time: ") + kTimeForms;
    if (last.rfind("--to", 0) == 0) return std::string("--to needs a time: ") + kTimeForms;
    if (last.rfind("--format", 0) == 0 || (isShort && last.back() == 'f')) {
        return "-f/--format needs a value: mkv, mp4 or mov";
    }
    return "-o/--output needs a file name";
}

// What the options ask for together that cannot be done, in the order the
// messages are checked; "" where nothing. `outputGiven`: -o was on the line.
std::string combinationProblem(const Options& options, bool outputGiven)
{
    const auto fromStandardInput =
        std::count(options.recordings.begin(), options.recordings.end(), std::string("-"));
    if (options.recordings.empty()) return "no recording given";
    if (fromStandardInput > 1) return "standard input (-) can be read only once";
    if (fromStandardInput > 0 && options.each) {
        return "--each converts recordings by name: it cannot read standard input";
    }
    if (options.info && options.each) return "--info writes no file: it takes no --each";
    if (options.info && (options.fromMs || options.toMs))
        return "--info writes no file: it takes no --from or --to";
    if (options.each && writesToStandardOutput(options)) {
        return "--each makes a file for each recording: it cannot write to standard output";
    }
    if (options.each && !options.output.empty() && containerOf(options.output) &&
        !isFolder(options.output)) {
        // -o is the folder the files go to; a file's name there is a
        // container asked for in the wrong place.
        return "--each makes a file for each recording: -o names the folder they go to, not '" +
               options.output + "' (for MP4 files: --each -f mp4)";
    }
    if (options.each) return "";
    if (options.info && outputGiven) return "--info writes no file: it takes no -o";
    if (options.info && options.format) return "--info writes no file: it takes no -f/--format";
    if (options.info || !options.output.empty()) return "";
    if (options.recordings.size() > 1 && containerOf(options.recordings.back())) {
        // "hxremux rec.264 out.mp4", in the order other tools take.
        const std::string& last = options.recordings.back();
        std::string given;
        for (std::size_t i = 0; i + 1 < options.recordings.size(); ++i)
            given += " " + options.recordings[i];
        return "'" + last + "' looks like the output's name: give it with -o, as in 'hxremux -o " +
               last + given + "'";
    }
    if (options.recordings.size() > 1) {
        return "several recordings are joined into one file: name it with -o";
    }
    if (fromStandardInput > 0) {
        return "standard input has no name to give the output: name it with -o";
    }
    return "";
}

// The output's container, from -f, the output's name or Matroska for
// standard output, and what it cannot be asked to do. Prints the usage
// errors that take no "Try" line itself (UsageError, `problem` empty);
// sets `problem` for the others.
ParseResult settleContainer(Options& options, const std::string& formatWord, std::string& problem)
{
    // Standard output has no name to tell the container: -f does, or it is
    // Matroska. A name does, and -f, where given, must agree with it.
    if (writesToStandardOutput(options)) {
        options.container = options.format.value_or(Container::Mkv);
    } else {
        const std::string output =
            options.output.empty()
                ? defaultOutputFor(options.recordings[0], options.format.value_or(Container::Mkv))
                : options.output;
        const std::optional<Container> container = containerOf(output);
        if (!container) {
            std::fprintf(stderr,
                         "hxremux: %s: unknown container: the name must end in .mkv, .mp4 "
                         "or .mov\n",
                         output.c_str());
            return ParseResult::UsageError;
        }
        options.container = *container;
        if (options.format && *options.format != *container) {
            problem =
                "-f/--format " + formatWord + " does not agree with the output's name " + output;
            return ParseResult::Run;
        }
    }
    if (options.container == Container::Mp4 && options.audio == AudioMode::Copy) {
        problem = "MP4 cannot hold A-law audio: use --audio aac or none, or a .mkv or .mov output";
        return ParseResult::Run;
    }
    // A file written over the terminal would only scramble it.
    if (writesToStandardOutput(options) && platform::isTerminal(1)) {
        std::fputs(
            "hxremux: standard output is a terminal: pipe it into a program or into a file, "
            "or name an output file with -o\n",
            stderr);
        return ParseResult::UsageError;
    }
    return ParseResult::Run;
}

}  // namespace

ParseResult parseOptions(int argc, char** argv, Options& options)
{
    // CLI11 splits the line; every usage error is then worded here, in the
    // terms of the option as it is written on the command line. So values
    // are collected as given (each use of an option, each value a flag was
    // given with "--flag=VALUE") and judged below, and unknown options are
    // kept instead of thrown.
    CLI::App app{"hxremux"};
    app.set_help_flag();  // our own --help, in our own words
    app.allow_extras();
    // Options are -x and --name on every system: on Windows, /cam/rec.264
    // is a path (from the drive's root), not an option.
    app.allow_windows_style_options(false);
    std::vector<std::string> outputs, audios, formats, froms, tos;
    std::vector<std::string> overwrite, quiet, verbose, info, each, help, version;  // "true" each
    for (auto [names, values] : {std::pair{"-o,--output", &outputs},
                                 {"--audio", &audios},
                                 {"-f,--format", &formats},
                                 {"--from", &froms},
                                 {"--to", &tos}}) {
        app.add_option(names, *values)
            ->expected(1)
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    }
    const struct {
        const char* names;
        const char* shown;  // in messages
        std::vector<std::string>& uses;
    } flags[] = {
        {"-y,--overwrite", "-y/--overwrite", overwrite},
        {"-q,--quiet", "-q/--quiet", quiet},
        {"-v,--verbose", "-v/--verbose", verbose},
        {"--info", "--info", info},
        {"--each", "--each", each},
        {"-h,--help", "-h/--help", help},
        {"-V,--version", "-V/--version", version},
    };
    for (const auto& flag : flags) app.add_flag(flag.names, flag.uses);
    app.add_option("recordings", options.recordings);

    std::string problem = valueProblem(argc, argv);
    std::string parseProblem;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ArgumentMismatch&) {
        parseProblem = missingValueProblem(argc, argv);
    } catch (const CLI::ParseError& e) {
        parseProblem = e.what();  // none of our options leads here
    }
    if (problem.empty()) problem = parseProblem;
    // --help and --version win over everything else on the line.
    options.help = app.get_option("--help")->count() > 0;
    options.version = app.get_option("--version")->count() > 0;
    if (options.help || options.version) return ParseResult::Exit;

    std::vector<std::string> unknown = app.remaining();
    unknown.erase(std::remove(unknown.begin(), unknown.end(), "--"), unknown.end());
    if (problem.empty()) problem = lineProblem(unknown, outputs, audios, formats, froms, tos);
    for (const auto& flag : flags) {
        if (!problem.empty()) break;
        for (const std::string& use : flag.uses) {
            if (use != "true") problem = std::string(flag.shown) + " takes no value";
        }
    }
    if (!problem.empty()) {
        std::fprintf(stderr, "hxremux: %s\n%s", problem.c_str(), kTryHelp);
        return ParseResult::UsageError;
    }
    if (!outputs.empty()) options.output = outputs.front();
    if (!audios.empty()) options.audio = audioModeOf(audios.front());
    if (!formats.empty()) options.format = formatOf(formats.front());
    if (!froms.empty()) options.fromMs = timeOfText(froms.front());
    if (!tos.empty()) options.toMs = timeOfText(tos.front());
    options.overwrite = !overwrite.empty();
    options.quiet = !quiet.empty();
    options.verbose = !verbose.empty();
    options.info = !info.empty();
    options.each = !each.empty();

    problem = combinationProblem(options, !outputs.empty());
    if (problem.empty() && options.each) {
        // Every output is named after its recording, in -f's container
        // (Matroska by default); -o names the folder they go to.
        options.container = options.format.value_or(Container::Mkv);
    } else if (problem.empty() && !options.info &&
               settleContainer(options, formats.empty() ? "" : formats.front(), problem) ==
                   ParseResult::UsageError) {
        return ParseResult::UsageError;
    }
    if (!problem.empty()) {
        std::fprintf(stderr, "hxremux: %s\n%s", problem.c_str(), kTryHelp);
        return ParseResult::UsageError;
    }
    return ParseResult::Run;
}

std::optional<std::int64_t> timeOfText(const std::string& text)
{
    // Up to three fields of digits split by ':', each after the first below
    // 60; the last may have up to six decimals, of which the milliseconds
    // count.
    std::int64_t seconds = 0;  // of the fields before the last
    std::int64_t field = 0, fraction = 0;
    int fields = 1, digits = 0, decimals = -1;  // -1: no decimal point
    for (const char c : text) {
        if (c >= '0' && c <= '9' && decimals >= 0) {
            if (decimals == 6) return std::nullopt;
            if (decimals < 3) fraction = fraction * 10 + (c - '0');
            ++decimals;
        } else if (c >= '0' && c <= '9') {
            if (digits == 7) return std::nullopt;
            field = field * 10 + (c - '0');
            ++digits;
        } else if (c == ':' && decimals < 0 && digits > 0 && fields < 3) {
            if (fields > 1 && field >= 60) return std::nullopt;
            seconds = (seconds + field) * 60;
            field = 0;
            digits = 0;
            ++fields;
        } else if (c == '.' && decimals < 0 && digits > 0) {
            decimals = 0;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0 || decimals == 0 || (fields > 1 && field >= 60)) return std::nullopt;
    for (int d = std::max(decimals, 0); d < 3; ++d) fraction *= 10;
    return (seconds + field) * 1000 + fraction;
}

std::optional<Container> containerOf(const std::string& output)
{
    const std::string ext = lowerExtension(output);
    if (ext == ".mkv") return Container::Mkv;
    if (ext == ".mp4") return Container::Mp4;
    if (ext == ".mov") return Container::Mov;
    return std::nullopt;
}

std::string defaultOutputFor(const std::string& recording, Container container)
{
    const std::string ext = lowerExtension(recording);
    if (ext == ".264" || ext == ".265") {
        return recording.substr(0, recording.size() - ext.size()) + extensionOf(container);
    }
    return recording + extensionOf(container);
}

void printHelp()
{
    std::fputs(
        "Usage: hxremux [OPTIONS] RECORDING...\n"
        "Turns camera recordings (HXVS/HXVT files) into one playable MKV, MP4 or MOV\n"
        "file, both streams on one clock. The video is copied, never re-encoded.\n"
        "A RECORDING named - is read from standard input, as from a pipe:\n"
        "  curl -s URL | hxremux - -o - | mpv -\n"
        "\n"
        "Options:\n"
        "  -o, --output FILE   the output; its extension picks the container: .mkv, .mp4\n"
        "                      or .mov. Default, for one recording: its name with .264 or\n"
        "                      .265 replaced by .mkv, in the same folder. '-o -' is\n"
        "                      standard output, written as a stream for a pipe:\n"
        "                      hxremux -o - rec.264 | mpv -\n"
        "  -f, --format FORMAT\n"
        "                      mkv, mp4 or mov: the container of standard output (mkv\n"
        "                      when not given; mp4 and mov are written fragmented) and\n"
        "                      of the default name; a named output's extension must\n"
        "                      agree with it\n"
        "      --each          convert each RECORDING on its own, to its own file beside\n"
        "                      it (.mkv, or -f's container); a folder stands for every\n"
        "                      *.264 and *.265 file under it. With -o DIR, the outputs go\n"
        "                      under DIR instead, mirroring the folders given. An output\n"
        "                      already there, no older than its recording, is skipped\n"
        "                      (-y converts it again); a file in a folder that is no\n"
        "                      recording is skipped. One line per recording and a\n"
        "                      summary; status 0, 3 (some damaged) or 1 (some failed).\n"
        "      --audio MODE    copy: A-law as recorded (default for .mkv and .mov);\n"
        "                      aac: encoded, gaps filled with silence (default for .mp4);\n"
        "                      none: video only\n"
        "      --from TIME     start at TIME of the output's clock: at the key picture at\n"
        "                      or before it (the video is copied), the audio with it.\n"
        "                      TIME: seconds (90, 12.5) or 1:30, 1:02:03.5\n"
        "      --to TIME       end at TIME of the output's clock\n"
        "  -y, --overwrite     replace an existing output (never one of the recordings)\n"
        "  -q, --quiet         no progress, no line when done; errors, damage and where\n"
        "                      a cut starts are still reported\n"
        "  -v, --verbose       FFmpeg's own warnings too, for a report of a problem\n"
        "      --info          describe each recording as JSON on standard output;\n"
        "                      writes no file\n"
        "  -h, --help          show this help\n"
        "  -V, --version       show the version\n"
        "  --                  every word after it is a recording, even -x.264\n"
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
