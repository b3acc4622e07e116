// The page drawing process through the program's side of it: page files of every kind
// described and drawn there, its bounds (deadline, memory, network), a crash, and answers no
// honest drawing process gives.
#include "BuildPageHelper.h"
#include "PageHelper.h"
#include "PageLimits.h"
#include "PageProtocol.h"
#include "ResidentMemory.h"
#include "TestWorkFolder.h"

#include "PageFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QScopeGuard>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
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

// The fields of a drawing process's /proc/PID/stat after its command name: state, ppid, pgrp,
// session, tty_nr, ...
QStringList statOf(pid_t APid)
{
    const QByteArray stat = procOf(APid, "stat");
    return QString::fromLatin1(stat.mid(stat.lastIndexOf(')') + 2)).split(QLatin1Char(' '));
}

TEST_F(PageHelperTest, TheProcessHoldsNothingButThePageItWasGiven)
{
    TPageHelper helper;
    ASSERT_EQ(helper.Describe(fixture("page.gif")).State(0), TPageState::Shown);
    const pid_t pid = helper.Pid();
    // Every layer is in force on this machine's kernel (6.x, Landlock, user namespaces).
    EXPECT_EQ(helper.Reach().Missing(), QStringList());
    EXPECT_GE(helper.Reach().LandlockAbi, 1);
    const QByteArray status = procOf(pid, "status");
    EXPECT_TRUE(status.contains("\nSeccomp:\t2\n")) << "a seccomp filter";
    EXPECT_TRUE(status.contains("\nNoNewPrivs:\t1\n"));
    EXPECT_TRUE(status.contains("\nCapEff:\t0000000000000000\n")) << status.toStdString();
    for (const char *space : {"net", "mnt", "user"}) {
        const QString entry = QStringLiteral("/proc/%1/ns/") + QLatin1String(space);
        EXPECT_NE(QFileInfo(entry.arg(pid)).symLinkTarget(),
                  QFileInfo(entry.arg(QStringLiteral("self"))).symLinkTarget())
            << "a namespace of its own: " << space;
    }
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
    EXPECT_EQ(limit("Max processes"), (QStringList{QStringLiteral("0"), QStringLiteral("0")}));
    // A session of its own, without a terminal; nothing of the program's environment; the
    // root folder as its working folder.
    const QStringList stat = statOf(pid);
    EXPECT_EQ(stat.value(3), QString::number(pid)) << "session";
    EXPECT_EQ(stat.value(4), QStringLiteral("0")) << "controlling terminal";
    EXPECT_EQ(procOf(pid, "environ"), QByteArray("LANG=C.UTF-8", 13));
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget(),
              QStringLiteral("/"));

    // Of the program's open files only the channel and the page it was given; the standard
    // streams on /dev/null. Every other descriptor is Qt's wake-up event or a font or Poppler
    // data file opened for reading before the sandbox (PageDataFiles); none is open for writing.
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    const QStringList entries =
        fds.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    ASSERT_GT(entries.size(), 3);
    QStringList sockets;
    for (const QString &fd : entries) {
        char target[4096] = {};
        readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target - 1);
        const QString path = QString::fromLocal8Bit(target);
        SCOPED_TRACE((fd + QLatin1Char('>') + path).toStdString());
        if (fd.toInt() <= 2) {
            EXPECT_EQ(path, QStringLiteral("/dev/null"));
            continue;
        }
        if (path.startsWith(QStringLiteral("socket:"))) {
            sockets << fd;
            continue;
        }
        if (path == QStringLiteral("anon_inode:[eventfd]"))
            continue;
        // The page it was given stays open for the next request about it.
        EXPECT_TRUE(path == fixture("page.gif")
                    || path.startsWith(QStringLiteral("/usr/share/fonts/"))
                    || path.startsWith(QStringLiteral("/usr/share/poppler/"))
                    || path.startsWith(QStringLiteral("/usr/local/share/fonts/")));
        const QByteArray info = procOf(pid, QStringLiteral("fdinfo/%1").arg(fd).toLatin1());
        const qsizetype flags = info.indexOf("flags:\t");
        EXPECT_EQ(info.mid(flags + 7, 7).toInt(nullptr, 8) & O_ACCMODE, O_RDONLY);
    }
    EXPECT_EQ(sockets, QStringList{QStringLiteral("3")});
}

