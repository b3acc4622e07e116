#pragma once

#include "PageFileInfo.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

// What the program and its page drawing process say to each other over one stream socket:
// frames of a 32-bit length and a QDataStream body; the rows of a drawn picture follow their
// frame as they are in memory. The process's first frame is its hello, sent once it is
// sandboxed. Each request carries the page file as an open descriptor (SCM_RIGHTS on its first
// byte): the process opens no file itself. The program reads every answer as hostile input:
// the drawing process has parsed a sender's bytes.
namespace PageProtocol {

// The channel's descriptor in the drawing process.
inline constexpr int ChannelFd = 3;
// No frame is larger (a description of MaxPagesPerFile pages and its log lines fits easily).
inline constexpr quint32 MaxFrameBytes = 1024 * 1024;
// Exit status of a drawing process whose memory ran out: its limit, not a fault.
inline constexpr int ExitOutOfMemory = 86;

enum class TRequestKind : quint8 { Describe = 1, Draw = 2 };

// The process's first frame: the sandbox layers in force (TSandboxReach::Bits).
struct THello
{
    quint32 Layers = 0;
    qint32 LandlockAbi = 0;
};

struct TRequest
{
    TRequestKind Kind = TRequestKind::Describe;
    QString FileName; // for log lines only: the file itself comes as a descriptor
    int Page = 0; // Draw: 0-based page
    QSize Wanted; // Draw: the size asked for (the answer may be smaller, see RenderSize)
};

// The answer's frame. Describe: Log, File, Retiring. Draw: Log, Page (the page's state after
// the drawing), Retiring and, when the page was drawn, the picture's layout (its rows follow).
struct TAnswer
{
    QStringList Log; // lines the drawing process would have logged, in order
    TPageFileInfo File;
    TPageInfo Page;
    bool Retiring = false; // the process ends after this answer
    bool Drawn = false;
    QSize PictureSize;
    QImage::Format PictureFormat = QImage::Format_Invalid;
    qsizetype BytesPerLine = 0;
    QList<QRgb> ColorTable;
};

QByteArray Encode(const THello &AHello);
bool Decode(const QByteArray &AFrame, THello &AHello);
QByteArray Encode(const TRequest &ARequest);
bool Decode(const QByteArray &AFrame, TRequest &ARequest);
QByteArray Encode(TRequestKind AKind, const TAnswer &AAnswer);
// False for an answer no honest drawing process gives: a picture larger than AWanted or than
// PageLimits::MaxPicturePixels, a format or row length the program does not take.
bool Decode(const QByteArray &AFrame, TRequestKind AKind, const QSize &AWanted, TAnswer &AAnswer);

// The picture formats that travel as they are; others are converted first.
bool IsCarriedFormat(QImage::Format AFormat);

// Blocking reads and writes of one socket descriptor, each bounded by a deadline and by a
// question asked every few tens of milliseconds whether the caller still wants the answer.
class TChannel
{
public:
    enum class TResult { Ok, Closed, TimedOut, GivenUp, TooLong };
    using TStillWanted = std::function<bool()>;

    // AAcceptFiles: descriptors that come with the bytes read are kept for TakeFiles (the
    // drawing process's side); otherwise the system closes them unseen.
    explicit TChannel(int AFd, bool AAcceptFiles = false)
        : FFd(AFd)
        , FAcceptFiles(AAcceptFiles)
    {
    }
    ~TChannel();
    TChannel(const TChannel &) = delete;
    TChannel &operator=(const TChannel &) = delete;

    // AFile, when not -1, goes with the first byte written.
    TResult Write(const char *AData, qint64 ABytes, const QDeadlineTimer &ADeadline,
                  const TStillWanted &AStillWanted = {}, int AFile = -1);
    TResult Read(char *AData, qint64 ABytes, const QDeadlineTimer &ADeadline,
                 const TStillWanted &AStillWanted = {});
    TResult WriteFrame(const QByteArray &AFrame, const QDeadlineTimer &ADeadline,
                       const TStillWanted &AStillWanted = {}, int AFile = -1);
    TResult ReadFrame(QByteArray &AFrame, const QDeadlineTimer &ADeadline,
                      const TStillWanted &AStillWanted = {});
    // The descriptors received since the last call, now the caller's to close.
    QList<int> TakeFiles();

private:
    // Waits until the descriptor is ready for AEvents; Ok, TimedOut or GivenUp.
    TResult Wait(short AEvents, const QDeadlineTimer &ADeadline, const TStillWanted &AStillWanted);

    int FFd;
    bool FAcceptFiles;
    QList<int> FFiles;
};

} // namespace PageProtocol
