#include "mux/muxer.h"

#include "mux/avc_record.h"
#include "mux/video_packets.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kSampleRate = 8000;
constexpr std::uint8_t kAlawSilence = 0xD5;
constexpr int kSilenceChunk = kSampleRate;  // samples written at a time
constexpr AVRational kMilliseconds{1, 1000};
constexpr AVRational kSamples{1, kSampleRate};

const char* formatName(Container c)
{
    switch (c) {
        case Container::Mkv:
            return "matroska";
        case Container::Mp4:
            return "mp4";
        case Container::Mov:
            return "mov";
    }
    return "matroska";
}

// Write errors of the file itself are kept in its context, not always
// returned by the muxer.
int fileError(const Muxer& m, int ret)
{
    if (ret < 0) return ret;
    return m.out->pb != nullptr && m.out->pb->error < 0 ? m.out->pb->error : 0;
}

int writePacketOf(Muxer& m, AVPacket* p, AVStream* stream, AVRational from)
{
    p->stream_index = stream->index;
    av_packet_rescale_ts(p, from, stream->time_base);
    const int ret = fileError(m, av_interleaved_write_frame(m.out.get(), p));  // takes its data
    if (ret == 0) ++m.packets;
    return ret;
}

int writePacket(Muxer& m, AVStream* stream, AVRational from)
{
    return writePacketOf(m, m.packet.get(), stream, from);
}

// Where the AAC encoder's packets go: the audio stream.
int takeAacPacket(void* context, AVPacket* packet, AVRational timeBase)
{
    auto* m = static_cast<Muxer*>(context);
    return writePacketOf(*m, packet, std::get<AacAudio>(m->audio).stream, timeBase);
}

