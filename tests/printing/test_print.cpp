#include "CupsQueue.h"
#include "PageHelper.h"
#include "PrintImage.h"
#include "TestWorkFolder.h"
#include "UDmRecipe.h"
#include "UGridDataList.h"

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Renders the single page of a job at 1 pixel per point.
QImage RenderJob(const QString &pdf, const QString &folder)
{
    const QString base = folder + QStringLiteral("/page");
    QProcess::execute(QStringLiteral("pdftoppm"),
                      {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"),
                       QStringLiteral("-singlefile"), pdf, base});
    return QImage(base + QStringLiteral(".png"));
}

bool IsNear(QRgb pixel, const QColor &colour)
{
    return qAbs(qRed(pixel) - colour.red()) < 40 && qAbs(qGreen(pixel) - colour.green()) < 40
        && qAbs(qBlue(pixel) - colour.blue()) < 40;
}

bool IsDark(QRgb pixel)
{
    return qGray(pixel) < 80;
}

// Copies a page file of tests/fixtures/pages into the working folder.
QString Fixture(const TTestWorkFolder &work, const QString &name)
{
    const QString path = work.filePath(name);
    QFile::remove(path);
    EXPECT_TRUE(
        QFile::copy(QStringLiteral(PELLORANTI_SOURCE_DIR "/tests/fixtures/pages/") + name, path))
        << name.toStdString();
    return path;
}

// Prints on the second queue, so a job that lands on the default one shows a wrong choice.
class PrintImage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        REQUIRE_CUPS_QUEUE(FQueue);
        REQUIRE_CUPS_QUEUE(FDefaultQueue);
        FQueue.clearJobs();
        FDefaultQueue.clearJobs();
        AppConfig = TAppConfig();
        FDm = std::make_unique<TDmRecipe>();
        AppConfig.OutputPrinterName = FQueue.name();
        FLogLinesBefore = int(FWork.logLines().size());
    }
    void TearDown() override { FDm.reset(); }

    // An image file with a left half of one colour and a right half of another.
    QString MakeImage(const QString &name, QSize size, const QColor &left, const QColor &right)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(right);
        QPainter(&image).fillRect(0, 0, size.width() / 2, size.height(), left);
        const QString path = FWork.filePath(name);
        EXPECT_TRUE(image.save(path));
        return path;
    }

    // Prints on the printer of the settings, as the print command does.
    TPrinted Print(const QString &file)
    {
        return ::PrintImage(*FDm, file, AppConfig.OutputPrinterName);
    }

    QStringList NewLogLines() const { return FWork.logLines().mid(FLogLinesBefore); }

    QStringList JobsAfterIdle(const TCupsQueue &queue) const
    {
        EXPECT_TRUE(queue.waitIdle());
        return queue.jobFiles();
    }

    TTestWorkFolder FWork;
    TCupsQueue FQueue{QStringLiteral("TestPDF2")};
    TCupsQueue FDefaultQueue{QStringLiteral("TestPDF")};
    std::unique_ptr<TDmRecipe> FDm;
    int FLogLinesBefore = 0;
};

} // namespace

TEST_F(PrintImage, EachCallIsOnePageJobStretchedOverTheWholePage)
{
    const QString wide = MakeImage("wide.png", {400, 200}, Qt::red, Qt::blue);
    const QString green = MakeImage("green.png", {100, 100}, Qt::green, Qt::green);
    const QString black = MakeImage("black.jpg", {100, 100}, Qt::black, Qt::black);
    for (const QString &file : {wide, green, black})
        EXPECT_EQ(Print(file), TPrinted::Printed);

    const QStringList jobs = JobsAfterIdle(FQueue);
    ASSERT_EQ(jobs.size(), 3);
    EXPECT_TRUE(JobsAfterIdle(FDefaultQueue).isEmpty());

    // Twice as wide as high, on a portrait page: the halves meet in the middle of the page
    // and colour it to the edges.
    const QImage page = RenderJob(jobs[0], FWork.path());
    ASSERT_FALSE(page.isNull());
    const int w = page.width();
    const int h = page.height();
    EXPECT_GT(h, w);
    const std::tuple<int, int, QColor> samples[] = {
        {1, 1, Qt::red},          {w / 2 - 4, h / 2, Qt::red}, {1, h - 2, Qt::red},
        {w / 2 + 4, 1, Qt::blue}, {w - 2, h / 2, Qt::blue},    {w - 2, h - 2, Qt::blue},
    };
    for (const auto &[x, y, colour] : samples)
        EXPECT_TRUE(IsNear(page.pixel(x, y), colour)) << x << "," << y;

    EXPECT_TRUE(IsNear(RenderJob(jobs[1], FWork.path()).pixel(w / 2, h / 2), Qt::green));
    EXPECT_TRUE(IsNear(RenderJob(jobs[2], FWork.path()).pixel(w / 2, h / 2), Qt::black));

    EXPECT_EQ(NewLogLines().mid(0, 3),
              QStringList({"【処方箋印刷】:" + wide, "出力先:TestPDF2", "プリンター:TestPDF2"}));
    EXPECT_EQ(NewLogLines().size(), 9);
}

