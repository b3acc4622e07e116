#include "TestWorkFolder.h"
#include "UMailBuffer.h"
#include "UMailMessage.h"
#include "URecipeSubject.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

QString fixture(const QString &AName)
{
    return QStringLiteral(PELLORANTI_MAIL_FIXTURES "/") + AName;
}

QByteArray readAll(const QString &APath)
{
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QDateTime utc(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond)
{
    return QDateTime(QDate(AYear, AMonth, ADay), QTime(AHour, AMinute, ASecond), Qt::UTC);
}

struct TPartView
{
    QString MediaType;
    bool Attachment;
    QString FileName;
    bool operator==(const TPartView &) const = default;
};

std::vector<TPartView> partsOf(const TMailMessage &AMail)
{
    std::vector<TPartView> parts;
    for (const TMailPart &part : AMail.Parts())
        parts.push_back({part.MediaType(), part.IsAttachment(),
                         part.IsAttachment() ? part.FileName() : QString()});
    return parts;
}

void PrintTo(const TPartView &APart, std::ostream *AOut)
{
    *AOut << APart.MediaType.toStdString() << (APart.Attachment ? " attachment " : " inline ")
          << APart.FileName.toStdString();
}

} // namespace

TEST(MailMessage, ReadsAJapanesePrescriptionMail)
{
    TMailMessage mail;
    mail.LoadFromFile(fixture("prescription_iso2022jp.eml"));

    EXPECT_EQ(mail.Subject(), QString::fromUtf8("[鶴亀丸10]処方箋の送付"));
    const auto tag = ParseRecipeSubject(mail.Subject());
    ASSERT_TRUE(tag.has_value());
    EXPECT_EQ(tag->ArrivalTimeFlag, QStringLiteral("1"));
    EXPECT_EQ(tag->GenericFlag, QStringLiteral("0"));
    EXPECT_EQ(mail.FromName(), QString::fromUtf8("さくら内科クリニック"));
    EXPECT_EQ(mail.MessageId(), QStringLiteral("<20260303091530.4711@clinic.example.jp>"));
    EXPECT_EQ(mail.Date(), utc(2026, 3, 3, 0, 15, 30));
    EXPECT_EQ(mail.Date().timeSpec(), Qt::LocalTime);

    const std::vector<TPartView> expected = {
        {QStringLiteral("multipart/mixed"), false, QString()},
        {QStringLiteral("text/plain"), false, QString()},
        {QStringLiteral("image/png"), true, QString::fromUtf8("処方箋 1ページ.png")}, // RFC 2231
        {QStringLiteral("image/png"), true, QString::fromUtf8("2ページ.png")}, // RFC 2047
        {QStringLiteral("image/png"), true, QStringLiteral("p_3_x_.png")}, // a Windows path
    };
    EXPECT_EQ(partsOf(mail), expected);
}

TEST(MailMessage, SavesDecodedAttachmentsReplacingFiles)
{
    TTestWorkFolder work(TTestWorkFolder::WithoutDatabase);
    TMailMessage mail;
    mail.LoadFromFile(fixture("prescription_iso2022jp.eml"));
    ASSERT_EQ(mail.Parts().size(), 5);

    const QString target = work.filePath(QStringLiteral("page.png"));
    {
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(10000, 'x')); // longer than the attachment
    }
    for (int i = 2; i < 5; ++i) {
        SCOPED_TRACE(i);
        mail.Parts().at(i).SaveToFile(target);
        EXPECT_EQ(readAll(target), readAll(fixture(QStringLiteral("page%1.png").arg(i - 1))));
    }
}