int setExtradata(Muxer& m, AVCodecParameters* par, const VideoSetup& video)
{
    if (video.codec == VideoCodec::H264) {
        const std::vector<std::uint8_t> record = avcRecordOf(video.parameterSets);
        if (!record.empty()) {
            auto* data = static_cast<std::uint8_t*>(
                av_mallocz(record.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (data == nullptr) return AVERROR(ENOMEM);
            std::memcpy(data, record.data(), record.size());
            par->extradata = data;
            par->extradata_size = static_cast<int>(record.size());
            m.lengthPrefixed = true;
            return 0;
        }
    }
    return setAnnexBExtradata(par, video.parameterSets);
}

// The tick of the file's clock that a sample position becomes, rounded as
// the muxer rounds it.
std::int64_t tickOf(const AlawAudio& a, std::int64_t sample)
{
    return av_rescale_q(sample, kSamples, a.stream->time_base);
}

// One packet: the held samples, then `count` more (silence where `samples`
// is null). The held samples end where these start, at `a.next - count`.
int writeAlawPacket(Muxer& m, AlawAudio& a, const std::uint8_t* samples, std::int64_t count)
{
    const std::size_t held = a.held.size();
    const auto n = static_cast<std::size_t>(count);
    AVPacket* p = m.packet.get();
    const int ret = av_new_packet(p, static_cast<int>(held + n));
    if (ret < 0) return ret;
    if (held > 0) std::memcpy(p->data, a.held.data(), held);
    if (samples != nullptr) {
        std::memcpy(p->data + held, samples, n);
    } else {
        std::memset(p->data + held, kAlawSilence, n);
    }
    p->pts = p->dts = a.next - count - static_cast<std::int64_t>(held);
    p->duration = static_cast<std::int64_t>(held + n);
    a.held.clear();
    return writePacket(m, a.stream, kSamples);
}

int writeHeldAlaw(Muxer& m, AlawAudio& a)
{
    if (a.held.empty()) return 0;
    return writeAlawPacket(m, a, nullptr, 0);
}

// `count` samples at `at` (silence where `samples` is null). Matroska keeps
// milliseconds: a packet that starts and ends on the same one (a record of
// a few samples, or the silence its odd end leaves before the next record)
// would share its time with the packet after it, which players and
// remuxers read as time that stands still. Such a packet is held and joins
// the samples that follow it directly, until the packet they make ends on
// a later tick; packets are cut nowhere else, and every sample keeps its
// position. (Audio that does not follow on only comes after a jump of the
// clock, far beyond a tick: the held samples are a packet of their own.)
int putAlaw(Muxer& m, AlawAudio& a, std::int64_t at, const std::uint8_t* samples,
            std::int64_t count)
{
    if (!a.held.empty() && at != a.next) {
        const int ret = writeHeldAlaw(m, a);
        if (ret < 0) return ret;
    }
    const std::int64_t start = at - static_cast<std::int64_t>(a.held.size());
    a.next = at + count;
    if (tickOf(a, a.next) == tickOf(a, start)) {
        if (samples != nullptr) {
            a.held.insert(a.held.end(), samples, samples + count);
        } else {
            a.held.insert(a.held.end(), static_cast<std::size_t>(count), kAlawSilence);
        }
        return 0;
    }
    return writeAlawPacket(m, a, samples, count);
}

// A-law on a sample clock: silence as A-law bytes, a second at a time.
int writeAlawSilence(Muxer& m, AlawAudio& a, std::int64_t at, std::int64_t samples)
{
    while (samples > 0) {
        const std::int64_t n = std::min<std::int64_t>(samples, kSilenceChunk);
        const int ret = putAlaw(m, a, at, nullptr, n);
        if (ret < 0) return ret;
        at += n;
        samples -= n;
    }
    return 0;
}

int writeAlaw(Muxer& m, AlawAudio& a, ByteView samples, const AudioPlacement& placement)
{
    m.step = MuxStep::WritingAudio;
    const int ret = writeAlawSilence(m, a, placement.start - placement.silence, placement.silence);
    if (ret < 0) return ret;
    const std::int32_t keep = std::min(placement.keep, samples.length);
    if (keep <= 0) return 0;
    return putAlaw(m, a, placement.start, samples.data, keep);
}

int writeAac(Muxer& m, AacAudio& a, ByteView samples, const AudioPlacement& placement)
{
    m.step = MuxStep::EncodingAudio;
    const PacketSink sink{takeAacPacket, &m};
    int ret = 0;
    if (placement.jump) {
        ret = completeAacFrame(a.encoder, sink);
        if (ret < 0) return ret;
        setAacPosition(a.encoder, placement.start);
    } else if (!a.started) {
        // The audio starts where its first record was recorded.
        setAacPosition(a.encoder, placement.start - placement.silence);
    }
    a.started = true;
    ret = queueAacSilence(a.encoder, placement.silence, sink);
    if (ret < 0) return ret;
    a.next = placement.start;
    const std::int32_t keep = std::min(placement.keep, samples.length);
    if (keep <= 0) return 0;
    a.next += keep;
    return queueAacAlaw(a.encoder, ByteView{samples.data, keep}, sink);
}

}  // namespace

namespace {

// Dates the containers can be given: from 1970 to the end of 9999, which
// the texts below write in their fixed widths.
constexpr std::int64_t kLastDateMs = 253402300800000 - 1;

bool writableDate(std::int64_t ms)
{
    return ms >= 0 && ms <= kLastDateMs;
}

struct CivilTime {
    int year = 1970;
    unsigned month = 1, day = 1;
    long long hour = 0, minute = 0, second = 0, ms = 0;
};

CivilTime civilOf(std::int64_t ms)
{
    using namespace std::chrono;
    const sys_time<milliseconds> t{milliseconds{ms}};
    const sys_days day = floor<days>(t);
    const year_month_day ymd{day};
    const long long into = (t - day).count();
    CivilTime c;
    c.year = static_cast<int>(ymd.year());
    c.month = static_cast<unsigned>(ymd.month());
    c.day = static_cast<unsigned>(ymd.day());
    c.hour = into / 3600000;
    c.minute = into / 60000 % 60;
    c.second = into / 1000 % 60;
    c.ms = into % 1000;
    return c;
}

// ISO 8601 in UTC to the microsecond, as FFmpeg writes its creation_time:
// "2024-05-01T12:34:56.789000Z".
std::string creationTimeText(std::int64_t ms)
{
    const CivilTime c = civilOf(ms);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%03lld000Z", c.year,
                  c.month, c.day, c.hour, c.minute, c.second, c.ms);
    return text;
}

// Matroska's form of a date in a tag: "2024-05-01 12:34:56.789", in UTC.
std::string tagDateText(std::int64_t ms)
{
    const CivilTime c = civilOf(ms);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld:%02lld.%03lld", c.year, c.month,
                  c.day, c.hour, c.minute, c.second, c.ms);
    return text;
}

