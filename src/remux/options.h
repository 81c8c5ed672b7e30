#pragma once

#include "mux/container.h"

#include <optional>
#include <string>
#include <vector>

struct Options {
    std::vector<std::string> recordings;
    std::string output;  // empty: named after the recording; with --each, a folder
    std::optional<AudioMode> audio;
    bool overwrite = false;
    bool quiet = false;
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

// The container an output name's extension asks for, if any.
std::optional<Container> containerOf(const std::string& output);

// The default output: the recording's path with its file name's ".264" or
// ".265" replaced by ".mkv" (otherwise ".mkv" appended), in the same folder.
std::string defaultOutputFor(const std::string& recording);
