#pragma once

// A recording's picture size, as FFmpeg's parser reads it from a key
// picture and its parameter sets; FFmpeg's own decoder must accept the
// parameter sets too, since the muxers read them for the file's header.

#include "timing/timeline.h"
#include "timing/video_stream.h"

// A picture size from a key picture's parameter sets and slice header.
bool probePictureSize(VideoCodec codec, const Picture& picture, int& width, int& height);

// The picture size of a recording: its first parameter sets and first key
// picture, as its scan kept them. False where it has none or they are
// refused.
bool probeRecordingPictureSize(const RecordingScan& scan, int& width, int& height);