// Files that the clerk's account may write, as the program's: the database, the password key
// and a file in the home folder.
struct TForbiddenFiles
{
    QString Database, Key, HomeFile;
};

TForbiddenFiles makeForbiddenFiles(const TTestWorkFolder &AWork)
{
    const TForbiddenFiles files{
        AWork.filePath(QStringLiteral("recipe.db")),
        AWork.filePath(QStringLiteral("home/.config/Pelloranti/password.key")),
        AWork.filePath(QStringLiteral("home/.bashrc"))};
    for (const QString &path : {files.Database, files.Key, files.HomeFile}) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("kept\n");
    }
    return files;
}

// What the test build of the drawing process tried, as its log lines say: act -> how it went.
QMap<QString, QString> forbiddenOutcomes(const QStringList &ALines)
{
    QMap<QString, QString> outcome;
    for (const QString &line : ALines) {
        const qsizetype at = line.indexOf(QStringLiteral("forbidden:"));
        if (at >= 0)
            outcome[line.mid(at + 10).section(QStringLiteral(": "), 0, 0)] =
                line.mid(at + 10).section(QStringLiteral(": "), 1);
    }
    return outcome;
}

// A sender's file that took the drawing process over tries, from inside it, what the review
// showed: change the database, the key file and the home folder, run a shell, start processes
// that outlive it, reach the network, signal or trace the program, use a terminal.
TEST_F(PageHelperTest, EveryActTheSandboxForbidsIsRefused)
{
    const TForbiddenFiles files = makeForbiddenFiles(FWork);
    TPageHelper::SetProgram(QStringLiteral(PELLORANTI_PAGES_TRYOUT_PROGRAM));
    TPageHelper::SetArguments(
        {QStringLiteral("--try-forbidden"), files.Database, files.Key, files.HomeFile});
    TPageHelper helper;
    const qsizetype before = FWork.logLines().size();
    EXPECT_EQ(helper.Describe(fixture("page.gif")).State(0), TPageState::Shown);
    EXPECT_EQ(helper.Reach().Missing(), QStringList());
    const QMap<QString, QString> outcome = forbiddenOutcomes(FWork.logLines().mid(before));
    QStringList acts{
        QStringLiteral("open the database for writing"),
        QStringLiteral("read the key file"),
        QStringLiteral("open the key file for writing"),
        QStringLiteral("open a file in the home folder for writing"),
        QStringLiteral("make a file in the home folder"),
        QStringLiteral("fork"),
        QStringLiteral("clone3"),
        QStringLiteral("spawn /bin/true"),
        QStringLiteral("open a unix socket"),
        QStringLiteral("open an internet socket"),
        QStringLiteral("io_uring"),
        QStringLiteral("signal the program (0)"),
        QStringLiteral("signal the program (SIGCONT)"),
        QStringLiteral("trace the program"),
        QStringLiteral("read the program's memory"),
        QStringLiteral("type into the terminal on fd 0"),
        QStringLiteral("type into the terminal on fd 1"),
        QStringLiteral("type into the terminal on fd 2"),
        QStringLiteral("open /dev/tty"),
        QStringLiteral("run /bin/sh"),
    };
    acts.sort();
    EXPECT_EQ(outcome.keys(), acts);
    for (const QString &act : std::as_const(acts)) {
        SCOPED_TRACE(act.toStdString());
        EXPECT_TRUE(outcome.value(act).startsWith(QStringLiteral("refused (")))
            << outcome.value(act).toStdString();
    }
    // Nothing was changed, and the process is still there to draw.
    for (const QString &path : {files.Database, files.Key, files.HomeFile}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("kept\n"));
    }
    EXPECT_FALSE(
        QFileInfo::exists(FWork.filePath(QStringLiteral("home/made-by-the-drawing-process"))));
    EXPECT_GT(helper.Pid(), 0);
    EXPECT_FALSE(processGone(helper.Pid()));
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
            // Ready, sandboxed as it says; then the answer.
            file.write(framed(Encode(THello{0x3ff, 7})) + c.bytes);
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

