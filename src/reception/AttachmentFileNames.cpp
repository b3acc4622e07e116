#include "AttachmentFileNames.h"

#include <QFile>

#include <unistd.h>

namespace {

// An "extension" longer than this is part of the name: it would leave no room for the name.
constexpr int MaxExtensionBytes = 32;

int Utf8Size(const QString &AText)
{
    return int(AText.toUtf8().size());
}

// AStem cut at a whole character so that it takes at most AMaxBytes of UTF-8.
QString CutStem(const QString &AStem, int AMaxBytes)
{
    QString cut;
    int bytes = 0;
    for (qsizetype i = 0; i < AStem.size();) {
        const qsizetype width = AStem[i].isHighSurrogate() && i + 1 < AStem.size() ? 2 : 1;
        const QString character = AStem.mid(i, width);
        bytes += Utf8Size(character);
        if (bytes > AMaxBytes)
            break;
        cut += character;
        i += width;
    }
    return cut;
}

} // namespace

TAttachmentFileNames::TAttachmentFileNames(const QString &AFolder)
    : FMaxBytes(MaxNameBytes(AFolder))
{
}

int TAttachmentFileNames::MaxNameBytes(const QString &AFolder)
{
    const long limit = ::pathconf(QFile::encodeName(AFolder).constData(), _PC_NAME_MAX);
    return limit > 0 && limit < 4096 ? int(limit) : 255;
}

QString TAttachmentFileNames::Next(const QString &AName)
{
    const qsizetype dot = AName.lastIndexOf(QLatin1Char('.'));
    const bool hasExtension = dot > 0 && Utf8Size(AName.mid(dot)) <= MaxExtensionBytes;
    const QString stem = hasExtension ? AName.left(dot) : AName;
    const QString extension = hasExtension ? AName.mid(dot) : QString();
    // Numbering goes on where the last attachment of the same name stopped, so thousands of
    // them cost linear time, not a search from "_2" each.
    int &next = FNextNumber[AName];
    QString name;
    for (int n = qMax(next, 1); name.isEmpty() || FUsed.contains(name); ++n) {
        const QString suffix = n == 1 ? QString() : QLatin1Char('_') + QString::number(n);
        name = CutStem(stem, FMaxBytes - Utf8Size(suffix + extension)) + suffix + extension;
        next = n + 1;
    }
    FUsed.insert(name);
    return name;
}
