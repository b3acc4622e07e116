/*
 * Reads two one-character flags from fixed positions in a mail subject.
 */
#include "URecipeSubject.h"

std::optional<TRecipeSubject> ParseRecipeSubject(const QString &ASubject)
{
    static const QString tag = QStringLiteral("[鶴亀丸");
    // The length test keeps at(5) below within the string.
    if (ASubject.size() < 6 || !ASubject.startsWith(tag, Qt::CaseSensitive))
        return std::nullopt;
    const QChar generic = ASubject.at(5);
    // "[鶴亀丸1]" gives "1" and empty, "[鶴亀丸12" gives "1" and "2".
    if (generic == QLatin1Char(']'))
        return TRecipeSubject{ASubject.mid(4, 1), QString()};
    if (generic >= QLatin1Char('0') && generic <= QLatin1Char('9'))
        return TRecipeSubject{ASubject.mid(4, 1), QString(generic)};
    return std::nullopt;
}
