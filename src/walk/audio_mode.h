#pragma once

// What the recordings' A-law audio becomes in the output: copied, encoded
// to AAC, or left out. The walk declares the output's audio stream with it.

#include <cstdint>

enum class AudioMode : std::uint8_t { Copy, Aac, None };
