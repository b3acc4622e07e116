// A whole mail as a sender could write it: read, then every attachment saved.
#include "UMailMessage.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize)
{
    static const QTemporaryDir folder;
    static const QString page = folder.filePath(QStringLiteral("page"));
    TMailMessage mail;
    try {
        mail.LoadFromBytes(QByteArray(reinterpret_cast<const char *>(AData), qsizetype(ASize)));
    } catch (const EMailMessageError &) {
        return 0;
    }
    for (const TMailPart &part : mail.Parts()) {
        // Whatever the mail says, a name can only name a file directly inside the folder.
        if (part.FileName().isEmpty() || part.FileName().contains(QLatin1Char('/'))
            || part.FileName() == QLatin1String("..") || part.FileName() == QLatin1String("."))
            std::abort();
        if (part.IsAttachment()) {
            try {
                part.SaveToFile(page);
            } catch (const EMailMessageError &) {
            }
        }
    }
    (void)mail.Subject().size();
    (void)mail.MessageId().size();
    (void)mail.FromName().size();
    (void)mail.Date().isValid();
    return 0;
}
