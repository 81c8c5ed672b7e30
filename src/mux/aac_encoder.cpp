/*
 * Turns 8 kHz mono A-law bytes into AAC packets. Bytes are decoded, resampled from the decoder's
 * format to planar float and put in the FIFO, which is cut into encoder frames whose packets go to
 * the sink. Silence enters at the FIFO, so sound and filler share one queue and one running sample
 * count, from which the timestamps come. The encoder must be opened before anything else is
 * called, and finishing it comes last, since it takes no frames after that. Errors come back as
 * negative AVERROR codes, and a sink's negative result stops the work the same way.
 */
#include "mux/aac_encoder.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kSampleRate = 8000;
constexpr int kAacBitRate = 32000;
constexpr int kSilenceChunk = kSampleRate;  // samples queued at a time
// Timestamps count samples, so a pts of 8000 is one second.
constexpr AVRational kSamples{1, kSampleRate};

void setMono(AVChannelLayout* layout)
{
    av_channel_layout_uninit(layout);
    av_channel_layout_default(layout, 1);
}

int openAacEncoderInto(AacEncoder& m, AVCodecParameters* stream, bool globalHeader)
{
    const AVCodec* alaw = avcodec_find_decoder(AV_CODEC_ID_PCM_ALAW);
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (alaw == nullptr || aac == nullptr) return AVERROR_ENCODER_NOT_FOUND;

    m.alawDecoder.reset(avcodec_alloc_context3(alaw));
    m.encoder.reset(avcodec_alloc_context3(aac));
    m.decoded.reset(av_frame_alloc());
    m.converted.reset(av_frame_alloc());
    m.packet.reset(av_packet_alloc());
    if (!m.alawDecoder || !m.encoder || !m.decoded || !m.converted || !m.packet) {
        return AVERROR(ENOMEM);
    }

    AVCodecContext* dec = m.alawDecoder.get();
    dec->sample_rate = kSampleRate;
    setMono(&dec->ch_layout);
    int ret = avcodec_open2(dec, alaw, nullptr);
    if (ret < 0) return ret;

    AVCodecContext* enc = m.encoder.get();
    enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    enc->sample_rate = kSampleRate;
    setMono(&enc->ch_layout);
    enc->bit_rate = kAacBitRate;
    enc->time_base = kSamples;
    enc->flags |= AV_CODEC_FLAG_BITEXACT;
    // Puts the codec configuration in extradata instead of the stream; the parameters copied after
    // opening carry it to the muxer.
    if (globalHeader) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ret = avcodec_open2(enc, aac, nullptr);
    if (ret < 0) return ret;
    ret = avcodec_parameters_from_context(stream, enc);
    if (ret < 0) return ret;

    SwrContext* swr = nullptr;
    ret = swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, kSampleRate, &dec->ch_layout,
                              dec->sample_fmt, kSampleRate, 0, nullptr);
    m.resampler.reset(swr);
    if (ret < 0) return ret;
    ret = swr_init(swr);
    if (ret < 0) return ret;

    // Starts with room for one frame and grows on write. The frame size is known only once the
    // encoder is open.
    m.fifo.reset(av_audio_fifo_alloc(enc->sample_fmt, 1, enc->frame_size));
    return m.fifo ? 0 : AVERROR(ENOMEM);
}

