// The page drawing process through the program's side of it: page files of every kind
// described and drawn there, its bounds (deadline, memory, network), a crash, and answers no
// honest drawing process gives.
#include "BuildPageHelper.h"
#include "PageHelper.h"
#include "PageLimits.h"
#include "PageProtocol.h"
#include "ResidentMemory.h"
#include "TestWorkFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QtEndian>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

QString fixture(const char *AName)
{
    return QStringLiteral(PELLORANTI_SOURCE_DIR "/tests/fixtures/pages/") + QLatin1String(AName);
}

bool processGone(pid_t APid)
{
    return APid > 0 && !QFileInfo::exists(QStringLiteral("/proc/%1").arg(APid));
}

class PageHelperTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        TPageHelper::SetDeadlineMs(0);
        TPageHelper::SetArguments({});
        UseBuildPageHelper();
        TPageHelperLease::StopWaiting();
    }

    QStringList pageLines() const { return FWork.logLines().filter(QStringLiteral("TPageFile:")); }

    TTestWorkFolder FWork{TTestWorkFolder::WithoutDatabase};
};

TEST_F(PageHelperTest, EveryKindOfPageFileIsDescribedAndDrawnInAProcessOfItsOwn)
{
    const QString note = FWork.filePath(QStringLiteral("note.txt"));
    {
        QFile file(note);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Please call before noon.\n");
    }
    const struct
    {
        QString file;
        int pages;
        TPageState state;
        QString logged; // the log line's reason, empty for none
    } cases[] = {
        {fixture("three-pages.pdf"), 3, TPageState::Shown, {}},
        {fixture("fax-g4.tif"), 3, TPageState::Shown, {}},
        {fixture("page.gif"), 1, TPageState::Shown, {}},
        {fixture("locked.pdf"), 1, TPageState::Unreadable, QStringLiteral("locked by a password")},
        {fixture("bomb.png"), 1, TPageState::TooLarge, QStringLiteral("declares 30000 x 30000")},
        {note, 1, TPageState::NotAPage, QStringLiteral("not a page picture")},
    };
    TPageHelper helper;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const qsizetype linesBefore = pageLines().size();
        TPageFileInfo file = helper.Describe(c.file);
        EXPECT_GT(helper.Pid(), 0);
        EXPECT_NE(helper.Pid(), getpid());
        ASSERT_EQ(file.PageCount(), c.pages);
        EXPECT_EQ(file.State(0), c.state);
        const QStringList lines = pageLines().mid(linesBefore);
        if (c.logged.isEmpty()) {
            EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
        } else {
            ASSERT_EQ(lines.size(), 1);
            EXPECT_TRUE(lines[0].contains(c.file) && lines[0].contains(c.logged))
                << lines[0].toStdString();
        }

        // The last page, drawn at a third of a 300 x 400 box: a picture is never enlarged.
        const int last = c.pages - 1;
        QImage picture;
        const auto outcome = helper.Draw(file, last, QSize(100, 133), picture);
        EXPECT_EQ(outcome,
                  c.state == TPageState::Shown ? TPageHelper::TOutcome::Drawn
                                               : TPageHelper::TOutcome::Placeholder);
        if (outcome == TPageHelper::TOutcome::Drawn) {
            EXPECT_EQ(picture.size(), file.RenderSize(last, QSize(100, 133)));
        }
        EXPECT_EQ(pageLines().size(), linesBefore + lines.size()) << "logged once";
    }
}