// Every page fixture drawn in the sandboxed process is the same, pixel for pixel, as drawn in
// this process without a sandbox: nothing drawing needs was taken away (image plugins, Poppler,
// fonts standing in for those a PDF does not embed, CMaps). Files made to cost time or memory
// are left out: this process has no bounds.
TEST_F(PageHelperTest, EveryPageFixtureDrawsTheSameInTheSandbox)
{
    const QDir fixtures(QStringLiteral(PELLORANTI_SOURCE_DIR "/tests/fixtures/pages"));
    const QStringList costly{QStringLiteral("jbig2-bomb.pdf"), QStringLiteral("jpx-bomb.pdf"),
                             QStringLiteral("nested-forms.pdf"), QStringLiteral("huge-page.pdf")};
    TPageHelper helper;
    int drawn = 0;
    for (const QString &name : fixtures.entryList(QDir::Files)) {
        if (name.endsWith(QStringLiteral(".sh")) || costly.contains(name))
            continue;
        SCOPED_TRACE(name.toStdString());
        TPageFile here(fixtures.filePath(name));
        TPageFileInfo there = helper.Describe(fixtures.filePath(name));
        ASSERT_EQ(there.PageCount(), here.PageCount());
        for (int page = 0; page < std::min(3, here.PageCount()); ++page) {
            SCOPED_TRACE(page);
            EXPECT_EQ(there.State(page), here.State(page));
            EXPECT_EQ(there.PageSize(page), here.PageSize(page));
            const QSize wanted(300, 400);
            QImage picture;
            const auto outcome = helper.Draw(there, page, wanted, picture);
            QImage expected = here.Draw(page, wanted);
            ASSERT_EQ(outcome == TPageHelper::TOutcome::Drawn, !expected.isNull());
            if (expected.isNull())
                continue;
            if (!PageProtocol::IsCarriedFormat(expected.format()))
                expected = expected.convertToFormat(picture.format());
            EXPECT_EQ(picture.format(), expected.format());
            EXPECT_TRUE(picture == expected) << "drawn differently";
            ++drawn;
        }
    }
    EXPECT_GE(drawn, 15);

    // The text of the page in fonts it does not embed is there: the top band of the page, where
    // its lines are, is not blank.
    TPageFileInfo fonts = helper.Describe(fixture("fonts.pdf"));
    QImage page;
    ASSERT_EQ(helper.Draw(fonts, 0, QSize(595, 842), page), TPageHelper::TOutcome::Drawn);
    int dark = 0;
    for (int y = 60; y < 260; ++y)
        for (int x = 0; x < page.width(); ++x)
            dark += qGray(page.pixel(x, y)) < 128;
    EXPECT_GT(dark, 2000) << "Latin and Japanese text drawn";
}

// The drawing process ends with the program that started it, even while its channel is still
// open (held by another process): SIGKILL as the program's parent-death signal. Left out in the
// test build, the process stays, which shows that the signal is what ends it.
TEST_F(PageHelperTest, TheProcessEndsWithTheProgramThatStartedIt)
{
    for (const bool leftOut : {false, true}) {
        SCOPED_TRACE(leftOut ? "parent-death signal left out" : "sandboxed");
        const QByteArray program = leftOut ? QByteArray(PELLORANTI_PAGES_TRYOUT_PROGRAM)
                                           : TPageHelper::Program().toLocal8Bit();
        QList<QByteArray> arguments{program};
        if (leftOut)
            arguments << "--leave-out"
                      << "parent-death signal";
        std::vector<char *> argv;
        for (QByteArray &argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        char *environment[] = {nullptr};
        int link[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link), 0);
        // A program of a moment: it starts the process, waits for its hello, hands its end of
        // the channel and the process's id over, and ends.
        const pid_t program_ = fork();
        ASSERT_GE(program_, 0);
        if (program_ == 0) {
            int channel[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0)
                _exit(1);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, channel[1], PageProtocol::ChannelFd);
            pid_t helper = 0;
            if (posix_spawn(&helper, argv[0], &actions, nullptr, argv.data(), environment) != 0)
                _exit(2);
            char hello[64];
            if (read(channel[0], hello, sizeof hello) <= 0)
                _exit(3);
            iovec data{&helper, sizeof helper};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
            msghdr message{};
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr *header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            memcpy(CMSG_DATA(header), &channel[0], sizeof(int));
            _exit(sendmsg(link[1], &message, 0) == sizeof helper ? 0 : 4);
        }
        close(link[1]);
        pid_t helper = 0;
        iovec data{&helper, sizeof helper};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ASSERT_EQ(recvmsg(link[0], &message, MSG_CMSG_CLOEXEC), ssize_t(sizeof helper));
        close(link[0]);
        int channel = -1;
        memcpy(&channel, CMSG_DATA(CMSG_FIRSTHDR(&message)), sizeof channel);
        const auto closed = qScopeGuard([channel] { close(channel); });
        int status = 0;
        ASSERT_EQ(waitpid(program_, &status, 0), program_);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // Gone, or a zombie until whoever adopted it reaps it.
        const auto ended = [helper] {
            const QStringList stat = statOf(helper);
            return processGone(helper) || stat.value(0) == QStringLiteral("Z");
        };
        QElapsedTimer waited;
        waited.start();
        while (!ended() && waited.elapsed() < 2000)
            QThread::msleep(10);
        EXPECT_EQ(ended(), !leftOut);
        if (!ended())
            kill(helper, SIGKILL);
    }
}