TEST_F(PrintImage, ThePrescriptionIsInTheDatabaseFileItselfOnceItsPageIsPrinted)
{
    // A page printed for a row that a power cut could still undo (it is only in the unsynced
    // log) would be printed a second time when its mail is taken again.
    const QString id = QStringLiteral("<printed@x>");
    const QString file = FDm->GetImagePath(id) + QStringLiteral("page.png");
    ASSERT_TRUE(QDir().mkpath(FDm->GetImagePath(id)));
    ASSERT_TRUE(QFile::rename(MakeImage("page.png", {100, 100}, Qt::red, Qt::red), file));
    QElapsedTimer clock;
    clock.start();
    ASSERT_GT(TGridDataList().InsertRecipe(QStringLiteral("2015/06/01"), QStringLiteral("09:05:33"),
                                           QStringLiteral("病院"), TArrivalTimeFlag::Now, 1,
                                           TGenericFlag::Wanted, TPrintFlag::NotPrinted,
                                           TStatusFlag::Unprocessed, id),
              0);
    EXPECT_EQ(Print(file), TPrinted::Printed);
    const QStringList inFile = FWork.messageIdsInFileAlone();
    ASSERT_LT(clock.elapsed(), TDmRecipe::MaxUnsyncedMs)
        << "printing outlasted the sync timer, which could have written the row instead";
    EXPECT_EQ(inFile, QStringList{id});
}

TEST_F(PrintImage, NoPrinterOfThatNamePrintsNothing)
{
    const QString file = MakeImage("page.png", {100, 100}, Qt::red, Qt::red);
    for (const QString &name :
         {QStringLiteral("NoSuchQueue"), QString(), QStringLiteral("testpdf2")}) {
        SCOPED_TRACE(name.toStdString());
        FLogLinesBefore = int(FWork.logLines().size());
        AppConfig.OutputPrinterName = name;
        EXPECT_EQ(Print(file), TPrinted::Failed);
        const QStringList lines = NewLogLines();
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(lines[0], "【処方箋印刷】:" + file);
        EXPECT_EQ(lines[1], "出力先:" + name);
        EXPECT_TRUE(lines[2].startsWith("TDmRecipe.PrintImage:")) << lines[2].toStdString();
    }
    EXPECT_TRUE(JobsAfterIdle(FQueue).isEmpty());
    EXPECT_TRUE(JobsAfterIdle(FDefaultQueue).isEmpty());
}

TEST_F(PrintImage, AFailureBeforeTheJobIsLoggedAndSendsNothing)
{
    const QString good = MakeImage("page.png", {100, 100}, Qt::red, Qt::red);
    const QString broken = FWork.filePath("broken.png");
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
    }
    struct TCase
    {
        const char *name;
        QString file;
        bool rejecting; // the queue refuses new jobs
        QStringList after; // how the lines after the first three begin
        TPrinted printed; // what PrintImage answers
    };
    const TCase cases[] = {
        // No page to print, so nothing failed: a note next to the scans keeps the row printable.
        {"not a picture", broken, false, {"TPageFile:"}, TPrinted::NoPage},
        {"queue rejects jobs", good, true, {"TDmRecipe.PrintImage:"}, TPrinted::Failed},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        FLogLinesBefore = int(FWork.logLines().size());
        if (c.rejecting) {
            ASSERT_EQ(QProcess::execute("cupsreject", {FQueue.name()}), 0);
        }
        EXPECT_EQ(Print(c.file), c.printed);
        if (c.rejecting) {
            ASSERT_EQ(QProcess::execute("cupsaccept", {FQueue.name()}), 0);
        }
        const QStringList lines = NewLogLines();
        ASSERT_EQ(lines.size(), 3 + c.after.size());
        EXPECT_EQ(lines[2], "プリンター:TestPDF2");
        for (int i = 0; i < c.after.size(); ++i)
            EXPECT_TRUE(lines[3 + i].startsWith(c.after[i])) << lines[3 + i].toStdString();
    }
    EXPECT_TRUE(JobsAfterIdle(FQueue).isEmpty());
    EXPECT_TRUE(JobsAfterIdle(FDefaultQueue).isEmpty());
}