TEST_F(PageHelperTest, APageThatRunsPastItsBoundsIsAPlaceholderAndItsProcessIsGone)
{
    TPageHelper::SetDeadlineMs(2000);
    const struct
    {
        const char *file;
        QString reason;
    } bombs[] = {
        // Decoded within one drawing step, beyond the renderer's own time check.
        {"jbig2-bomb.pdf", QStringLiteral("took longer than 2000 ms")},
        // Its samples alone need more memory than a drawing process has.
        {"jpx-bomb.pdf",
         QStringLiteral("needs more than the %1 MB").arg(PageLimits::HelperAddressSpaceMb)},
    };
    for (const auto &bomb : bombs) {
        SCOPED_TRACE(bomb.file);
        const qsizetype linesBefore = pageLines().size();
        TPageHelper helper;
        TPageFileInfo file = helper.Describe(fixture(bomb.file));
        ASSERT_EQ(file.PageCount(), 1);
        ASSERT_EQ(file.State(0), TPageState::Shown);
        const pid_t pid = helper.Pid();
        QImage picture;
        const double growth = PeakResidentGrowthMb([&] {
            // A printed A4 page at 300 dpi.
            EXPECT_EQ(helper.Draw(file, 0, QSize(2480, 3508), picture),
                      TPageHelper::TOutcome::Placeholder);
        });
        EXPECT_LT(growth, 100);
        EXPECT_TRUE(picture.isNull());
        EXPECT_EQ(file.State(0), TPageState::Unreadable);
        EXPECT_TRUE(processGone(pid));
        const QStringList lines = pageLines().mid(linesBefore);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].contains(bomb.reason)) << lines[0].toStdString();

        // The next request has a new process.
        EXPECT_EQ(helper.Describe(fixture("page.gif")).State(0), TPageState::Shown);
        EXPECT_NE(helper.Pid(), pid);
    }
}

TEST_F(PageHelperTest, ACrashedProcessGivesThePlaceholderAndTheNextPageANewOne)
{
    TPageHelper::SetArguments({QStringLiteral("--abort-on-file"), QStringLiteral("page.gif")});
    TPageHelper helper;
    TPageFileInfo crashing = helper.Describe(fixture("page.gif"));
    TPageFileInfo next = helper.Describe(fixture("two-pages.tif"));
    const pid_t pid = helper.Pid();
    QImage picture;
    EXPECT_EQ(helper.Draw(crashing, 0, QSize(200, 300), picture),
              TPageHelper::TOutcome::Placeholder);
    EXPECT_TRUE(processGone(pid));
    ASSERT_EQ(pageLines().size(), 1);
    EXPECT_TRUE(pageLines()[0].contains(QStringLiteral("page.gif: its drawing process ended with "
                                                       "signal 6")))
        << pageLines()[0].toStdString();

    EXPECT_EQ(helper.Draw(next, 1, QSize(300, 200), picture), TPageHelper::TOutcome::Drawn);
    EXPECT_EQ(picture.size(), QSize(300, 200));
    // A page known to fail is not tried again.
    EXPECT_EQ(helper.Draw(crashing, 0, QSize(200, 300), picture),
              TPageHelper::TOutcome::Placeholder);
    EXPECT_EQ(pageLines().size(), 1);
}

