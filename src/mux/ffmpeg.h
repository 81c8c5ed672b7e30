#pragma once

// FFmpeg's headers, and small owners that free what FFmpeg allocates on
// every path out of a scope.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <memory>
#include <string>

struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct AudioFifoFree {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
struct ResamplerFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct ParserFree {
    void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};
struct DictionaryFree {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

using CodecContextOwner = std::unique_ptr<AVCodecContext, CodecContextFree>;
using PacketOwner = std::unique_ptr<AVPacket, PacketFree>;
using FrameOwner = std::unique_ptr<AVFrame, FrameFree>;
using AudioFifoOwner = std::unique_ptr<AVAudioFifo, AudioFifoFree>;
using ResamplerOwner = std::unique_ptr<SwrContext, ResamplerFree>;
using ParserOwner = std::unique_ptr<AVCodecParserContext, ParserFree>;

// An output format context with its file: closes the file FFmpeg opened
// and frees the context. A context of our own (custom I/O) is not FFmpeg's
// to close: its owner frees it, after this.
struct OutputContextFree {
    void operator()(AVFormatContext* c) const
    {
        if (c->pb != nullptr && (c->flags & AVFMT_FLAG_CUSTOM_IO) == 0 &&
            (c->oformat->flags & AVFMT_NOFILE) == 0) {
            avio_closep(&c->pb);
        }
        avformat_free_context(c);
    }
};
using OutputContextOwner = std::unique_ptr<AVFormatContext, OutputContextFree>;

// FFmpeg's text for an error code (av_strerror).
inline std::string ffmpegError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}