// Where a date lies in a finished file, and in which form.
enum class DateForm : std::uint8_t {
    MatroskaDateUtc,  // 8 bytes: nanoseconds since 2001, big-endian
    MatroskaTag,      // the text of tagDateText
    Seconds32,        // MP4's seconds since 1904, 32 or 64 bits, big-endian
    Seconds64,
};

struct DateField {
    std::int64_t offset = 0;
    DateForm form = DateForm::MatroskaDateUtc;
};

std::vector<std::uint8_t> bigEndian(std::uint64_t value, int bytes)
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>(bytes));
    for (int i = bytes - 1; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
    return out;
}

// The bytes `form` gives the date `ms`, as FFmpeg's muxers write them.
std::vector<std::uint8_t> dateBytes(DateForm form, std::int64_t ms)
{
    // Matroska counts from 2001-01-01, MP4 from 1904-01-01.
    constexpr std::int64_t kMatroskaEpochUs = 978307200000000;
    constexpr std::int64_t kMp4EpochSeconds = 2082844800;
    switch (form) {
        case DateForm::MatroskaDateUtc:
            return bigEndian(static_cast<std::uint64_t>((ms * 1000 - kMatroskaEpochUs) * 1000), 8);
        case DateForm::MatroskaTag: {
            const std::string text = tagDateText(ms);
            return std::vector<std::uint8_t>(text.begin(), text.end());
        }
        case DateForm::Seconds32:
            return bigEndian(static_cast<std::uint64_t>(ms / 1000 + kMp4EpochSeconds), 4);
        case DateForm::Seconds64:
            return bigEndian(static_cast<std::uint64_t>(ms / 1000 + kMp4EpochSeconds), 8);
    }
    return {};
}

