#include "UMailBuffer.h"

#include "MailMessageError.h"
#include "UGMimeSupport.h"

#include <utility>

TMailBuffer::TMailBuffer(qint64 AExpectedBytes, qint64 AMemoryLimit)
    : FMemoryLimit(AMemoryLimit)
{
    // Room for the announced size at once: growing step by step would copy the mail each time.
    FBytes = g_byte_array_sized_new(guint(qBound<qint64>(0, AExpectedBytes, AMemoryLimit)));
    open(QIODevice::WriteOnly);
}

TMailBuffer::~TMailBuffer()
{
    g_byte_array_unref(FBytes);
}

qint64 TMailBuffer::readData(char *, qint64)
{
    return -1;
}

qint64 TMailBuffer::writeData(const char *AData, qint64 ALength)
{
    if (!FFile && FBytes->len + ALength > FMemoryLimit) {
        FFile = std::make_unique<QTemporaryFile>();
        if (!FFile->open()
            || FFile->write(reinterpret_cast<const char *>(FBytes->data), FBytes->len)
                != qint64(FBytes->len)) {
            setErrorString(FFile->errorString());
            return -1;
        }
        g_byte_array_set_size(FBytes, 0);
    }
    if (FFile) {
        const qint64 written = FFile->write(AData, ALength);
        if (written != ALength)
            setErrorString(FFile->errorString());
        return written;
    }
    g_byte_array_append(FBytes, reinterpret_cast<const guint8 *>(AData), guint(ALength));
    return ALength;
}

GByteArray *TMailBuffer::TakeBytes()
{
    return std::exchange(FBytes, g_byte_array_new());
}

QString TMailBuffer::FinishedFile()
{
    if (!FFile->flush())
        throw EMailMessageError(QStringLiteral("Cannot write a mail to %1: %2")
                                    .arg(FFile->fileName(), FFile->errorString()));
    return FFile->fileName();
}
