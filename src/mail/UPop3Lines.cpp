/*
 * Decodes the raw bytes of a POP3 body in one pass, leaving whatever follows the last complete
 * line or the end mark to the caller.
 */
#include "UPop3Lines.h"

#include <cstring>

qsizetype UnstuffLines(QByteArrayView AData, QByteArray &AOut, bool &AFinished)
{
    AFinished = false;
    const char *const data = AData.data();
    const qsizetype size = AData.size();
    qsizetype pos = 0;
    // Lines without a leading "." are copied in runs, not one by one.
    qsizetype runStart = 0;
    while (pos < size) {
        const auto *newline = static_cast<const char *>(std::memchr(data + pos, '\n', size - pos));
        if (!newline)
            break;
        const qsizetype end = newline - data + 1;
        if (data[pos] == '.') {
            // Flushes the run up to this line, so the next can start past its dot: "..b" comes out
            // as ".b".
            AOut.append(data + runStart, pos - runStart);
            const qsizetype length = end - pos;
            // "..\n" is also three bytes long, so the middle one must be CR.
            if (length == 2 || (length == 3 && data[pos + 1] == '\r')) {
                AFinished = true;
                return end;
            }
            runStart = pos + 1;
        }
        pos = end;
    }
    AOut.append(data + runStart, pos - runStart);
    return pos;
}
