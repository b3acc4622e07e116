#include "UAttachmentName.h"

#include "UCmnFunc.h"

#include <QMimeDatabase>

namespace {

bool OnlyDotsAndBlanks(const QString &AName)
{
    for (const QChar c : AName) {
        if (c != QLatin1Char('.') && !c.isSpace())
            return false;
    }
    return true;
}

QString ExtensionFor(const QString &AMediaType)
{
    const QString suffix = QMimeDatabase().mimeTypeForName(AMediaType).preferredSuffix();
    return suffix.isEmpty() ? QStringLiteral("bin") : suffix;
}

} // namespace

QString AttachmentFileName(const QString &ADecodedName, int APartNumber, const QString &AMediaType)
{
    const QString name =
        ReplaceUnsafeFileNameChars(FileNameAfterLastSeparator(ADecodedName), false);
    if (OnlyDotsAndBlanks(name))
        return QStringLiteral("page%1.%2").arg(APartNumber).arg(ExtensionFor(AMediaType));
    return name;
}
