#include "UBase64Step.h"

#include "UGMimeSupport.h"

#include <array>

namespace {

// 0 to 63 for the characters of the alphabet, -1 for everything else, "=" included.
constexpr std::array<signed char, 256> kValues = [] {
    std::array<signed char, 256> values{};
    values.fill(-1);
    for (int i = 0; i < 26; ++i) {
        values['A' + i] = static_cast<signed char>(i);
        values['a' + i] = static_cast<signed char>(26 + i);
    }
    for (int i = 0; i < 10; ++i)
        values['0' + i] = static_cast<signed char>(52 + i);
    values['+'] = 62;
    values['/'] = 63;
    return values;
}();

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
            if (kValues[in[end]] >= 0 || in[end] == '=')
                ++kept;
        }
        while (at < end) {
            if (in[at] == '\r' || in[at] == '\n') {
                ++at;
                continue;
            }
            if (end - at < 4)
                break;
            const int a = kValues[in[at]];
            const int b = kValues[in[at + 1]];
            const int c = kValues[in[at + 2]];
            const int d = kValues[in[at + 3]];
            if ((a | b | c | d) < 0)
                break;
            const unsigned group =
                unsigned(a) << 18 | unsigned(b) << 12 | unsigned(c) << 6 | unsigned(d);
            out[made] = static_cast<unsigned char>(group >> 16);
            out[made + 1] = static_cast<unsigned char>(group >> 8);
            out[made + 2] = static_cast<unsigned char>(group);
            made += 3;
            at += 4;
        }
    }
    return made + g_mime_encoding_step(&ADecoder, AIn + at, ALength - at, AOut + made);
}
