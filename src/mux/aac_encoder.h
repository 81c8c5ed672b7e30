#pragma once

// A-law samples in, AAC packets out: decoded, converted to the encoder's
// sample format, queued, and encoded in whole frames of the encoder's size.
// Packets go to a sink (the muxer) as they come.

#include "common/input_image.h"
#include "mux/ffmpeg.h"

#include <cstdint>

// Takes each packet the encoder makes (its data included), timed in
// `timeBase`; returns 0 or an FFmpeg error code.
struct PacketSink {
    int (*take)(void* context, AVPacket* packet, AVRational timeBase) = nullptr;
    void* context = nullptr;
};

struct AacEncoder {
    CodecContextOwner alawDecoder, encoder;
    ResamplerOwner resampler;
    AudioFifoOwner fifo;
    FrameOwner decoded, converted;
    PacketOwner packet;
    std::int64_t encodedSamples = 0;  // the pts of the next frame to encode, in samples
};

// Opens the encoder (8000 Hz, mono, 32 kbit/s, bit-exact); its parameters
// go to `stream`. `globalHeader`: the container keeps the codec's header
// apart from the packets.
int openAacEncoder(AacEncoder& a, AVCodecParameters* stream, bool globalHeader);

// The sample clock's position of the next sample queued.
void setAacPosition(AacEncoder& a, std::int64_t sample);

int queueAacSilence(AacEncoder& a, std::int64_t samples, const PacketSink& sink);
int queueAacAlaw(AacEncoder& a, ByteView samples, const PacketSink& sink);

// Completes the samples queued to a whole frame with silence: before a
// jump of the clock, since the encoder takes a short frame as the last.
int completeAacFrame(AacEncoder& a, const PacketSink& sink);

// Encodes what is queued and drains the encoder.
int finishAacEncoder(AacEncoder& a, const PacketSink& sink);
