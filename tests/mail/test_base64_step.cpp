// The quick base64 path against GMime's own decoder: the same bytes and the same state, for
// every layout of lines, stray characters and padding, however the input is cut into steps.
// At the end one reading differs on purpose: a last group without "=" padding, whose one or
// two bytes GMime drops, is decoded here.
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
    std::vector<int> States; // after each step, before the flush
};

template<typename TStep, typename TFlush>
TDecoded decode(const QByteArray &AText, qsizetype ACut, TStep AStep, TFlush AFlush)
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
    result.Bytes += out.left(qsizetype(AFlush(decoder, out.data())));
    return result;
}

} // namespace

TEST(Base64Step, GivesGMimesBytesAndStatesForEveryLayoutAndCutAndKeepsAnUnpaddedLastGroup)
{
    MailParserOptions(); // GMime set up
    const QByteArray scan = randomBytes(4000, 1).toBase64(); // ends in "=="
    const QByteArray scan1 = randomBytes(4001, 2).toBase64(); // ends in "="
    QByteArray stray = inLines(scan, 76, "\r\n");
    for (qsizetype at = 37; at < stray.size(); at += 501)
        stray[at] = "* \t\x80\xff"[at % 5];
    const QByteArray scan2 = randomBytes(4003, 3); // ends in two characters without "="
    const QByteArray scan3 = randomBytes(4004, 4); // ends in three
    const auto unpadded = [](const QByteArray &ABytes) {
        return ABytes.toBase64(QByteArray::OmitTrailingEquals);
    };
    struct TCase
    {
        const char *Name;
        QByteArray Text;
        QByteArray Kept; // the bytes of a last group without padding, which GMime drops
    };
    const TCase cases[] = {
        {"76 and CR LF", inLines(scan, 76, "\r\n"), {}},
        {"76 and LF", inLines(scan1, 76, "\n"), {}},
        {"75: groups across line ends", inLines(scan, 75, "\r\n"), {}},
        {"no line breaks", scan1, {}},
        {"stray characters", stray, {}},
        {"padding inside", "QQ==\r\nQUJD\r\nQUI=\r\n" + inLines(scan, 76, "\r\n"), {}},
        {"text after the padding", inLines(scan, 76, "\r\n") + "QUJD\r\nQQ\r\n", {}},
        {"equals signs only", "====\r\n=", {}},
        {"one = after whole groups", "QUJDQUJD\r\n=", {}},
        {"one = after two characters", "QUJDQQ=", {}},
        {"unpadded, two characters left", inLines(unpadded(scan2), 76, "\r\n"), scan2.right(1)},
        {"unpadded, three characters left", inLines(unpadded(scan3), 76, "\n"), scan3.right(2)},
        {"unpadded after whole groups, line end", "QUJDQQ\r\n", "A"},
        {"one character left: no byte", "QUJDQ", {}},
        {"short", "QUJ", "AB"},
        {"empty", "", {}},
    };
    for (const TCase &c : cases) {
        for (const qsizetype cut : {1, 3, 4, 7, 78, 79, 1000, 1 << 20}) {
            SCOPED_TRACE(std::string(c.Name) + ", steps of " + std::to_string(cut));
            const TDecoded gmime = decode(
                c.Text, cut,
                [](auto &d, auto in, auto n, auto out) {
                    return g_mime_encoding_step(&d, in, n, out);
                },
                [](auto &d, auto out) { return g_mime_encoding_flush(&d, nullptr, 0, out); });
            const TDecoded ours = decode(
                c.Text, cut,
                [](auto &d, auto in, auto n, auto out) { return DecodeBase64Step(d, in, n, out); },
                [](auto &d, auto out) { return FlushBase64(d, out); });
            EXPECT_EQ(ours.States, gmime.States);
            // Where GMime drops the bytes of an unpadded last group, ours are the sender's.
            EXPECT_EQ(ours.Bytes, gmime.Bytes + c.Kept);
        }
    }
}
