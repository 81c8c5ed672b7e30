#pragma once

#include "common/input_image.h"
#include "extract/extraction_state.h"

struct OutputSet;

// Writes the record's offset to the audio timestamp file and the samples
// behind its four-byte prefix to the audio file.
void handleAudioRecord(std::int32_t timestamp, ByteView payload, ExtractionState& state,
                       OutputSet& outputs);
