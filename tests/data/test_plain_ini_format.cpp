// The ini format of the settings file: Qt's IniFormat with keys beyond ASCII written plain.
#include "PlainIniFormat.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray everyByte()
{
    QByteArray bytes;
    for (int b = 0; b < 256; ++b)
        bytes += char(b);
    return bytes;
}

QByteArray fileBytes(const QString &AName)
{
    QFile file(AName);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << AName.toStdString();
    return file.readAll();
}

// A copy of AName beside it, named ACopy.
QString copied(const QString &AName, const QString &ACopy)
{
    const QString copy = QFileInfo(AName).dir().filePath(ACopy);
    EXPECT_TRUE(QFile::copy(AName, copy)) << ACopy.toStdString();
    return copy;
}

struct TEntry
{
    QString Key;
    QVariant Value;
};

// Keys and values that Qt quotes or escapes in an ini file, beside the plain ones.
const QList<TEntry> &entries()
{
    static const QList<TEntry> list{
        {"grdData/受信日時", 98},
        {"grdData/No", 26},
        {"Window/Left", -8},
        {"Window/Geometry", everyByte()},
        {"Window/Size", QSize(1024, 568)},
        {"Window/Point", QPoint(-3, 40)},
        {"Window/Rect", QRect(1, 2, 300, 400)},
        {"list/病院", QStringList{"さくら", "a,b", " c ", "d;e", ""}},
        {"list/one", QStringList{"only"}},
        {"list/none", QStringList{}},
        {"value/semicolon", "a;b"},
        {"value/equals", "a=b"},
        {"value/quote", "say \"yes\""},
        {"value/backslash", "C:\\pel\\x"},
        {"value/blanks", "  padded  "},
        {"value/empty", ""},
        {"value/at", "@Size(1 2)"},
        {"value/controls", "line 1\nline 2\ttab\r"},
        {"value/japanese", "　全角＝；"},
        {"value/double", 0.125},
        {"value/bool", true},
        {"value/invalid", QVariant()},
        {"value/time", QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58), Qt::UTC)},
        {"Top", "a key outside any section"},
        {"General/key", "in a section named General"},
        {"key;semi/a=b", 1},
        {"key\"quote/back\\slash", 2},
        {" blank / key ", 3},
        {"[bracket]/%U53D7", "a key that reads like an escape"},
        {"nested/a/b/c", 4},
        {"絵文字/😀", 5},
        {"latin/é", 6},
        {"ideographic/　先頭", 7},
        {"broken/" + QString(QChar(0xD800)) + "x", 8},
    };
    return list;
}

// Every entry into APlain in this format and into AQt in Qt's IniFormat.
void writeEntries(const QString &APlain, const QString &AQt)
{
    QSettings plain(APlain, PlainIniFormat());
    QSettings qt(AQt, QSettings::IniFormat);
    for (const TEntry &e : entries()) {
        plain.setValue(e.Key, e.Value);
        qt.setValue(e.Key, e.Value);
    }
    plain.sync();
    EXPECT_EQ(plain.status(), QSettings::NoError);
}

} // namespace

// Whatever Qt's IniFormat reads back after writing, this format reads back too, and Qt's
// IniFormat reads this format's file the same: only the spelling of the keys differs.
TEST(PlainIniFormat, ValuesRoundTripAsWithQtsIniFormat)
{
    const QTemporaryDir folder;
    const QString plain = folder.filePath("plain.ini");
    const QString qt = folder.filePath("qt.ini");
    writeEntries(plain, qt);
    // Read from copies: QSettings would give a file it has just written from its memory.
    const QSettings plainIni(copied(plain, "plain-read.ini"), PlainIniFormat());
    const QSettings qtIni(copied(qt, "qt-read.ini"), QSettings::IniFormat);
    const QSettings qtReadsPlain(copied(plain, "plain-as-qt.ini"), QSettings::IniFormat);
    EXPECT_EQ(plainIni.status(), QSettings::NoError);
    EXPECT_EQ(plainIni.allKeys(), qtIni.allKeys());
    EXPECT_EQ(qtReadsPlain.allKeys(), qtIni.allKeys());
    for (const TEntry &e : entries()) {
        SCOPED_TRACE(e.Key.toStdString());
        const QVariant expected = qtIni.value(e.Key);
        for (const QSettings *ini : {&plainIni, &qtReadsPlain}) {
            const QVariant read = ini->value(e.Key);
            EXPECT_EQ(read.metaType(), expected.metaType());
            EXPECT_EQ(read, expected);
        }
    }
    EXPECT_EQ(plainIni.value("Window/Size").toSize(), QSize(1024, 568));
    EXPECT_EQ(plainIni.value("Window/Geometry").toByteArray(), everyByte());
    EXPECT_EQ(plainIni.value("value/blanks").toString(), "  padded  ");
}

// Sections, their order and the order of keys stay Qt's; only keys beyond ASCII read as they are.
TEST(PlainIniFormat, KeysBeyondAsciiAreWrittenAsTheyAre)
{
    const QTemporaryDir folder;
    const QString plain = folder.filePath("plain.ini");
    const QString qt = folder.filePath("qt.ini");
    writeEntries(plain, qt);
    const QString text = QString::fromUtf8(fileBytes(plain));
    for (const char *line :
         {"[grdData]\nNo=26\n受信日時=98\n", "[絵文字]\n😀=5\n", "[latin]\né=6\n",
          "[ideographic]\n　先頭=7\n",
          // ASCII that the syntax needs stays escaped, and so does a literal "%U53D7".
          "[%5Bbracket%5D]\n%25U53D7=", "[%20blank%20]\n%20key%20=3\n", "[%General]\nkey=",
          // UTF-8 cannot carry half of a surrogate pair: that one stays escaped.
          "[broken]\n%UD800x=8\n"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line;
    EXPECT_FALSE(text.contains("%U53D7%U4FE1")) << text.toStdString();

    // Line for line the same text as Qt's, once Qt's escapes are read as characters.
    const QStringList plainLines = text.split('\n');
    const QStringList qtLines = QString::fromUtf8(fileBytes(qt)).split('\n');
    ASSERT_EQ(plainLines.size(), qtLines.size());
    for (qsizetype i = 0; i < qtLines.size(); ++i) {
        if (qtLines[i] != plainLines[i]) {
            EXPECT_TRUE(qtLines[i].contains("%U") || qtLines[i].contains("%E9"))
                << qtLines[i].toStdString() << " / " << plainLines[i].toStdString();
        }
    }
}

// A file of the earlier version, whose keys Qt escaped, is read once and then written plain;
// keys the program does not set stay.
TEST(PlainIniFormat, EscapedKeysOfAnOlderFileAreReadAndWrittenPlain)
{
    const QTemporaryDir folder;
    const QString name = folder.filePath("Pelloranti.ini");
    {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Other]\nnote=kept\n\n[grdData]\nNo=30\n%U53D7%U4FE1%U65E5%U6642=120\n");
    }
    {
        QSettings ini(name, PlainIniFormat());
        EXPECT_EQ(ini.value("grdData/受信日時").toInt(), 120);
        ini.setValue("grdData/受信日時", 120); // the same value, as a close writes it
        ini.sync();
        EXPECT_EQ(ini.status(), QSettings::NoError);
    }
    EXPECT_EQ(QString::fromUtf8(fileBytes(name)),
              "[Other]\nnote=kept\n\n[grdData]\nNo=30\n受信日時=120\n");
}
