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
// frame as they are in memory. The program reads every answer as hostile input: the drawing
// process has parsed a sender's bytes.
namespace PageProtocol {

// The channel's descriptor in the drawing process.
inline constexpr int ChannelFd = 3;
// No frame is larger (a description of MaxPagesPerFile pages and its log lines fits easily).
inline constexpr quint32 MaxFrameBytes = 1024 * 1024;
// Exit status of a drawing process whose memory ran out: its limit, not a fault.
inline constexpr int ExitOutOfMemory = 86;

enum class TRequestKind : quint8 { Describe = 1, Draw = 2 };

struct TRequest
{
    TRequestKind Kind = TRequestKind::Describe;
    QString FileName;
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

    explicit TChannel(int AFd)
        : FFd(AFd)
    {
    }

    TResult Write(const char *AData, qint64 ABytes, const QDeadlineTimer &ADeadline,
                  const TStillWanted &AStillWanted = {});
    TResult Read(char *AData, qint64 ABytes, const QDeadlineTimer &ADeadline,
                 const TStillWanted &AStillWanted = {});
    TResult WriteFrame(const QByteArray &AFrame, const QDeadlineTimer &ADeadline,
                       const TStillWanted &AStillWanted = {});
    TResult ReadFrame(QByteArray &AFrame, const QDeadlineTimer &ADeadline,
                      const TStillWanted &AStillWanted = {});

private:
    // Waits until the descriptor is ready for AEvents; Ok, TimedOut or GivenUp.
    TResult Wait(short AEvents, const QDeadlineTimer &ADeadline, const TStillWanted &AStillWanted);

    int FFd;
};

} // namespace PageProtocol