// Sandbox layers that the system does not offer: the process draws all the same, and the
// program says which are missing in one line per program run, not one per process.
TEST_F(PageHelperTest, AMissingSandboxLayerIsLoggedOncePerRun)
{
    TPageHelper::SetProgram(QStringLiteral(PELLORANTI_PAGES_TRYOUT_PROGRAM));
    TPageHelper::SetArguments(
        {QStringLiteral("--leave-out"), QStringLiteral("landlock,empty root")});
    for (int process = 0; process < 2; ++process) {
        TPageHelper helper;
        EXPECT_EQ(helper.Describe(fixture("three-pages.pdf")).PageCount(), 3);
        EXPECT_EQ(helper.Reach().Missing(),
                  (QStringList{QStringLiteral("landlock"), QStringLiteral("empty root")}));
    }
    const QStringList lines = FWork.logLines().filter(QStringLiteral("TPageHelper:"));
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("runs without: landlock, empty root; pages are "
                                                 "drawn all the same")))
        << lines[0].toStdString();
}

// No drawing process: its program is missing, or ends before it is ready. Warming up says so
// (once in the log, and from then on to the window); pages cannot be counted, and are never
// taken as one page each.
TEST_F(PageHelperTest, NoDrawingProcessIsSaidAndItsPagesAreNotCounted)
{
    const QString missing = FWork.filePath(QStringLiteral("no-such-pelloranti-pages"));
    for (const QString &program : {missing, QStringLiteral("/bin/false")}) {
        SCOPED_TRACE(program.toStdString());
        TPageHelperLease::StopWaiting();
        TPageHelper::SetProgram(program);
        QString reason;
        const std::optional<int> pages =
            CountPages({fixture("three-pages.pdf"), fixture("page.gif")}, reason);
        EXPECT_FALSE(pages.has_value());
        EXPECT_TRUE(reason.contains(program)) << reason.toStdString();
    }
    TPageHelperLease::StopWaiting();
    TPageHelper::SetProgram(missing);
    const qsizetype before = FWork.logLines().filter(QStringLiteral("TPageHelper:")).size();
    EXPECT_FALSE(TPageHelperLease::Warm());
    EXPECT_FALSE(TPageHelperLease::Warm());
    EXPECT_TRUE(TPageHelperLease::StartProblem().contains(QStringLiteral("cannot be started")))
        << TPageHelperLease::StartProblem().toStdString();
    EXPECT_LE(FWork.logLines().filter(QStringLiteral("TPageHelper:")).size(), before + 1);

    UseBuildPageHelper();
    EXPECT_TRUE(TPageHelperLease::Warm());
    EXPECT_TRUE(TPageHelperLease::StartProblem().isEmpty());
    QString reason;
    EXPECT_EQ(CountPages({fixture("three-pages.pdf"), fixture("page.gif")}, reason), 4);
}

} // namespace
