#pragma once

// Pictures and parameter sets as FFmpeg takes them.

#include "mux/ffmpeg.h"
#include "timing/video_stream.h"

#include <vector>

// The parameter sets as the stream's extradata, each behind a four-byte
// start code (Annex B).
int setAnnexBExtradata(AVCodecParameters* par, const std::vector<ByteView>& parameterSets);

// The picture as one packet: each NAL unit behind a four-byte start code
// (Annex B), or behind its length as four big-endian bytes.
int fillPicturePacket(AVPacket* p, const Picture& picture, bool lengthPrefixed);
