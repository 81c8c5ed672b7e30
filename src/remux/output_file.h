#pragma once

// The output is written under a temporary name beside it and renamed into
// place only when complete, so that a failed or interrupted run leaves
// nothing under the output's name.

#include <string>

struct PendingOutput {
    std::string finalPath;
    std::string temporaryPath;  // empty until created
};

// Creates the hidden temporary file ".NAME.XXXXXX.part" in the output's
// folder; on failure returns the system's reason.
bool createTemporary(PendingOutput& out, std::string& reason);

// Renames the temporary file into place; without `overwrite`, never over an
// existing file. On failure returns the reason.
bool commitOutput(PendingOutput& out, bool overwrite, std::string& reason);

// Removes the temporary file, if there is one.
void discardOutput(PendingOutput& out);

// Removes the temporary file if the process is interrupted (SIGINT, SIGTERM,
// SIGHUP), then ends it by that signal.
void removeOnInterrupt(const PendingOutput& out);
