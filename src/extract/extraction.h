#pragma once

// hxdemux's side of the walk: video and audio records go to the outputs,
// and everything else the walk meets becomes a line on the console.

#include "common/input_image.h"
#include "extract/extraction_state.h"
#include "recording/recording.h"

struct OutputSet;

// Ends the run with "No HXVS." for a rejected tag, else prints the duration.
void checkFileHeader(const InputImage& image);

// Sets `state` to its initial values and walks every record of `image`
// into `outputs`.
void extractRecords(const InputImage& image, ExtractionState& state, OutputSet& outputs);
