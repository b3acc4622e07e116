// What an IMAP server sends, in pieces of any size: the reader and the strict parser must never
// crash, never keep more than their bounds, never write more into the message sink than they were
// given, and must read the same responses however the bytes are split.
#include "ImapClient.h"
#include "ImapResponse.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

namespace {

struct TOutcome
{
    QList<QByteArray> Responses; // a summary of each response read
    bool Failed = false;
    QByteArray Sunk;
};

QByteArray Summary(const TImapResponse &AResponse)
{
    QByteArray summary = QByteArray::number(AResponse.Kind) + ' ' + AResponse.Tag + ' '
        + QByteArray::number(AResponse.Status) + ' ' + AResponse.Code + ' ' + AResponse.Name + ' '
        + QByteArray::number(AResponse.Number.value_or(0)) + ' '
        + QByteArray::number(AResponse.Words.size()) + ' '
        + QByteArray::number(AResponse.Fetch.Uid.value_or(0));
    for (const auto &[section, body] : AResponse.Fetch.Bodies)
        summary += ' ' + section + ':' + QByteArray::number(body.Size) + ':' + body.Data;
    return summary;
}

// Feeds AData as the client does, with the message sink of a body fetch.
TOutcome Read(QByteArrayView AData, qsizetype APiece)
{
    TOutcome outcome;
    QBuffer sink(&outcome.Sunk);
    sink.open(QIODevice::WriteOnly);
    TImapResponseReader reader;
    reader.StreamLargeLiteralsTo(&sink, TImapClient::kMaxMessageBytes);
    QByteArray buffer;
    try {
        for (qsizetype at = 0; at < AData.size(); at += APiece) {
            buffer += AData.sliced(at, qMin(APiece, AData.size() - at));
            while (reader.Read(buffer)) {
                const TImapRawResponse raw = reader.Take();
                if (raw.Text.size() > TImapResponseReader::kMaxResponseBytes)
                    std::abort();
                outcome.Responses << Summary(ParseImapResponse(raw));
            }
            if (buffer.size() > TImapResponseReader::kMaxLineBytes)
                std::abort();
        }
    } catch (const EAppError &) {
        outcome.Failed = true;
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize)
{
    if (ASize == 0)
        return 0;
    const qsizetype piece = AData[0] % 64 + 1;
    const QByteArrayView data(reinterpret_cast<const char *>(AData) + 1, qsizetype(ASize) - 1);
    const TOutcome whole = Read(data, data.size() + 1);
    const TOutcome pieces = Read(data, piece);
    if (whole.Sunk.size() > data.size() || pieces.Sunk != whole.Sunk
        || pieces.Responses != whole.Responses || pieces.Failed != whole.Failed)
        std::abort();
    // Every response in a strict reading is at least a line end long.
    if (whole.Responses.size() * 2 > data.size())
        std::abort();
    return 0;
}
