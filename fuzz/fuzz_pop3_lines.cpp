// The body of a multi-line POP3 reply as it arrives, in pieces of any size: dot-unstuffing
// must give the same lines however the bytes are split, and never more than it was given.
#include "UPop3Lines.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Feeds AData as the client does: appended piece by piece, complete lines taken off the
// front after each piece. Returns the bytes consumed up to the end of the reply, or -1.
qsizetype Unstuff(QByteArrayView AData, qsizetype APiece, QByteArray &AOut)
{
    QByteArray buffer;
    qsizetype taken = 0;
    for (qsizetype at = 0; at < AData.size(); at += APiece) {
        buffer += AData.sliced(at, qMin(APiece, AData.size() - at));
        bool finished = false;
        const qsizetype consumed = UnstuffLines(buffer, AOut, finished);
        if (consumed < 0 || consumed > buffer.size())
            std::abort();
        buffer.remove(0, consumed);
        taken += consumed;
        if (finished)
            return taken;
    }
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize)
{
    if (ASize == 0)
        return 0;
    const qsizetype piece = AData[0] % 64 + 1;
    const QByteArrayView data(reinterpret_cast<const char *>(AData) + 1, qsizetype(ASize) - 1);
    QByteArray whole;
    QByteArray pieces;
    const qsizetype end = Unstuff(data, data.size() + 1, whole);
    if (Unstuff(data, piece, pieces) != end || pieces != whole || whole.size() > data.size())
        std::abort();
    // Each line loses at most its one leading dot.
    if (end >= 0 && whole.count('\n') + 1 != data.first(end).count('\n'))
        std::abort();
    return 0;
}
