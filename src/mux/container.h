#pragma once

// The kinds of output hxremux writes: what the command line chooses,
// without FFmpeg's headers.

#include "walk/audio_mode.h"

#include <cstdint>

enum class Container : std::uint8_t { Mkv, Mp4, Mov };
