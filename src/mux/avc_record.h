#pragma once

// The avcC record (ISO/IEC 14496-15) of H.264 parameter sets, so that the
// muxers take pictures length-prefixed as they are written, with no search
// for start codes. Bytes in, bytes out: no FFmpeg.

#include "common/input_image.h"

#include <cstdint>
#include <vector>

// The record of the first sequence and the first picture parameter set
// among `parameterSets`; empty when they cannot give one (the stream is
// then written in Annex B form and the muxer converts it).
std::vector<std::uint8_t> avcRecordOf(const std::vector<ByteView>& parameterSets);
