#include "RawText.h"

#include <QStringDecoder>

#include <glib.h>

#include <algorithm>
#include <optional>

namespace {

// CP932 text without characters that Windows maps into the private use area: a Latin-1 "ö"
// and the letter after it read as one such character.
std::optional<QString> Cp932Text(const QByteArray &ABytes)
{
    gsize written = 0;
    GError *error = nullptr;
    char *converted =
        g_convert(ABytes.constData(), ABytes.size(), "UTF-8", "CP932", nullptr, &written, &error);
    if (!converted) {
        g_clear_error(&error);
        return std::nullopt;
    }
    const QString text = QString::fromUtf8(converted, qsizetype(written));
    g_free(converted);
    if (std::any_of(text.cbegin(), text.cend(),
                    [](QChar AChar) { return AChar.category() == QChar::Other_PrivateUse; }))
        return std::nullopt;
    return text;
}

} // namespace

QString RawBytesText(const QByteArray &ABytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(ABytes);
    if (!utf8.hasError())
        return text;
    if (const auto cp932 = Cp932Text(ABytes))
        return *cp932;
    return QString::fromLatin1(ABytes);
}
