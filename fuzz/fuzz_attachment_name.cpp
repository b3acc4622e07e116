// A decoded attachment name and media type (separated by the first NUL byte): the file name
// made of them is never empty and can only name a file directly inside a folder.
#include "UAttachmentName.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize)
{
    const QByteArray input(reinterpret_cast<const char *>(AData), qsizetype(ASize));
    const qsizetype split = input.indexOf('\0');
    const QString decoded = QString::fromUtf8(split < 0 ? input : input.left(split));
    const QString mediaType = split < 0 ? QString() : QString::fromUtf8(input.mid(split + 1));
    const QString name = AttachmentFileName(decoded, 7, mediaType);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        std::abort();
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20)
            std::abort();
    }
    return 0;
}
