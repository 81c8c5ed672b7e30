#pragma once

// --each: every recording converted on its own, to its own file (MKV, or
// the container -f names). The
// words on the command line are recordings or folders; a folder stands for
// every *.264 and *.265 file under it, at any depth. Outputs go beside their
// recordings, or under the folder -o names, mirroring the folders given.

#include "remux/options.h"

#include <string>
#include <vector>

// Where each recording goes: the recording, and its output.
struct EachJob {
    std::string recording;
    std::string output;
    bool inFolder = false;  // found in a folder given, rather than named
};

// The jobs for the words of the command line, in order (a folder's
// recordings sorted by path); false, with the reason reported, when a folder
// cannot be read.
bool planEach(const std::vector<std::string>& words, const std::string& outputFolder,
              Container container, std::vector<EachJob>& jobs);

// Converts each recording with hxremux's own run, one after another; prints
// one line per recording and a summary on standard error. Without -y, a
// recording whose output is there and no older than it was converted by an
// earlier run: it is skipped, and counts as done. A file found in a folder
// that is named like a recording but is none (a raw H.264 or H.265 stream,
// a text) is skipped with a line of its own and counts for nothing; named
// on the command line, it is converted as asked, and fails. Returns 0 when
// all recordings were converted, 3 when all were but some were damaged, 1
// when any failed (or two recordings would have the same output, refused
// before anything is written).
int remuxEach(const Options& options);
