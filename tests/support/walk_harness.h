#pragma once

#include "extract/extraction_state.h"
#include "support/files.h"

#include <string>

struct WalkResult {
    std::string console;
    OutputFiles files;
    ExtractionState state;
};

// Extracts `recording` in memory exactly as the program does, writing real
// output files in a temporary directory, and returns what the run printed
// and wrote. `state` is what the extraction is handed before it starts.
WalkResult walkRecording(const Bytes& recording, ExtractionState state = {});
