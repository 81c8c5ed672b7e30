#include "mux/held_io.h"

#include "mux/muxer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

// What FFmpeg hands to its write callback: const from libavformat 61 on.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WriteBuffer = const std::uint8_t*;
#else
using WriteBuffer = std::uint8_t*;
#endif

// The buffer FFmpeg fills before each writeAt. Writing a 185 MB Matroska
// or MP4 file, 32 KiB took 0.3 to 0.7 s in 5,700 (MKV) or 11,300 (MP4)
// calls; 256 KiB 0.15 to 0.35 s in 700 or 1,400; 1 MiB no faster.
constexpr int kBufferSize = 256 * 1024;

}  // namespace

// One context's own position in the file: the writer and the reader never
// share one, since the faststart reads ahead of where it writes.
struct HeldStream {
    HeldOutput* output = nullptr;
    std::int64_t position = 0;
};

struct HeldOutput {
    const HeldFile* file = nullptr;
    // The file starts empty and only we write it: its size is the furthest
    // byte written.
    std::int64_t size = 0;
    HeldStream writer;
    AVIOContext* pb = nullptr;
    // The faststart's read-back: one at a time, freed here if FFmpeg never
    // closes it.
    HeldStream reader;
    AVIOContext* readPb = nullptr;
};

namespace {

void freeContext(AVIOContext*& pb)
{
    if (pb == nullptr) return;
    av_freep(&pb->buffer);  // FFmpeg may have replaced the one we gave it
    avio_context_free(&pb);
}

int writeHeld(void* opaque, WriteBuffer data, int size)
{
    auto* stream = static_cast<HeldStream*>(opaque);
    HeldOutput* output = stream->output;
    if (size <= 0) return 0;
    const int err = output->file->writeAt(output->file->file, data, static_cast<std::size_t>(size),
                                          stream->position);
    // The errno itself, so that FFmpeg's text is the system's
    // ("No space left on device").
    if (err != 0) return AVERROR(err > 0 ? err : EIO);
    stream->position += size;
    output->size = std::max(output->size, stream->position);
    return size;
}

int readHeld(void* opaque, std::uint8_t* data, int size)
{
    auto* stream = static_cast<HeldStream*>(opaque);
    const HeldFile* file = stream->output->file;
    if (size <= 0) return 0;
    const std::int64_t n =
        file->readAt(file->file, data, static_cast<std::size_t>(size), stream->position);
    if (n < 0) return AVERROR(n >= -INT_MAX ? static_cast<int>(-n) : EIO);
    if (n == 0) return AVERROR_EOF;
    const int count = static_cast<int>(std::min<std::int64_t>(n, size));
    stream->position += count;
    return count;
}

std::int64_t seekHeld(void* opaque, std::int64_t offset, int whence)
{
    auto* stream = static_cast<HeldStream*>(opaque);
    const std::int64_t size = stream->output->size;
    std::int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return size;
        case SEEK_SET:
            break;
        case SEEK_CUR:
            base = stream->position;
            break;
        case SEEK_END:
            base = size;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (offset > INT64_MAX - base || base + offset < 0) return AVERROR(EINVAL);
    stream->position = base + offset;
    return stream->position;
}

// A context over `stream`: writing, or reading from the start.
AVIOContext* contextOver(HeldStream& stream, bool write)
{
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (buffer == nullptr) return nullptr;
    AVIOContext* pb =
        avio_alloc_context(buffer, kBufferSize, write ? 1 : 0, &stream, write ? nullptr : readHeld,
                           write ? writeHeld : nullptr, seekHeld);
    if (pb == nullptr) {
        av_free(buffer);
        return nullptr;
    }
    pb->seekable = AVIO_SEEKABLE_NORMAL;
    // As FFmpeg's own file output does: a muxer's flush point (the end of
    // a Matroska cluster) writes only once a buffer's worth has gathered,
    // so the file is written in the same pieces and a full device is met
    // at the same moment as by a file FFmpeg opens.
    if (write) pb->min_packet_size = kBufferSize;
    return pb;
}

// FFmpeg's muxers open nothing but their own output again, for reading
// (the faststart); anything else would bypass the held file.
int openHeld(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary**)
{
    auto* output = static_cast<HeldOutput*>(s->opaque);
    if (url == nullptr || s->url == nullptr || std::strcmp(url, s->url) != 0) return AVERROR(EPERM);
    if ((flags & AVIO_FLAG_WRITE) != 0) return AVERROR(EPERM);
    if (output->readPb != nullptr) return AVERROR(EBUSY);
    output->reader = HeldStream{output, 0};
    output->readPb = contextOver(output->reader, false);
    if (output->readPb == nullptr) return AVERROR(ENOMEM);
    *pb = output->readPb;
    return 0;
}

// A read error ends the faststart's copy short: it must fail the trailer.
int closeHeld(AVFormatContext* s, AVIOContext* pb)
{
    auto* output = static_cast<HeldOutput*>(s->opaque);
    if (pb == nullptr || pb != output->readPb) return AVERROR(EINVAL);
    const int error = pb->error;
    freeContext(output->readPb);
    return error < 0 ? error : 0;
}

}  // namespace

void HeldOutputFree::operator()(HeldOutput* output) const
{
    freeContext(output->readPb);
    freeContext(output->pb);
    delete output;
}

int openHeldOutput(HeldOutputOwner& owner, AVFormatContext* context, const HeldFile& file)
{
    owner.reset(new (std::nothrow) HeldOutput);
    if (!owner) return AVERROR(ENOMEM);
    HeldOutput* output = owner.get();
    output->file = &file;
    output->writer = HeldStream{output, 0};
    output->pb = contextOver(output->writer, true);
    if (output->pb == nullptr) return AVERROR(ENOMEM);
    context->pb = output->pb;
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    context->opaque = output;
    context->io_open = openHeld;
    context->io_close2 = closeHeld;
    // Nobody reads the held file while we write it: the buffer goes out
    // when full, not after every packet as FFmpeg would by default.
    context->flush_packets = 0;
    return 0;
}

int closeHeldOutput(HeldOutputOwner& owner, AVFormatContext* context)
{
    if (!owner || owner->pb == nullptr) return 0;
    avio_flush(owner->pb);
    const int error = owner->pb->error;
    context->pb = nullptr;
    freeContext(owner->pb);
    return error < 0 ? error : 0;
}
