#include "PlainIniFormat.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

// Qt's own IniFormat reads and writes the text in a folder of its own, so that the values keep
// exactly Qt's spelling and meaning; only the key spellings are changed here.
const QString QtIniName = QStringLiteral("qt.ini");

struct TEscape
{
    int Unit = -1; // the UTF-16 unit Qt escaped; -1 when no escape starts here
    qsizetype Length = 0;
};

// The escape Qt writes for a key character: "%XX" up to U+00FF, "%UXXXX" for any UTF-16 unit.
TEscape escapeAt(const QByteArray &AKey, qsizetype APos)
{
    if (APos >= AKey.size() || AKey.at(APos) != '%')
        return {};
    const bool wide = AKey.mid(APos + 1, 1) == "U";
    const qsizetype digits = wide ? 4 : 2;
    const QByteArray hex = AKey.mid(APos + 1 + wide, digits);
    bool ok = false;
    const int unit = hex.toInt(&ok, 16);
    return ok && hex.size() == digits ? TEscape{unit, 1 + wide + digits} : TEscape{};
}

// A key or section name as Qt escaped it, with the characters beyond ASCII in UTF-8. The escapes
// of ASCII characters, which the syntax needs, stay; so does half of a broken surrogate pair,
// which UTF-8 cannot carry.
QByteArray plainKey(const QByteArray &AKey)
{
    QByteArray plain;
    for (qsizetype i = 0; i < AKey.size();) {
        const TEscape escape = escapeAt(AKey, i);
        char32_t character = 0;
        qsizetype length = escape.Length;
        if (escape.Unit >= 0x80 && !QChar::isSurrogate(char32_t(escape.Unit))) {
            character = char32_t(escape.Unit);
        } else if (escape.Unit >= 0 && QChar::isHighSurrogate(char32_t(escape.Unit))) {
            const TEscape low = escapeAt(AKey, i + escape.Length);
            if (low.Unit >= 0 && QChar::isLowSurrogate(char32_t(low.Unit))) {
                character = QChar::surrogateToUcs4(char16_t(escape.Unit), char16_t(low.Unit));
                length += low.Length;
            }
        }
        if (character == 0) {
            plain += AKey.at(i);
            ++i;
        } else {
            plain += QString::fromUcs4(&character, 1).toUtf8();
            i += length;
        }
    }
    return plain;
}

// One line of Qt's ini text: a section "[name]", a "key=value" or an empty line.
QByteArray plainLine(const QByteArray &ALine)
{
    if (ALine.startsWith('[') && ALine.endsWith(']'))
        return '[' + plainKey(ALine.sliced(1, ALine.size() - 2)) + ']';
    const qsizetype equals = ALine.indexOf('=');
    return equals < 0 ? ALine : plainKey(ALine.first(equals)) + ALine.sliced(equals);
}

bool readPlainIni(QIODevice &ADevice, QSettings::SettingsMap &AMap)
{
    const QTemporaryDir folder;
    QFile copy(folder.filePath(QtIniName));
    if (!folder.isValid() || !copy.open(QIODevice::WriteOnly))
        return false;
    const QByteArray text = ADevice.readAll();
    if (copy.write(text) != text.size() || !copy.flush())
        return false;
    copy.close();
    // Qt reads escaped and plain keys alike. A line Qt cannot parse is left out, as Qt does.
    const QSettings ini(copy.fileName(), QSettings::IniFormat);
    for (const QString &key : ini.allKeys())
        AMap.insert(key, ini.value(key));
    return true;
}

bool writePlainIni(QIODevice &ADevice, const QSettings::SettingsMap &AMap)
{
    if (AMap.isEmpty())
        return true;
    const QTemporaryDir folder;
    if (!folder.isValid())
        return false;
    const QString name = folder.filePath(QtIniName);
    {
        QSettings ini(name, QSettings::IniFormat);
        for (auto entry = AMap.cbegin(); entry != AMap.cend(); ++entry)
            ini.setValue(entry.key(), entry.value());
        ini.sync();
        if (ini.status() != QSettings::NoError)
            return false;
    }
    QFile written(name);
    if (!written.open(QIODevice::ReadOnly))
        return false;
    QList<QByteArray> lines = written.readAll().split('\n');
    for (QByteArray &line : lines)
        line = plainLine(line);
    const QByteArray text = lines.join('\n');
    return ADevice.write(text) == text.size();
}

} // namespace

QSettings::Format PlainIniFormat()
{
    static const QSettings::Format format = QSettings::registerFormat(
        QStringLiteral("ini"), readPlainIni, writePlainIni, Qt::CaseSensitive);
    return format;
}
