// The quick base64 path against GMime's own decoder: the same bytes and the same state, for
// every layout of lines, stray characters and padding, however the input is cut into steps.
#include "UBase64Step.h"
#include "UGMimeSupport.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

QByteArray randomBytes(int ASize, quint32 ASeed)
{
    QRandomGenerator random(ASeed);
    QByteArray bytes(ASize, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

// AText in lines of ALineLength characters, each ended by AEnd.
QByteArray inLines(const QByteArray &AText, int ALineLength, const QByteArray &AEnd)
{
    QByteArray lines;
    for (qsizetype at = 0; at < AText.size(); at += ALineLength)
        lines += AText.mid(at, ALineLength) + AEnd;
    return lines;
}

struct TDecoded
{
    QByteArray Bytes;
    std::vector<int> States; // after each step
};

template<typename TStep>
TDecoded decode(const QByteArray &AText, qsizetype ACut, TStep AStep)
{
    GMimeEncoding decoder;
    g_mime_encoding_init_decode(&decoder, GMIME_CONTENT_ENCODING_BASE64);
    TDecoded result;
    QByteArray out;
    for (qsizetype at = 0; at < AText.size(); at += ACut) {
        const QByteArray piece = AText.mid(at, ACut);
        out.resize(qsizetype(g_mime_encoding_outlen(&decoder, size_t(piece.size()))));
        result.Bytes += out.left(
            qsizetype(AStep(decoder, piece.constData(), size_t(piece.size()), out.data())));
        result.States.push_back(decoder.state);
    }
    out.resize(qsizetype(g_mime_encoding_outlen(&decoder, 0)));
    result.Bytes += out.left(qsizetype(g_mime_encoding_flush(&decoder, nullptr, 0, out.data())));
    result.States.push_back(decoder.state);
    return result;
}

} // namespace

TEST(Base64Step, GivesGMimesBytesAndStatesForEveryLayoutAndCut)
{
    MailParserOptions(); // GMime set up
    const QByteArray scan = randomBytes(4000, 1).toBase64(); // ends in "=="
    const QByteArray scan1 = randomBytes(4001, 2).toBase64(); // ends in "="
    QByteArray stray = inLines(scan, 76, "\r\n");
    for (qsizetype at = 37; at < stray.size(); at += 501)
        stray[at] = "* \t\x80\xff"[at % 5];
    const std::pair<const char *, QByteArray> cases[] = {
        {"76 and CR LF", inLines(scan, 76, "\r\n")},
        {"76 and LF", inLines(scan1, 76, "\n")},
        {"75: groups across line ends", inLines(scan, 75, "\r\n")},
        {"no line breaks", scan1},
        {"stray characters", stray},
        {"padding inside", "QQ==\r\nQUJD\r\nQUI=\r\n" + inLines(scan, 76, "\r\n")},
        {"text after the padding", inLines(scan, 76, "\r\n") + "QUJD\r\nQQ\r\n"},
        {"equals signs only", "====\r\n="},
        {"one = after whole groups", "QUJDQUJD\r\n="},
        {"short", "QUJ"},
        {"empty", ""},
    };
    for (const auto &[name, text] : cases) {
        for (const qsizetype cut : {1, 3, 4, 7, 78, 79, 1000, 1 << 20}) {
            SCOPED_TRACE(std::string(name) + ", steps of " + std::to_string(cut));
            const TDecoded expected = decode(text, cut, [](auto &d, auto in, auto n, auto out) {
                return g_mime_encoding_step(&d, in, n, out);
            });
            const TDecoded actual = decode(text, cut, [](auto &d, auto in, auto n, auto out) {
                return DecodeBase64Step(d, in, n, out);
            });
            EXPECT_EQ(actual.Bytes, expected.Bytes);
            EXPECT_EQ(actual.States, expected.States);
        }
    }
}
