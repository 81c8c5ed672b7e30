#pragma once

#include "mux/container.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The name -o takes for standard output.
inline constexpr const char* kStandardOutput = "-";

struct Options {
    std::vector<std::string> recordings;
    // Empty: named after the recording; "-": standard output; with --each, a
    // folder.
    std::string output;
    std::optional<Container> format;  // -f/--format, as given
    // The output's container, once the options are accepted: -f's, the
    // extension of the output's name, or Matroska for standard output.
    Container container = Container::Mkv;
    std::optional<AudioMode> audio;
    // --from and --to: the part of the output written, in milliseconds of
    // its clock.
    std::optional<std::int64_t> fromMs, toMs;
    bool overwrite = false;
    bool quiet = false;
    bool verbose = false;  // FFmpeg's warnings as well as its errors
    bool info = false;
    bool each = false;  // each recording (or folder of them) to its own file
    bool help = false;
    bool version = false;
};

enum class ParseResult { Run, Exit, UsageError };

// Reads the command line into `options`; prints the message of a usage error.
ParseResult parseOptions(int argc, char** argv, Options& options);

void printHelp();
void printVersion();

// Whether the run writes its output to standard output (-o -).
inline bool writesToStandardOutput(const Options& options)
{
    return options.output == kStandardOutput;
}

// A time as --from and --to take it, in milliseconds: seconds ("90",
// "12.5") or minutes and seconds ("1:30", "1:02:03.5"), to the millisecond;
// none where the text is not one.
std::optional<std::int64_t> timeOfText(const std::string& text);

// The container an output name's extension asks for, if any.
std::optional<Container> containerOf(const std::string& output);

// The default output: the recording's path with its file name's ".264" or
// ".265" replaced by the container's extension (otherwise the extension
// appended), in the same folder.
std::string defaultOutputFor(const std::string& recording, Container container = Container::Mkv);
