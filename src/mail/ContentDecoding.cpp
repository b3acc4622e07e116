#include "ContentDecoding.h"

#include "UBase64Step.h"
#include "UGMimeSupport.h"

#include <QByteArray>
#include <QIODevice>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace {

bool HoldsText(const char *AData, std::size_t ALength)
{
    return std::any_of(AData, AData + ALength, [](char AChar) {
        return AChar != ' ' && AChar != '\t' && AChar != '\r' && AChar != '\n';
    });
}

// One step of decoding; ALength 0 ends the content. The result stays valid until the next step.
class TStepDecoder
{
public:
    explicit TStepDecoder(GMimeContentEncoding AEncoding)
        : FEncoding(AEncoding)
    {
        g_mime_encoding_init_decode(&FDecoder, AEncoding);
        // GMime's filter skips the text up to the "begin" line and stops after the file.
        if (AEncoding == GMIME_CONTENT_ENCODING_UUENCODE)
            FUuFilter = AdoptGObject(g_mime_filter_basic_new(AEncoding, FALSE));
    }

    std::pair<const char *, std::size_t> Step(char *AIn, std::size_t ALength)
    {
        if (FUuFilter) {
            char *out = nullptr;
            size_t length = 0;
            size_t prespace = 0;
            if (ALength == 0)
                g_mime_filter_complete(FUuFilter.get(), AIn, 0, 0, &out, &length, &prespace);
            else
                g_mime_filter_filter(FUuFilter.get(), AIn, ALength, 0, &out, &length, &prespace);
            return {out, length};
        }
        FOut.resize(qsizetype(g_mime_encoding_outlen(&FDecoder, ALength)));
        const bool base64 = FEncoding == GMIME_CONTENT_ENCODING_BASE64; // nearly every page
        std::size_t length = 0;
        if (ALength == 0)
            length = base64 ? FlushBase64(FDecoder, FOut.data())
                            : g_mime_encoding_flush(&FDecoder, nullptr, 0, FOut.data());
        else if (base64)
            length = DecodeBase64Step(FDecoder, AIn, ALength, FOut.data());
        else
            length = g_mime_encoding_step(&FDecoder, AIn, ALength, FOut.data());
        return {FOut.constData(), length};
    }

private:
    GMimeContentEncoding FEncoding;
    GMimeEncoding FDecoder;
    std::shared_ptr<GMimeFilter> FUuFilter;
    QByteArray FOut;
};

} // namespace

TDecodedContent DecodeContent(GMimeStream *AEncoded, int AEncoding, QIODevice &ADevice)
{
    TDecodedContent result;
    TStepDecoder decoder{GMimeContentEncoding(AEncoding)};
    // In large steps: file access is what costs here, and a step's memory does not grow with
    // the attachment. No bigger than the content: a mail of many small parts needs no
    // megabyte for each.
    const qsizetype kStep =
        qsizetype(std::clamp<gint64>(g_mime_stream_length(AEncoded), 4096, 1024 * 1024));
    QByteArray encoded(kStep, Qt::Uninitialized);
    for (;;) {
        // A bounded GMime stream reports its end by eos, and reading there fails.
        const ssize_t read =
            g_mime_stream_eos(AEncoded) ? 0 : g_mime_stream_read(AEncoded, encoded.data(), kStep);
        if (read < 0) {
            result.Error = QString::fromLocal8Bit(std::strerror(errno));
            return result;
        }
        result.Encoded = result.Encoded || HoldsText(encoded.constData(), std::size_t(read));
        const auto [out, length] = decoder.Step(encoded.data(), std::size_t(read));
        if (length > 0 && ADevice.write(out, qint64(length)) != qint64(length)) {
            result.Error = ADevice.errorString();
            return result;
        }
        result.Bytes += qint64(length);
        if (read == 0)
            return result;
    }
}
