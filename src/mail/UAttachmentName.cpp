#include "UAttachmentName.h"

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
    const qsizetype cut = qMax(ADecodedName.lastIndexOf(QLatin1Char('/')),
                               ADecodedName.lastIndexOf(QLatin1Char('\\')));
    QString name = ADecodedName.mid(cut + 1);
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    for (QChar &c : name) {
        if (forbidden.contains(c))
            c = QLatin1Char('_');
    }
    if (OnlyDotsAndBlanks(name))
        return QStringLiteral("page%1.%2").arg(APartNumber).arg(ExtensionFor(AMediaType));
    return name;
}
