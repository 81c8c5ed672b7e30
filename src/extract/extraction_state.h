#pragma once

#include <cstdint>

// What the extraction carries from one record to the next during a run.
// -1 marks a base that has not been taken yet.
struct ExtractionState {
    std::int32_t videoBase;
    std::int32_t lastVideoOffset;
    std::int32_t audioBase;
    std::int32_t audioBytes;
};