TEST_F(PrintImage, EveryPageOfEveryFileIsAJobInPageOrderAndATextPrintsNothing)
{
    const QString note = FWork.filePath("note.txt");
    {
        QFile file(note);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Please call before noon.\n");
    }
    // A placeholder printed in place of a page does not count as the page printed.
    const std::pair<QString, TPrinted> files[] = {
        {Fixture(FWork, "three-pages.pdf"), TPrinted::Printed},
        {Fixture(FWork, "fax-g4.tif"), TPrinted::Printed},
        {note, TPrinted::NoPage},
        {Fixture(FWork, "bomb.png"), TPrinted::Failed},
        {Fixture(FWork, "locked.pdf"), TPrinted::Failed},
        {FWork.filePath("missing.png"), TPrinted::Failed}};
    for (const auto &[file, printed] : files)
        EXPECT_EQ(Print(file), printed) << file.toStdString();
    {
        // A page that decodes billions of pixels in one drawing step is stopped at its deadline.
        TPageHelper::SetDeadlineMs(3000);
        const auto restore = qScopeGuard([] { TPageHelper::SetDeadlineMs(0); });
        EXPECT_EQ(Print(Fixture(FWork, "jbig2-bomb.pdf")), TPrinted::Failed);
    }

    const QStringList jobs = JobsAfterIdle(FQueue);
    ASSERT_EQ(jobs.size(), 10);
    // Blue, green, red: the scanned PDF's pages; then the fax pages with their block in the
    // first, second and last third; all upright (the black band at the top).
    const QColor colours[] = {QColor(0x20, 0x60, 0xd0), QColor(0x20, 0xa0, 0x40),
                              QColor(0xd0, 0x30, 0x20)};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const QImage page = RenderJob(jobs[i], FWork.path());
        ASSERT_FALSE(page.isNull());
        const int w = page.width();
        const int h = page.height();
        EXPECT_GT(h, w);
        EXPECT_TRUE(IsDark(page.pixel(w / 2, 3)));
        EXPECT_FALSE(IsDark(page.pixel(w / 2, h - 3)));
        if (i < 3) {
            EXPECT_TRUE(IsNear(page.pixel(w / 2, h / 2), colours[i]));
        } else {
            for (int third = 0; third < 3; ++third)
                EXPECT_EQ(IsDark(page.pixel(w * (2 * third + 1) / 6, h / 2)), third == i - 3)
                    << third;
        }
    }
    // The picture that declares 30000 x 30000 pixels, the locked PDF, the missing file and the
    // page stopped at its deadline print as the placeholder page: white with writing, no band.
    for (int i = 6; i < 10; ++i) {
        SCOPED_TRACE(i);
        const QImage placeholder = RenderJob(jobs[i], FWork.path());
        EXPECT_FALSE(IsDark(placeholder.pixel(placeholder.width() / 2, 3)));
        int dark = 0;
        for (int y = 0; y < placeholder.height(); y += 2)
            for (int x = 0; x < placeholder.width(); x += 2)
                dark += IsDark(placeholder.pixel(x, y)) ? 1 : 0;
        EXPECT_GT(dark, 20);
    }

    // One line for each file that is no page or cannot be shown, and none besides.
    const QStringList lines = NewLogLines();
    EXPECT_EQ(lines.filter("TPageFile:").size(), 5) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter("TDmRecipe.PrintImage:"), QStringList());
}