TEST(MailMessage, AMailWithoutIdDateSenderOrNamesStillGivesSaveableParts)
{
    TTestWorkFolder work(TTestWorkFolder::WithoutDatabase);
    TMailMessage mail;
    mail.LoadFromFile(fixture("bare.eml"));

    EXPECT_EQ(mail.Subject(), QString::fromUtf8("[鶴亀丸2] bare"));
    EXPECT_EQ(mail.MessageId(), QString());
    EXPECT_FALSE(mail.Date().isValid());
    EXPECT_EQ(mail.FromName(), QString());
    const std::vector<TPartView> expected = {
        {QStringLiteral("multipart/mixed"), false, QString()},
        {QStringLiteral("text/plain"), false, QString()},
        {QStringLiteral("image/jpeg"), true, QStringLiteral("page3.jpg")}, // no name at all
        {QStringLiteral("text/plain"), true, QStringLiteral("page4.txt")}, // named ".."
    };
    ASSERT_EQ(partsOf(mail), expected);

    for (const TMailPart &part : mail.Parts()) {
        if (part.IsAttachment())
            part.SaveToFile(work.filePath(part.FileName()));
    }
    EXPECT_EQ(readAll(work.filePath(QStringLiteral("page3.jpg"))), readAll(fixture("page3.png")));
    EXPECT_EQ(readAll(work.filePath(QStringLiteral("page4.txt"))), QByteArray("notes"));
}

TEST(MailMessage, DecodesUnencodedAndShiftJisHeaders)
{
    TMailMessage mail;
    mail.LoadFromFile(fixture("raw_headers.eml"));
    EXPECT_EQ(mail.Subject(), QString::fromUtf8("[鶴亀丸3]生"));
    EXPECT_EQ(mail.FromName(), QString::fromUtf8("藤田医院"));
    EXPECT_EQ(mail.MessageId(), QStringLiteral("<12345@clinic.example.jp>"));
    EXPECT_FALSE(mail.Date().isValid()); // unreadable
    ASSERT_EQ(mail.Parts().size(), 1); // the whole mail is one image
    EXPECT_TRUE(mail.Parts().at(0).IsAttachment());
    EXPECT_EQ(mail.Parts().at(0).FileName(), QStringLiteral("page1.png"));

    mail.LoadFromFile(fixture("shift_jis_dots.eml"));
    EXPECT_EQ(mail.Subject(), QString::fromUtf8("[鶴亀丸Aa]"));
    EXPECT_EQ(mail.FromName(), QString::fromUtf8("みどり歯科"));
    EXPECT_EQ(mail.Date(), utc(2026, 2, 1, 23, 59, 59));
    EXPECT_FALSE(mail.Parts().at(0).IsAttachment());
}

TEST(MailMessage, AHeaderAloneGivesTheSameFields)
{
    const QByteArray whole = readAll(fixture("prescription_iso2022jp.eml"));
    TMailMessage mail;
    mail.LoadFromBytes(whole.left(whole.indexOf("\r\n\r\n") + 4));
    EXPECT_EQ(mail.Subject(), QString::fromUtf8("[鶴亀丸10]処方箋の送付"));
    EXPECT_EQ(mail.FromName(), QString::fromUtf8("さくら内科クリニック"));
    EXPECT_EQ(mail.MessageId(), QStringLiteral("<20260303091530.4711@clinic.example.jp>"));
    EXPECT_EQ(mail.Date(), utc(2026, 3, 3, 0, 15, 30));
}

TEST(MailMessage, StaysReadableAfterItsFileIsGone)
{
    // The client hands over a temporary file that disappears once loaded.
    TTestWorkFolder work(TTestWorkFolder::WithoutDatabase);
    const QString copy = work.filePath(QStringLiteral("mail.eml"));
    ASSERT_TRUE(QFile::copy(fixture("prescription_iso2022jp.eml"), copy));
    TMailMessage mail;
    mail.LoadFromFile(copy);
    ASSERT_TRUE(QFile::remove(copy));
    mail.Parts().at(3).SaveToFile(work.filePath(QStringLiteral("p.png")));
    EXPECT_EQ(readAll(work.filePath(QStringLiteral("p.png"))), readAll(fixture("page2.png")));
}