// EAGAIN means the encoder wants more input and EOF that it is flushed, so both end the loop as
// success. The one packet is reused on each pass: a sink that needs the data longer must take its
// own reference or move it out.
int drainEncoder(AacEncoder& m, const PacketSink& sink)
{
    for (;;) {
        int ret = avcodec_receive_packet(m.encoder.get(), m.packet.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return 0;
        if (ret < 0) return ret;
        ret = sink.take(sink.context, m.packet.get(), m.encoder->time_base);
        if (ret < 0) return ret;
    }
}

// Encodes queued samples: whole frames, or with `all` what is left as well.
int encodeQueued(AacEncoder& m, bool all, const PacketSink& sink)
{
    AVCodecContext* enc = m.encoder.get();
    for (;;) {
        const int queued = av_audio_fifo_size(m.fifo.get());
        // With 2500 samples queued and a frame size of 1024, two frames go out and 452 samples
        // wait; with `all` they go as a last, short frame.
        if (queued == 0 || (!all && queued < enc->frame_size)) return 0;
        FrameOwner frame(av_frame_alloc());
        if (!frame) return AVERROR(ENOMEM);
        frame->nb_samples = std::min(queued, enc->frame_size);
        frame->format = enc->sample_fmt;
        frame->sample_rate = enc->sample_rate;
        int ret = av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
        if (ret < 0) return ret;
        ret = av_frame_get_buffer(frame.get(), 0);
        if (ret < 0) return ret;
        if (av_audio_fifo_read(m.fifo.get(), reinterpret_cast<void**>(frame->data),
                               frame->nb_samples) != frame->nb_samples) {
            return AVERROR_BUG;
        }
        frame->pts = m.encodedSamples;
        m.encodedSamples += frame->nb_samples;
        ret = avcodec_send_frame(enc, frame.get());
        if (ret < 0) return ret;
        ret = drainEncoder(m, sink);
        if (ret < 0) return ret;
    }
}

// Feeds silence in pieces, 20000 samples as 8000, 8000 and 4000, encoding after each so that a
// long gap never sits in the FIFO whole. The FIFO copies, so one silent frame serves every pass.
// Zero or negative counts queue nothing.
int queueSilence(AacEncoder& m, std::int64_t samples, const PacketSink& sink)
{
    AVCodecContext* enc = m.encoder.get();
    FrameOwner silence(av_frame_alloc());
    if (!silence) return AVERROR(ENOMEM);
    silence->nb_samples = kSilenceChunk;
    silence->format = enc->sample_fmt;
    int ret = av_channel_layout_copy(&silence->ch_layout, &enc->ch_layout);
    if (ret < 0) return ret;
    ret = av_frame_get_buffer(silence.get(), 0);
    if (ret < 0) return ret;
    av_samples_set_silence(silence->data, 0, kSilenceChunk, 1, enc->sample_fmt);
    while (samples > 0) {
        const int n = static_cast<int>(std::min<std::int64_t>(samples, kSilenceChunk));
        if (av_audio_fifo_write(m.fifo.get(), reinterpret_cast<void**>(silence->data), n) != n) {
            return AVERROR(ENOMEM);
        }
        samples -= n;
        ret = encodeQueued(m, false, sink);
        if (ret < 0) return ret;
    }
    return 0;
}

int queueAlaw(AacEncoder& m, ByteView samples, const PacketSink& sink)
{
    AVPacket* p = m.packet.get();
    int ret = av_new_packet(p, samples.length);
    if (ret < 0) return ret;
    std::memcpy(p->data, samples.data, static_cast<std::size_t>(samples.length));
    ret = avcodec_send_packet(m.alawDecoder.get(), p);
    // The same packet receives the encoder's output later, so the input must be released first.
    av_packet_unref(p);
    if (ret < 0) return ret;
    for (;;) {
        ret = avcodec_receive_frame(m.alawDecoder.get(), m.decoded.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
        if (ret < 0) return ret;
        AVFrame* out = m.converted.get();
        // With no buffers attached, swr_convert_frame allocates them from the format, rate and
        // layout set here and fills in the sample count.
        av_frame_unref(out);
        out->format = m.encoder->sample_fmt;
        out->sample_rate = kSampleRate;
        ret = av_channel_layout_copy(&out->ch_layout, &m.encoder->ch_layout);
        if (ret < 0) return ret;
        ret = swr_convert_frame(m.resampler.get(), out, m.decoded.get());
        av_frame_unref(m.decoded.get());
        if (ret < 0) return ret;
        if (av_audio_fifo_write(m.fifo.get(), reinterpret_cast<void**>(out->data),
                                out->nb_samples) != out->nb_samples) {
            return AVERROR(ENOMEM);
        }
    }
    return encodeQueued(m, false, sink);
}

}  // namespace

int openAacEncoder(AacEncoder& a, AVCodecParameters* stream, bool globalHeader)
{
    return openAacEncoderInto(a, stream, globalHeader);
}

// Makes the next sample queued land on `sample`. Those still waiting are numbered to end just
// before it: with 300 queued, position 8000 sets the count to 7700.
void setAacPosition(AacEncoder& a, std::int64_t sample)
{
    a.encodedSamples = sample - av_audio_fifo_size(a.fifo.get());
}

int queueAacSilence(AacEncoder& a, std::int64_t samples, const PacketSink& sink)
{
    return queueSilence(a, samples, sink);
}

int queueAacAlaw(AacEncoder& a, ByteView samples, const PacketSink& sink)
{
    return queueAlaw(a, samples, sink);
}

// Pads a partly filled frame with silence so that nothing stays queued: 300 waiting samples get
// 724 more at a frame size of 1024. An exact multiple needs none.
int completeAacFrame(AacEncoder& a, const PacketSink& sink)
{
    const int rest = av_audio_fifo_size(a.fifo.get()) % a.encoder->frame_size;
    return rest == 0 ? 0 : queueSilence(a, a.encoder->frame_size - rest, sink);
}

int finishAacEncoder(AacEncoder& a, const PacketSink& sink)
{
    int ret = encodeQueued(a, true, sink);
    if (ret < 0) return ret;
    // A null frame starts the flush, and the drain then collects the packets the encoder was still
    // holding back.
    ret = avcodec_send_frame(a.encoder.get(), nullptr);
    if (ret < 0) return ret;
    return drainEncoder(a, sink);
}
