#pragma once

// FFmpeg's output through a file the caller holds open (see HeldFile in
// mux/muxer.h): an AVIOContext of our own that writes at explicit offsets,
// and the reading contexts that MP4's and QuickTime's faststart opens on
// the same url to move the index to the front. FFmpeg never opens the file
// by name, so the caller can keep it locked against everyone else.

#include "mux/ffmpeg.h"

#include <memory>

struct HeldFile;
struct HeldOutput;

struct HeldOutputFree {
    void operator()(HeldOutput* output) const;
};
// The contexts over the held file, and where each one is; freed after the
// format context that writes through them.
using HeldOutputOwner = std::unique_ptr<HeldOutput, HeldOutputFree>;

// Makes `context` write through `file`: its pb, the custom-I/O flag, and
// io_open/io_close2 for the read-back of its own url. `owner` keeps all of
// it; 0 or an FFmpeg error code.
int openHeldOutput(HeldOutputOwner& owner, AVFormatContext* context, const HeldFile& file);

// Flushes what the context still buffers and frees it (`context->pb`
// becomes null): 0, or the error of that write or of any before it.
int closeHeldOutput(HeldOutputOwner& owner, AVFormatContext* context);