TEST(MailMessage, ReadsTheSameFromMemoryAndFromABufferThatMovedToAFile)
{
    const QByteArray bytes = readAll(fixture("prescription_iso2022jp.eml"));
    ASSERT_GT(bytes.size(), 1000);
    TTestWorkFolder work(TTestWorkFolder::WithoutDatabase);
    struct TCase
    {
        qint64 MemoryLimit;
        bool InFile;
    };
    // In memory; moved to the file in the middle; in the file from the first piece.
    for (const TCase &c : {TCase{bytes.size(), false}, TCase{1000, true}, TCase{0, true}}) {
        SCOPED_TRACE(c.MemoryLimit);
        TMailMessage mail;
        {
            TMailBuffer buffer(bytes.size(), c.MemoryLimit);
            for (qsizetype at = 0; at < bytes.size(); at += 700)
                ASSERT_EQ(buffer.write(bytes.mid(at, 700)),
                          qMin<qsizetype>(700, bytes.size() - at));
            EXPECT_EQ(buffer.InFile(), c.InFile);
            mail.LoadFromBuffer(buffer);
        }
        EXPECT_EQ(mail.MessageId(), QStringLiteral("<20260303091530.4711@clinic.example.jp>"));
        ASSERT_EQ(mail.Parts().size(), 5);
        for (int i = 2; i < 5; ++i) {
            const QString target = work.filePath(QStringLiteral("p%1.png").arg(i));
            mail.Parts().at(i).SaveToFile(target);
            EXPECT_EQ(readAll(target), readAll(fixture(QStringLiteral("page%1.png").arg(i - 1))));
        }
    }
}

TEST(MailMessage, FailuresSayWhatAndWhere)
{
    TTestWorkFolder work(TTestWorkFolder::WithoutDatabase);
    TMailMessage mail;
    try {
        mail.LoadFromFile(work.filePath(QStringLiteral("missing.eml")));
        FAIL() << "no error";
    } catch (const EMailMessageError &error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("missing.eml"))) << error.what();
    }
    EXPECT_TRUE(mail.IsEmpty());

    mail.LoadFromFile(fixture("bare.eml"));
    const QString target = work.filePath(QStringLiteral("no/such/folder/page.jpg"));
    try {
        mail.Parts().at(2).SaveToFile(target);
        FAIL() << "no error";
    } catch (const EMailMessageError &error) {
        EXPECT_TRUE(error.message().contains(target)) << error.what();
    }
}

TEST(MailMessage, BinaryNoiseNeitherCrashesNorInventsFields)
{
    QByteArray noise;
    for (int i = 0; i < 5000; ++i)
        noise.append(char((i * 7919) % 256));
    TMailMessage mail;
    try {
        mail.LoadFromBytes(noise);
    } catch (const EMailMessageError &) {
        // refusing it is as good as reading nothing
    }
    EXPECT_EQ(mail.MessageId(), QString());
    EXPECT_FALSE(mail.Date().isValid());
}

// A file ends at its "end" line though the line of length 0 before it was lost, so neither
// the text after it nor the next file is decoded into it; a "begin" line without a name starts
// a file too, named as an unnamed attachment is.
TEST(MailMessage, UuencodedFilesEndAtTheirEndLineWithOrWithoutAName)
{
    TMailMessage mail;
    mail.LoadFromFile(fixture("corpus/uuencode_nameless.eml"));
    EXPECT_EQ(partsOf(mail),
              (std::vector<TPartView>{{"text/plain", false, {}},
                                      {"application/octet-stream", true, "rx3.png"},
                                      {"application/octet-stream", true, "page3.bin"}}));
    ASSERT_EQ(mail.Parts().size(), 3);
    for (int file = 1; file <= 2; ++file)
        EXPECT_EQ(mail.Parts()[file].DecodedContent(),
                  readAll(fixture(QStringLiteral("corpus/uuencode_nameless.page%1").arg(file))))
            << file;
}
