/*
 * Builds the avcC record from the first sequence and the first picture parameter set, copying both
 * unchanged behind 16-bit lengths. For some profiles it also decodes the start of the sequence
 * set, bit by bit, to append chroma format and bit depths. A set that is absent, too short or too
 * long, or that cannot be decoded, gives an empty record, never a partial one.
 */
#include "mux/avc_record.h"

namespace {

// Bits of a NAL unit's payload, its emulation prevention bytes taken out.
struct RbspBits {
    std::vector<std::uint8_t> bytes;
    std::size_t bit = 0;
    bool overrun = false;

    explicit RbspBits(ByteView nal)
    {
        int zeros = 0;
        for (std::int32_t i = 1; i < nal.length; ++i) {  // behind the NAL header
            const std::uint8_t b = nal.data[i];
            // A 3 behind two zero bytes is dropped and the count restarts: 00 00 03 01 becomes 00
            // 00 01.
            if (zeros >= 2 && b == 3) {
                zeros = 0;
                continue;
            }
            zeros = b == 0 ? zeros + 1 : 0;
            bytes.push_back(b);
        }
    }
    unsigned read(int count)
    {
        unsigned v = 0;
        for (int i = 0; i < count; ++i, ++bit) {
            if (bit / 8 >= bytes.size()) {
                // The flag stays set, so a caller can make several reads and check once at the
                // end.
                overrun = true;
                return 0;
            }
            v = (v << 1) | ((static_cast<unsigned>(bytes[bit / 8]) >> (7 - bit % 8)) & 1u);
        }
        return v;
    }
    // An unsigned exp-Golomb code.
    unsigned readUe()
    {
        // Leading zeros give the number of bits behind the first 1: 00101 has two, so 3 + 1 = 4.
        // Past the end read() returns 0, so only the overrun check ends this loop there; the limit
        // of 31 keeps the shift within 32 bits.
        int zeros = 0;
        while (read(1) == 0) {
            if (overrun || ++zeros > 31) {
                overrun = true;
                return 0;
            }
        }
        return ((1u << zeros) - 1) + read(zeros);
    }
};

// The H.264 profiles whose sequence parameter set carries the chroma format
// and bit depths, which avcC repeats for profiles 100, 110, 122 and 144.
bool hasChromaFormat(unsigned profile)
{
    for (unsigned p : {100u, 110u, 122u, 244u, 44u, 83u, 86u, 118u, 128u, 138u, 139u, 134u, 135u}) {
        if (profile == p) return true;
    }
    return false;
}

}  // namespace

std::vector<std::uint8_t> avcRecordOf(const std::vector<ByteView>& parameterSets)
{
    const ByteView* sps = nullptr;
    const ByteView* pps = nullptr;
    for (const ByteView& nal : parameterSets) {
        if (nal.length < 1) continue;
        const unsigned type = nal.data[0] & 0x1Fu;
        if (type == 7 && sps == nullptr) sps = &nal;
        if (type == 8 && pps == nullptr) pps = &nal;
    }
    // Bytes 1 to 3 are copied below, and each length must fit 16 bits.
    if (sps == nullptr || pps == nullptr || sps->length < 4 || sps->length > 0xFFFF ||
        pps->length > 0xFFFF) {
        return {};
    }
    const unsigned profile = sps->data[1];
    // 0xFF holds the length size less one in its low two bits, so pictures take four-byte lengths;
    // 0xE1 counts one sequence set.
    std::vector<std::uint8_t> record{1, sps->data[1], sps->data[2], sps->data[3], 0xFF, 0xE1};
    const auto put = [&record](ByteView nal) {
        record.push_back(static_cast<std::uint8_t>(nal.length >> 8));
        record.push_back(static_cast<std::uint8_t>(nal.length));
        record.insert(record.end(), nal.data, nal.data + nal.length);
    };
    put(*sps);
    record.push_back(1);
    put(*pps);
    if (profile == 100 || profile == 110 || profile == 122 || profile == 144) {
        RbspBits bits(*sps);
        bits.read(24);  // profile, constraint flags, level
        bits.readUe();  // seq_parameter_set_id
        // Profile 144 keeps these defaults, 4:2:0 at 8 bits, since hasChromaFormat does not list
        // it.
        unsigned chroma = 1, lumaDepth = 0, chromaDepth = 0;
        if (hasChromaFormat(profile)) {
            chroma = bits.readUe();
            if (chroma == 3) bits.read(1);  // separate_colour_plane_flag
            lumaDepth = bits.readUe();
            chromaDepth = bits.readUe();
        }
        if (bits.overrun || chroma > 3 || lumaDepth > 6 || chromaDepth > 6) return {};
        record.push_back(static_cast<std::uint8_t>(0xFC | chroma));
        record.push_back(static_cast<std::uint8_t>(0xF8 | lumaDepth));
        record.push_back(static_cast<std::uint8_t>(0xF8 | chromaDepth));
        record.push_back(0);  // no sequence parameter set extensions
    }
    return record;
}
