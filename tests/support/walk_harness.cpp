/*
 * Runs the extraction on bytes in memory with stdout captured, then finishes and closes the
 * outputs before reading them back.
 */
#include "support/walk_harness.h"

#include "common/input_image.h"
#include "extract/extraction.h"
#include "output/output_set.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

WalkResult walkRecording(const Bytes& recording, ExtractionState state)
{
    // No rec.264 is written here; its path only serves to name the outputs, which are read back
    // under the stem rec.
    TempDir dir;
    const std::string input = (dir / "rec.264").string();
    std::vector<char> names(input.size() + 256);
    auto outputs = std::make_unique<OutputSet>();
    createOutputSet(*outputs, input.c_str(), names.data(), nullptr);

    // The size is narrowed to 32 bits, so a recording must stay below 2 GiB.
    const InputImage loaded{recording.data(), static_cast<std::int32_t>(recording.size())};
    WalkResult result{};
    result.state = state;
    testing::internal::CaptureStdout();
    extractRecords(loaded, result.state, *outputs);
    std::fflush(stdout);
    result.console = testing::internal::GetCapturedStdout();
    finishOutputSet(*outputs, result.state.audioBytes);
    closeOutputSet(*outputs);
    result.files = readOutputs(dir / "rec");
    return result;
}
