#pragma once

// The kinds of output and of audio hxremux writes: what the command line
// chooses, without FFmpeg's headers.

#include <cstdint>

enum class Container : std::uint8_t { Mkv, Mp4, Mov };
enum class AudioMode : std::uint8_t { Copy, Aac, None };