// A value of a drawing process's /proc entry.
QByteArray procOf(pid_t APid, const char *AEntry)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(APid).arg(QLatin1String(AEntry)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(PageHelperTest, TheProcessHasNoNetworkAndBoundedMemoryAndTime)
{
    TPageHelper helper;
    ASSERT_EQ(helper.Describe(fixture("page.gif")).State(0), TPageState::Shown);
    const pid_t pid = helper.Pid();
    const QByteArray status = procOf(pid, "status");
    EXPECT_TRUE(status.contains("\nSeccomp:\t2\n")) << "socket() refused by a filter";
    EXPECT_TRUE(status.contains("\nNoNewPrivs:\t1\n"));
    EXPECT_NE(QFileInfo(QStringLiteral("/proc/%1/ns/net").arg(pid)).symLinkTarget(),
              QFileInfo(QStringLiteral("/proc/self/ns/net")).symLinkTarget())
        << "a network namespace of its own";
    const QString limits = QString::fromLatin1(procOf(pid, "limits"));
    const auto limit = [&limits](const char *AName) {
        const qsizetype at = limits.indexOf(QLatin1String(AName));
        return limits.mid(at + 26, 42).simplified().split(QLatin1Char(' '));
    };
    EXPECT_EQ(limit("Max address space").value(0),
              QString::number(qint64(PageLimits::HelperAddressSpaceMb) * 1024 * 1024));
    EXPECT_EQ(limit("Max cpu time").value(1),
              QString::number(PageLimits::HelperCpuSecondsPerProcess));
    EXPECT_EQ(limit("Max core file size").value(0), QStringLiteral("0"));
    // Of the program's open files only the channel and the standard streams; no other socket,
    // no file.
    QStringList open;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System)) {
        char target[256] = {};
        readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target - 1);
        open << fd + QLatin1Char('>') + QString::fromLocal8Bit(target);
    }
    SCOPED_TRACE(open.join(QLatin1Char(' ')).toStdString());
    EXPECT_EQ(open.filter(QStringLiteral("socket:")).size(), 1);
    EXPECT_TRUE(open.filter(QStringLiteral("socket:")).value(0).startsWith(QStringLiteral("3>")));
    EXPECT_EQ(open.filter(QStringLiteral(">/")), QStringList{QStringLiteral("0>/dev/null")});
}

// A frame as the protocol sends it: length, then body.
QByteArray framed(const QByteArray &ABody)
{
    const quint32 length = qToBigEndian(quint32(ABody.size()));
    return QByteArray(reinterpret_cast<const char *>(&length), sizeof length) + ABody;
}

// Answers that a drawing process taken over by a sender's file could give, each read by the
// program as it reads an honest one.
TEST_F(PageHelperTest, AnswersNoHonestProcessGivesLeaveThePlaceholder)
{
    using namespace PageProtocol;
    TAnswer huge;
    huge.Drawn = true;
    huge.PictureSize = QSize(50000, 50000);
    huge.PictureFormat = QImage::Format_RGB32;
    huge.BytesPerLine = 200000;
    TAnswer badRows = huge;
    badRows.PictureSize = QSize(100, 100);
    badRows.BytesPerLine = 4;
    TAnswer wrongFormat = badRows;
    wrongFormat.PictureFormat = QImage::Format_RGBA64;
    wrongFormat.BytesPerLine = 800;
    const struct
    {
        const char *what;
        QByteArray bytes;
    } cases[] = {
        {"a picture larger than asked", framed(Encode(TRequestKind::Draw, huge))},
        {"rows that do not fit the picture", framed(Encode(TRequestKind::Draw, badRows))},
        {"a format the program does not take", framed(Encode(TRequestKind::Draw, wrongFormat))},
        {"a frame longer than any answer", QByteArray("\x7f\xff\xff\xff", 4)},
        {"half an answer, then silence", framed(Encode(TRequestKind::Draw, badRows)).left(6)},
    };
    TPageHelper::SetDeadlineMs(1500);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString answer = FWork.filePath(QStringLiteral("answer"));
        {
            QFile file(answer);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.bytes);
        }
        TPageHelper::SetProgram(QStringLiteral("/bin/sh"));
        TPageHelper::SetArguments(
            {QStringLiteral("-c"), QStringLiteral("cat \"$0\" >&3; exec sleep 30"), answer});
        TPageFileInfo file(fixture("page.gif"));
        file.SetFormat(TPageFormat::Gif);
        file.SetPages({{TPageState::Shown, QSizeF(200, 300)}});
        TPageHelper helper;
        QImage picture;
        const qsizetype linesBefore = pageLines().size();
        EXPECT_EQ(helper.Draw(file, 0, QSize(100, 150), picture),
                  TPageHelper::TOutcome::Placeholder);
        const pid_t pid = helper.Pid();
        EXPECT_EQ(pid, 0) << "the process is stopped";
        EXPECT_TRUE(picture.isNull());
        EXPECT_EQ(pageLines().size(), linesBefore + 1);
    }
}

} // namespace