// Reads `size` bytes at `offset`, all of them or false.
bool readExactly(const HeldFile& f, std::uint8_t* data, std::size_t size, std::int64_t offset)
{
    while (size > 0) {
        const std::int64_t got = f.readAt(f.file, data, size, offset);
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

// Up to `size` bytes at `offset` (fewer at the end of the file): the count.
std::size_t readUpTo(const HeldFile& f, std::uint8_t* data, std::size_t size, std::int64_t offset)
{
    std::size_t done = 0;
    while (done < size) {
        const std::int64_t got =
            f.readAt(f.file, data + done, size - done, offset + static_cast<std::int64_t>(done));
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// No walk below looks at more elements or boxes than a header holds.
constexpr int kMostChildren = 4096;
constexpr std::int64_t kUnknownEnd = INT64_MAX;

// A Matroska element's header: its ID (with its length marker, as the
// IDs are written) and where its data lies; `end` is kUnknownEnd where its
// size is unknown.
struct Element {
    std::uint32_t id = 0;
    std::int64_t data = 0, end = 0;
};

// The length of a variable-length integer from its first byte, 1 to
// `most`; 0 where it is longer.
int vintLength(std::uint8_t first, int most)
{
    for (int length = 1; length <= most; ++length) {
        if ((first & (0x80u >> (length - 1))) != 0) return length;
    }
    return 0;
}

bool readElement(const HeldFile& f, std::int64_t at, Element& e)
{
    std::uint8_t b[12];
    const std::size_t got = readUpTo(f, b, sizeof b, at);
    if (got == 0) return false;
    const auto idLength = static_cast<std::size_t>(vintLength(b[0], 4));
    if (idLength == 0 || idLength >= got) return false;
    e.id = 0;
    for (std::size_t i = 0; i < idLength; ++i) e.id = e.id << 8 | b[i];
    const auto sizeLength = static_cast<std::size_t>(vintLength(b[idLength], 8));
    if (sizeLength == 0 || idLength + sizeLength > got) return false;
    std::uint64_t size = b[idLength] & (0xFFu >> sizeLength);
    bool allOnes = size == (0xFFu >> sizeLength);
    for (std::size_t i = 1; i < sizeLength; ++i) {
        size = size << 8 | b[idLength + i];
        allOnes = allOnes && b[idLength + i] == 0xFF;
    }
    e.data = at + static_cast<std::int64_t>(idLength + sizeLength);
    if (allOnes) {
        e.end = kUnknownEnd;
    } else if (size > static_cast<std::uint64_t>(kUnknownEnd - 1 - e.data)) {
        return false;
    } else {
        e.end = e.data + static_cast<std::int64_t>(size);
    }
    return true;
}

// Calls `each` for every child of the data [from, to), in order, until it
// returns false or a child cannot be read or its size is unknown.
template <typename Each>
void forEachChild(const HeldFile& f, std::int64_t from, std::int64_t to, Each each)
{
    Element e;
    for (int n = 0; n < kMostChildren && from < to && readElement(f, from, e); ++n) {
        if (e.end > to && e.end != kUnknownEnd) return;
        if (!each(e) || e.end == kUnknownEnd) return;
        from = e.end;
    }
}

constexpr std::uint32_t kEbml = 0x1A45DFA3, kSegment = 0x18538067, kInfo = 0x1549A966,
                        kDateUtc = 0x4461, kTags = 0x1254C367, kTag = 0x7373, kSimpleTag = 0x67C8,
                        kTagName = 0x45A3, kTagString = 0x4487, kCluster = 0x1F43B675;
constexpr const char* kDateRecorded = "DATE_RECORDED";

// The DateUTC of a Matroska file's Info, and its DATE_RECORDED tags: in its
// header, before the first Cluster.
std::vector<DateField> matroskaDateFields(const HeldFile& f)
{
    std::vector<DateField> fields;
    Element ebml, segment;
    if (!readElement(f, 0, ebml) || ebml.id != kEbml || ebml.end == kUnknownEnd ||
        !readElement(f, ebml.end, segment) || segment.id != kSegment) {
        return fields;
    }
    const std::size_t tagLength = std::strlen(tagDateText(0).c_str());
    forEachChild(f, segment.data, segment.end, [&](const Element& top) {
        if (top.id == kCluster) return false;
        if (top.id == kInfo) {
            forEachChild(f, top.data, top.end, [&](const Element& e) {
                if (e.id == kDateUtc && e.end - e.data == 8)
                    fields.push_back({e.data, DateForm::MatroskaDateUtc});
                return true;
            });
        }
        if (top.id != kTags) return true;
        forEachChild(f, top.data, top.end, [&](const Element& tag) {
            if (tag.id != kTag) return true;
            forEachChild(f, tag.data, tag.end, [&](const Element& simple) {
                if (simple.id != kSimpleTag) return true;
                bool named = false;
                std::int64_t text = -1;
                forEachChild(f, simple.data, simple.end, [&](const Element& e) {
                    const std::size_t length = std::strlen(kDateRecorded);
                    char name[16] = {};
                    if (e.id == kTagName && e.end - e.data == static_cast<std::int64_t>(length) &&
                        readExactly(f, reinterpret_cast<std::uint8_t*>(name), length, e.data)) {
                        named = std::strcmp(name, kDateRecorded) == 0;
                    }
                    if (e.id == kTagString &&
                        e.end - e.data == static_cast<std::int64_t>(tagLength)) {
                        text = e.data;
                    }
                    return true;
                });
                if (named && text >= 0) fields.push_back({text, DateForm::MatroskaTag});
                return true;
            });
            return true;
        });
        return true;
    });
    return fields;
}

// An MP4 box's header: its type and where its data lies.
struct Box {
    std::uint32_t type = 0;
    std::int64_t data = 0, end = 0;
};

constexpr std::uint32_t fourcc(const char (&t)[5])
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(t[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(t[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(t[2])) << 8 |
           static_cast<unsigned char>(t[3]);
}

bool readBox(const HeldFile& f, std::int64_t at, std::int64_t to, Box& box)
{
    std::uint8_t b[16];
    if (to - at < 8 || !readExactly(f, b, 8, at)) return false;
    const auto be32 = [](const std::uint8_t* p) {
        return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
               static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
    };
    std::uint64_t size = be32(b);
    box.type = be32(b + 4);
    std::int64_t header = 8;
    if (size == 1) {
        if (to - at < 16 || !readExactly(f, b + 8, 8, at + 8)) return false;
        size = 0;
        for (int i = 8; i < 16; ++i) size = size << 8 | b[i];
        header = 16;
    }
    box.data = at + header;
    if (size == 0) {  // to the end of the file (or of its parent)
        box.end = to;
        return true;
    }
    if (size < static_cast<std::uint64_t>(header) || size > static_cast<std::uint64_t>(to - at)) {
        return false;
    }
    box.end = at + static_cast<std::int64_t>(size);
    return true;
}

template <typename Each>
void forEachBox(const HeldFile& f, std::int64_t from, std::int64_t to, Each each)
{
    Box box;
    for (int n = 0; n < kMostChildren && readBox(f, from, to, box); ++n) {
        if (!each(box)) return;
        from = box.end;
    }
}

// The creation and modification times of a full box that starts its data
// with them (mvhd, tkhd, mdhd): 32 bits each in version 0, 64 in version 1.
void addBoxTimes(const HeldFile& f, const Box& box, std::vector<DateField>& fields)
{
    std::uint8_t version = 0;
    if (!readExactly(f, &version, 1, box.data)) return;
    const int width = version == 1 ? 8 : 4;
    if (box.end - box.data < 4 + 2 * width) return;
    const DateForm form = version == 1 ? DateForm::Seconds64 : DateForm::Seconds32;
    fields.push_back({box.data + 4, form});
    fields.push_back({box.data + 4 + width, form});
}

// The times of an MP4 or QuickTime file's movie, tracks and media.
std::vector<DateField> mp4DateFields(const HeldFile& f)
{
    std::vector<DateField> fields;
    forEachBox(f, 0, kUnknownEnd, [&](const Box& top) {
        if (top.type != fourcc("moov")) return true;
        forEachBox(f, top.data, top.end, [&](const Box& box) {
            if (box.type == fourcc("mvhd")) addBoxTimes(f, box, fields);
            if (box.type != fourcc("trak")) return true;
            forEachBox(f, box.data, box.end, [&](const Box& inTrak) {
                if (inTrak.type == fourcc("tkhd")) addBoxTimes(f, inTrak, fields);
                if (inTrak.type != fourcc("mdia")) return true;
                forEachBox(f, inTrak.data, inTrak.end, [&](const Box& inMedia) {
                    if (inMedia.type == fourcc("mdhd")) addBoxTimes(f, inMedia, fields);
                    return true;
                });
                return true;
            });
            return true;
        });
        return false;
    });
    return fields;
}

// A file FFmpeg wrote by its url, opened again to write the date over:
// one context to find the fields, one to write them.
struct UrlFile {
    AVIOContext* reader = nullptr;
    AVIOContext* writer = nullptr;
};

std::int64_t urlReadAt(void* file, std::uint8_t* data, std::size_t size, std::int64_t offset)
{
    AVIOContext* pb = static_cast<UrlFile*>(file)->reader;
    if (avio_seek(pb, offset, SEEK_SET) < 0) return -EIO;
    const int got = avio_read(pb, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
    if (got == AVERROR_EOF) return 0;
    return got < 0 ? -EIO : got;
}

int urlWriteAt(void* file, const std::uint8_t* data, std::size_t size, std::int64_t offset)
{
    AVIOContext* pb = static_cast<UrlFile*>(file)->writer;
    if (avio_seek(pb, offset, SEEK_SET) < 0) return EIO;
    avio_write(pb, data, static_cast<int>(size));
    avio_flush(pb);
    return pb->error < 0 ? EIO : 0;
}

// Writes the date `to` over every date field of the finished file, each of
// which must hold `from`: 0 or an FFmpeg error code.
int writeDateOver(const HeldFile& f, Container container, std::int64_t from, std::int64_t to)
{
    const std::vector<DateField> fields =
        container == Container::Mkv ? matroskaDateFields(f) : mp4DateFields(f);
    // A date that is not where the muxer wrote it would be the muxer
    // writing other than this reads: nothing is written then.
    if (fields.empty()) return AVERROR_BUG;
    for (const DateField& field : fields) {
        const std::vector<std::uint8_t> was = dateBytes(field.form, from);
        std::vector<std::uint8_t> found(was.size());
        if (!readExactly(f, found.data(), found.size(), field.offset) || found != was) {
            return AVERROR_BUG;
        }
    }
    for (const DateField& field : fields) {
        const std::vector<std::uint8_t> bytes = dateBytes(field.form, to);
        const int err = f.writeAt(f.file, bytes.data(), bytes.size(), field.offset);
        if (err != 0) return AVERROR(err > 0 ? err : EIO);
    }
    return 0;
}

int writeFinalDate(Muxer& m)
{
    if (!m.dated || m.dateMs == m.headerDateMs) return 0;
    if (m.heldFile != nullptr)
        return writeDateOver(*m.heldFile, m.container, m.headerDateMs, m.dateMs);
    UrlFile url;
    AVDictionary* keep = nullptr;
    av_dict_set(&keep, "truncate", "0", 0);
    int ret = avio_open(&url.reader, m.url.c_str(), AVIO_FLAG_READ);
    if (ret >= 0) ret = avio_open2(&url.writer, m.url.c_str(), AVIO_FLAG_WRITE, nullptr, &keep);
    av_dict_free(&keep);
    if (ret >= 0) {
        const HeldFile file{&url, urlWriteAt, urlReadAt};
        ret = writeDateOver(file, m.container, m.headerDateMs, m.dateMs);
    }
    avio_closep(&url.reader);
    const int closed = url.writer != nullptr ? avio_closep(&url.writer) : 0;
    return ret < 0 ? ret : closed;
}

}  // namespace

namespace {

// The video stream: the codec, the picture size and the parameter sets the
// container's header carries.
int addVideoStream(Muxer& m, const MuxSetup& setup)
{
    m.video = avformat_new_stream(m.out.get(), nullptr);
    if (m.video == nullptr) return AVERROR(ENOMEM);
    m.video->time_base = kMilliseconds;
    AVCodecParameters* par = m.video->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id =
        setup.videoSetup.codec == VideoCodec::H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    par->width = setup.videoSetup.width;
    par->height = setup.videoSetup.height;
    const int ret = setExtradata(m, par, setup.videoSetup);
    if (ret < 0) return ret;
    // Apple's players take H.265 in MP4 and QuickTime files only under this
    // name of the sample entry.
    if (setup.videoSetup.codec == VideoCodec::H265 && setup.container != Container::Mkv) {
        par->codec_tag = MKTAG('h', 'v', 'c', '1');
    }
    return 0;
}

// The audio stream: the A-law as recorded, or AAC from the encoder.
int addAudioStream(Muxer& m, const MuxSetup& setup)
{
    AVStream* stream = avformat_new_stream(m.out.get(), nullptr);
    if (stream == nullptr) return AVERROR(ENOMEM);
    stream->time_base = kSamples;
    if (setup.audio == AudioMode::Aac) {
        AacAudio& aac = m.audio.emplace<AacAudio>();
        aac.stream = stream;
        return openAacEncoder(aac.encoder, stream->codecpar,
                              (m.out->oformat->flags & AVFMT_GLOBALHEADER) != 0);
    }
    m.audio.emplace<AlawAudio>().stream = stream;
    AVCodecParameters* par = stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_PCM_ALAW;
    par->sample_rate = kSampleRate;
    av_channel_layout_default(&par->ch_layout, 1);
    par->bits_per_coded_sample = 8;
    par->block_align = 1;
    par->bit_rate = kSampleRate * 8;
    return 0;
}

// Opens the file and writes the container's header, with the options each
// container is written with.
int writeHeader(Muxer& m, const MuxSetup& setup)
{
    AVFormatContext* context = m.out.get();
    int ret = setup.held != nullptr ? openHeldOutput(m.held, context, *setup.held)
                                    : avio_open(&context->pb, setup.url, AVIO_FLAG_WRITE);
    if (ret < 0) return ret;
    m.step = MuxStep::WritingHeader;
    AVDictionary* options = nullptr;
    // Matroska's optional CRC-32 elements would cost a fifth of the run and
    // guard nothing the file system does not. Where the output cannot seek
    // (a pipe: "pipe:1"), FFmpeg's Matroska muxer leaves out what it would
    // go back to fill in (the index, the duration) by itself.
    if (setup.container == Container::Mkv) av_dict_set(&options, "write_crc32", "0", 0);
    if (setup.container != Container::Mkv) {
        // MP4 and QuickTime files carry their index at the front, so that
        // they play while they download. An output that cannot seek gets
        // fragments instead, nothing written ever changed after: the index
        // (with the edit lists that keep each stream's start) once the first
        // fragment is known, then a fragment from each key picture, ten
        // seconds at most, so that little is held in memory.
        if ((context->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0) {
            av_dict_set(&options, "movflags", "+faststart", 0);
        } else {
            av_dict_set(&options, "movflags",
                        "+frag_keyframe+empty_moov+delay_moov+default_base_moof", 0);
            av_dict_set(&options, "frag_duration", "10000000", 0);  // microseconds
        }
        // The video's own clock, milliseconds: exact, and a picture of the
        // longest pause 32-bit timestamps can hold still has a duration
        // that fits the file's 32-bit fields.
        av_dict_set(&options, "video_track_timescale", "1000", 0);
    }
    ret = avformat_write_header(context, &options);
    av_dict_free(&options);
    return fileError(m, ret);
}

}  // namespace

int openMuxer(Muxer& m, const MuxSetup& setup)
{
    m.step = MuxStep::OpeningFile;
    AVFormatContext* context = nullptr;
    int ret =
        avformat_alloc_output_context2(&context, nullptr, formatName(setup.container), setup.url);
    if (ret < 0) return ret;
    m.out.reset(context);
    // The same recordings give the same bytes, wherever and whenever they
    // are converted (no random segment or track identifiers, no date of
    // writing): the only date is the recordings' own.
    context->flags |= AVFMT_FLAG_BITEXACT;
    m.container = setup.container;
    m.heldFile = setup.held;
    m.url = setup.url;
    m.dated = setup.dated && writableDate(setup.dateMs);
    m.headerDateMs = m.dateMs = setup.dateMs;
    if (m.dated) {
        av_dict_set(&context->metadata, "creation_time", creationTimeText(m.dateMs).c_str(), 0);
        if (setup.container == Container::Mkv) {
            av_dict_set(&context->metadata, kDateRecorded, tagDateText(m.dateMs).c_str(), 0);
        }
    }
    m.packet.reset(av_packet_alloc());
    if (!m.packet) return AVERROR(ENOMEM);
    if (setup.video && (ret = addVideoStream(m, setup)) < 0) return ret;
    if (setup.audio != AudioMode::None && (ret = addAudioStream(m, setup)) < 0) return ret;
    return writeHeader(m, setup);
}

int writePicture(Muxer& m, const Picture& picture, std::int64_t ptsMs, std::int64_t durationMs,
                 bool key)
{
    m.step = MuxStep::WritingPicture;
    if (const std::optional<std::int64_t> longest = longestPictureStepOf(m.container);
        longest && durationMs > *longest) {
        return kPictureStepTooLong;
    }
    if (ptsMs <= m.lastVideoPts) ptsMs = m.lastVideoPts + 1;
    m.lastVideoPts = ptsMs;
    const int ret = fillPicturePacket(m.packet.get(), picture, m.lengthPrefixed);
    if (ret < 0) return ret;
    AVPacket* p = m.packet.get();
    p->pts = p->dts = ptsMs;
    p->duration = std::max<std::int64_t>(durationMs, 1);
    if (key) p->flags |= AV_PKT_FLAG_KEY;
    return writePacket(m, m.video, kMilliseconds);
}

int writeAudio(Muxer& m, ByteView samples, const AudioPlacement& placement)
{
    if (auto* alaw = std::get_if<AlawAudio>(&m.audio))
        return writeAlaw(m, *alaw, samples, placement);
    if (auto* aac = std::get_if<AacAudio>(&m.audio)) return writeAac(m, *aac, samples, placement);
    return 0;
}

bool failedInPackets(const Muxer& m)
{
    return m.step == MuxStep::WritingPicture || m.step == MuxStep::WritingAudio ||
           m.step == MuxStep::EncodingAudio;
}

std::string muxErrorText(const Muxer& m, int code, const std::string& where)
{
    const char* step = "cannot write the file";
    switch (m.step) {
        case MuxStep::OpeningFile:
            step = "cannot open the file";
            break;
        case MuxStep::WritingHeader:
            step = "cannot write the file's header";
            break;
        case MuxStep::WritingPicture:
            step = "cannot write a picture";
            break;
        case MuxStep::WritingAudio:
            step = "cannot write the audio";
            break;
        case MuxStep::EncodingAudio:
            step = "cannot encode the audio";
            break;
        case MuxStep::FinishingFile:
            step = "cannot finish the file";
            break;
    }
    return std::string(step) + where + ": " + ffmpegError(code);
}

std::optional<std::int64_t> longestPictureStepOf(Container container)
{
    if (container == Container::Mkv) return std::nullopt;  // every block has its time
    return INT32_MAX;
}

AudioLimits audioLimitsOf(Container container, AudioMode audio)
{
    AudioLimits limits;
    if (container == Container::Mkv) return limits;  // every block has its time
    if (audio == AudioMode::Copy) {
        limits.jumps = false;  // QuickTime times PCM by its sample count alone
        return limits;
    }
    // The jump is the duration of the AAC frame before it, a 32-bit delta
    // of the file's time-to-sample table, less that frame's own samples.
    limits.longestJump = INT32_MAX - 2048;
    return limits;
}

int finishMuxer(Muxer& m)
{
    int ret = 0;
    if (auto* alaw = std::get_if<AlawAudio>(&m.audio)) {
        m.step = MuxStep::WritingAudio;
        ret = writeHeldAlaw(m, *alaw);
        if (ret < 0) return ret;
    }
    m.step = MuxStep::FinishingFile;
    if (auto* aac = std::get_if<AacAudio>(&m.audio)) {
        ret = finishAacEncoder(aac->encoder, PacketSink{takeAacPacket, &m});
        if (ret < 0) return ret;
    }
    ret = fileError(m, av_write_trailer(m.out.get()));
    if (ret < 0) return ret;
    AVIOContext* pb = m.out->pb;
    avio_flush(pb);
    // A pipe has no size to ask for: what went into it is its size.
    m.size = avio_size(pb);
    if (m.size < 0) m.size = avio_tell(pb);
    ret = m.held ? closeHeldOutput(m.held, m.out.get()) : avio_closep(&m.out->pb);
    if (ret < 0) return ret;
    return writeFinalDate(m);
}

void setFinalDate(Muxer& m, std::int64_t dateMs)
{
    if (m.dated && writableDate(dateMs)) m.dateMs = dateMs;
}

namespace {

int sinkPicture(void* context, const Picture& picture, std::int64_t ptsMs, std::int64_t durationMs)
{
    return writePicture(*static_cast<Muxer*>(context), picture, ptsMs, durationMs, picture.key);
}

int sinkAudio(void* context, ByteView samples, const AudioPlacement& placement)
{
    return writeAudio(*static_cast<Muxer*>(context), samples, placement);
}

}  // namespace

TimedSink muxerSink(Muxer& m)
{
    return TimedSink{sinkPicture, sinkAudio, &m, m.video != nullptr, hasAudio(m)};
}
