#include "UBase64Step.h"

#include "UGMimeSupport.h"

#include <array>
#include <cstring>

namespace {

// The bits of a character of the alphabet at each of the four places of a group, so that a
// group is four lookups joined by "or"; any other character ("=" included) sets kOutside.
constexpr unsigned kOutside = 1u << 24;
constexpr std::array<std::array<unsigned, 256>, 4> kBits = [] {
    std::array<std::array<unsigned, 256>, 4> bits{};
    for (auto &place : bits)
        place.fill(kOutside);
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (unsigned value = 0; value < 64; ++value) {
        const auto c = static_cast<unsigned char>(alphabet[value]);
        for (unsigned place = 0; place < 4; ++place)
            bits[place][c] = value << (18 - 6 * place);
    }
    return bits;
}();

bool InAlphabet(unsigned char AChar)
{
    return kBits[3][AChar] != kOutside;
}

} // namespace

std::size_t DecodeBase64Step(GMimeEncoding &ADecoder, const char *AIn, std::size_t ALength,
                             char *AOut)
{
    const auto *in = reinterpret_cast<const unsigned char *>(AIn);
    auto *out = reinterpret_cast<unsigned char *>(AOut);
    std::size_t at = 0;
    std::size_t made = 0;
    // Only from a state without pending characters or padding.
    if (ADecoder.state == 0) {
        // GMime may look back for "=" among the last characters of its input and drop output
        // for it: the last four characters it reads (alphabet or "=") are left to it, so that
        // it sees them and a whole group's output before them, as it would with all of AIn.
        std::size_t end = ALength;
        for (int kept = 0; end > 0 && kept < 4;) {
            --end;
            if (InAlphabet(in[end]) || in[end] == '=')
                ++kept;
        }
        while (at < end) {
            if (in[at] == '\r' || in[at] == '\n') {
                ++at;
                continue;
            }
            // The characters up to the next line break, in whole groups, with one test for any
            // character outside the alphabet: GMime takes such a line from its start.
            const auto *lineEnd =
                static_cast<const unsigned char *>(std::memchr(in + at, '\n', end - at));
            std::size_t stop = lineEnd ? std::size_t(lineEnd - in) : end;
            if (stop > at && in[stop - 1] == '\r')
                --stop;
            const std::size_t groups = (stop - at) / 4;
            unsigned seen = 0;
            for (std::size_t g = 0; g < groups; ++g) {
                const unsigned char *group = in + at + 4 * g;
                const unsigned bits = kBits[0][group[0]] | kBits[1][group[1]] | kBits[2][group[2]]
                    | kBits[3][group[3]];
                seen |= bits;
                unsigned char *bytes = out + made + 3 * g;
                bytes[0] = static_cast<unsigned char>(bits >> 16);
                bytes[1] = static_cast<unsigned char>(bits >> 8);
                bytes[2] = static_cast<unsigned char>(bits);
            }
            if (seen & kOutside)
                break;
            made += 3 * groups;
            at += 4 * groups;
            // A group across the line end is GMime's, and so is the rest.
            if (at != stop)
                break;
        }
    }
    return made + g_mime_encoding_step(&ADecoder, AIn + at, ALength - at, AOut + made);
}

std::size_t FlushBase64(GMimeEncoding &ADecoder, char *AOut)
{
    std::size_t made = g_mime_encoding_flush(&ADecoder, nullptr, 0, AOut);
    // The state counts the characters of an unfinished group, whose bits are in save (-1 once
    // "=" ended the data). Two characters hold one byte and four bits to spare, three hold two
    // bytes and two bits.
    const unsigned bits = ADecoder.save;
    if (ADecoder.state == 2) {
        AOut[made++] = static_cast<char>(bits >> 4);
    } else if (ADecoder.state == 3) {
        AOut[made++] = static_cast<char>(bits >> 10);
        AOut[made++] = static_cast<char>(bits >> 2);
    }
    g_mime_encoding_reset(&ADecoder);
    return made;
}
