// A whole mail as a sender could write it: read, its Authentication-Results parsed, then every
// attachment saved.
#include "AuthenticationResults.h"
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
    // The sender writes these fields too: any of them can name any server.
    for (const QByteArray &field : mail.AuthenticationResults()) {
        const TAuthenticationResults parsed = ParseAuthenticationResults(field);
        if (!parsed.Valid && !parsed.Results.isEmpty())
            std::abort();
        (void)AuthenticateSender({field}, parsed.AuthservId, mail.FromAddress()).Summary.size();
    }
    (void)mail.Date().isValid();
    return 0;
}
