#pragma once

#include <cstdint>

// The whole input file in one heap block, owned by the driver. The walk
// reads records in place from it and never looks past `bytesRead`.
struct InputImage {
    const std::uint8_t* data;
    std::int32_t bytesRead;  // bytes that actually arrived
};

// A run of bytes inside the input image (a payload), handed on without copying.
struct ByteView {
    const std::uint8_t* data;
    std::int32_t length;
};
