/*
 * Turns hellos, requests and answers into QDataStream frames and moves them over a socket. Frames
 * carry no field names, so each Encode and its Decode must keep the same fields in the same order.
 * TChannel puts a 4-byte length before a frame; WriteFrame and ReadFrame rest on Write and Read,
 * which call Wait before each non-blocking transfer. Received descriptors gather in FFiles until
 * TakeFiles hands them over. After a result other than Ok the stream may stand in the middle of a
 * frame, so the next read need not begin at a length.
 */
#include "PageProtocol.h"

#include "PageLimits.h"

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace PageProtocol {

namespace {

// How often a wait asks whether its answer is still wanted.
constexpr int StillWantedEveryMs = 40;
// Log lines of one answer, and the length of each: far more than any honest answer holds.
constexpr int MaxLogLines = 1000;
constexpr int MaxLogLineLength = 4096;

// Pinned so that both ends lay out strings, sizes and lists alike, whatever the default of the Qt
// they run with.
constexpr QDataStream::Version StreamVersion = QDataStream::Qt_6_4;

// Both limits are inclusive, and a line's length counts UTF-16 units, not bytes.
bool soundLog(const QStringList &ALog)
{
    return ALog.size() <= MaxLogLines
        && std::all_of(ALog.cbegin(), ALog.cend(),
                       [](const QString &ALine) { return ALine.size() <= MaxLogLineLength; });
}

} // namespace

// Decode refuses an answer in any format not listed here, so a format added to this list is also
// one the program accepts.
bool IsCarriedFormat(QImage::Format AFormat)
{
    switch (AFormat) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale8:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGB888:
        return true;
    default:
        return false;
    }
}

QByteArray Encode(const THello &AHello)
{
    QByteArray frame;
    QDataStream out(&frame, QIODevice::WriteOnly);
    out.setVersion(StreamVersion);
    out << AHello.Layers << AHello.LandlockAbi;
    return frame;
}

bool Decode(const QByteArray &AFrame, THello &AHello)
{
    QDataStream in(AFrame);
    in.setVersion(StreamVersion);
    in >> AHello.Layers >> AHello.LandlockAbi;
    // Bytes left over fail the hello just as missing ones do.
    return in.status() == QDataStream::Ok && in.atEnd();
}

QByteArray Encode(const TRequest &ARequest)
{
    QByteArray frame;
    QDataStream out(&frame, QIODevice::WriteOnly);
    out.setVersion(StreamVersion);
    out << quint8(ARequest.Kind) << ARequest.FileName;
    if (ARequest.Kind == TRequestKind::Draw)
        out << qint32(ARequest.Page) << ARequest.Wanted;
    return frame;
}

bool Decode(const QByteArray &AFrame, TRequest &ARequest)
{
    QDataStream in(AFrame);
    in.setVersion(StreamVersion);
    quint8 kind = 0;
    in >> kind >> ARequest.FileName;
    // The cast takes any byte; the return below sorts it out. A kind of 7 reads no page or size
    // and is refused.
    ARequest.Kind = TRequestKind(kind);
    if (ARequest.Kind == TRequestKind::Draw) {
        qint32 page = 0;
        in >> page >> ARequest.Wanted;
        ARequest.Page = page;
    }
    return in.status() == QDataStream::Ok
        && (ARequest.Kind == TRequestKind::Describe || ARequest.Kind == TRequestKind::Draw);
}

// The kind is not written into the frame: the reader has to pass Decode the kind it asked for.
QByteArray Encode(TRequestKind AKind, const TAnswer &AAnswer)
{
    QByteArray frame;
    QDataStream out(&frame, QIODevice::WriteOnly);
    out.setVersion(StreamVersion);
    out << AAnswer.Log << AAnswer.Retiring;
    if (AKind == TRequestKind::Describe) {
        out << AAnswer.File;
        return frame;
    }
    out << AAnswer.Page << AAnswer.Drawn;
    if (AAnswer.Drawn)
        out << AAnswer.PictureSize << qint32(AAnswer.PictureFormat) << qint64(AAnswer.BytesPerLine)
            << AAnswer.ColorTable;
    return frame;
}

// AAnswer is filled while reading, so after false it may hold refused values and must not be used.
bool Decode(const QByteArray &AFrame, TRequestKind AKind, const QSize &AWanted, TAnswer &AAnswer)
{
    QDataStream in(AFrame);
    in.setVersion(StreamVersion);
    in >> AAnswer.Log >> AAnswer.Retiring;
    if (AKind == TRequestKind::Describe) {
        in >> AAnswer.File;
        return in.status() == QDataStream::Ok && soundLog(AAnswer.Log);
    }
    in >> AAnswer.Page >> AAnswer.Drawn;
    // Checked before Drawn is looked at: a frame cut short would otherwise pass as an answer
    // without a picture.
    if (in.status() != QDataStream::Ok || !soundLog(AAnswer.Log))
        return false;
    if (!AAnswer.Drawn)
        return true;
    qint32 format = 0;
    qint64 bytesPerLine = 0;
    in >> AAnswer.PictureSize >> format >> bytesPerLine >> AAnswer.ColorTable;
    AAnswer.PictureFormat = QImage::Format(format);
    AAnswer.BytesPerLine = qsizetype(bytesPerLine);
    const QSize &size = AAnswer.PictureSize;
    // A picture may come a pixel larger than asked, from rounding in a decoder's scaling.
    if (in.status() != QDataStream::Ok || size.isEmpty() || size.width() > AWanted.width() + 1
        || size.height() > AWanted.height() + 1 || PixelsOf(size) > PageLimits::MaxPicturePixels
        || !IsCarriedFormat(AAnswer.PictureFormat) || AAnswer.ColorTable.size() > 256)
        return false;
    // The row length a QImage of this size and format has in the program too.
    const qint64 depth = QImage::toPixelFormat(AAnswer.PictureFormat).bitsPerPixel();
    // Rows are padded to 32 bits: 10 pixels of RGB888 are 240 bits, giving 8 words or 32 bytes; 10
    // pixels of Mono give 4 bytes.
    return bytesPerLine == ((qint64(size.width()) * depth + 31) / 32) * 4;
}

// Ok also covers a hang-up or socket error, which poll reports as ready; the send or receive that
// follows then finds it out.
TChannel::TResult TChannel::Wait(short AEvents, const QDeadlineTimer &ADeadline,
                                 const TStillWanted &AStillWanted)
{
    for (;;) {
        if (AStillWanted && !AStillWanted())
            return TResult::GivenUp;
        // Negative means a deadline that never expires, 0 one that has passed.
        const qint64 left = ADeadline.remainingTime();
        if (left == 0)
            return TResult::TimedOut;
        // With 100 ms left it sleeps 40 and asks again; with 15 ms left it sleeps 15, so the
        // deadline is not overslept by a whole slice.
        int slice = left < 0 ? StillWantedEveryMs : int(std::min<qint64>(left, StillWantedEveryMs));
        // With neither a question nor a deadline there is nothing to wake for, so poll sleeps
        // until the socket is ready.
        if (!AStillWanted && left < 0)
            slice = -1;
        pollfd fd{FFd, AEvents, 0};
        const int ready = ::poll(&fd, 1, slice);
        if (ready > 0)
            return TResult::Ok;
        if (ready < 0 && errno != EINTR)
            return TResult::Closed;
    }
}

// Closes received descriptors that nobody took; FFd itself stays open and belongs to the caller.
TChannel::~TChannel()
{
    for (const int fd : std::as_const(FFiles))
        ::close(fd);
}

QList<int> TChannel::TakeFiles()
{
    // The list is emptied as it is handed over, so the destructor cannot close the same
    // descriptors again.
    return std::exchange(FFiles, {});
}

TChannel::TResult TChannel::Write(const char *AData, qint64 ABytes, const QDeadlineTimer &ADeadline,
                                  const TStillWanted &AStillWanted, int AFile)
{
    // With no bytes to write the loop is skipped, and AFile is not sent either.
    while (ABytes > 0) {
        if (const TResult ready = Wait(POLLOUT, ADeadline, AStillWanted); ready != TResult::Ok)
            return ready;
        iovec data{const_cast<char *>(AData), size_t(ABytes)};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        // Aligned because the buffer is accessed as a cmsghdr; CMSG_SPACE includes the padding
        // that CMSG_LEN below leaves out.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        if (AFile >= 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr *header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &AFile, sizeof(int));
        }
        // No SIGPIPE: a drawing process that died is an answer, not the end of the program.
        const ssize_t written = ::sendmsg(FFd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0) {
            // Nothing was sent, so AFile is still set and the next attempt carries it again.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return TResult::Closed;
        }
        // The descriptor went with the first byte.
        AFile = -1;
        AData += written;
        ABytes -= written;
    }
    return TResult::Ok;
}

TChannel::TResult TChannel::Read(char *AData, qint64 ABytes, const QDeadlineTimer &ADeadline,
                                 const TStillWanted &AStillWanted)
{
    while (ABytes > 0) {
        if (const TResult ready = Wait(POLLIN, ADeadline, AStillWanted); ready != TResult::Ok)
            return ready;
        ssize_t got = 0;
        if (FAcceptFiles) {
            iovec data{AData, size_t(ABytes)};
            msghdr message{};
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            // Room for a few: a request carries one; more are closed below all the same.
            alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            got = ::recvmsg(FFd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
            // After a failed recvmsg the control buffer holds nothing valid, so it is not walked.
            for (cmsghdr *header = got >= 0 ? CMSG_FIRSTHDR(&message) : nullptr; header;
                 header = CMSG_NXTHDR(&message, header)) {
                if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
                    continue;
                // What remains after the header is an array of ints: 8 bytes of data mean two
                // descriptors.
                const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t i = 0; i < count; ++i) {
                    int fd = -1;
                    std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
                    FFiles << fd;
                }
            }
        } else {
            got = ::recv(FFd, AData, size_t(ABytes), MSG_DONTWAIT);
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        // 0 is the peer's orderly end. Bytes are still owed here, so it counts as Closed even
        // between two frames.
        if (got <= 0)
            return TResult::Closed;
        AData += got;
        ABytes -= got;
    }
    return TResult::Ok;
}

TChannel::TResult TChannel::WriteFrame(const QByteArray &AFrame, const QDeadlineTimer &ADeadline,
                                       const TStillWanted &AStillWanted, int AFile)
{
    // Big endian on the wire: a body of 258 bytes is announced as 0, 0, 1, 2. AFile goes with this
    // length, ahead of the body, and both parts share one deadline.
    const quint32 length = qToBigEndian(quint32(AFrame.size()));
    const TResult head = Write(reinterpret_cast<const char *>(&length), sizeof length, ADeadline,
                               AStillWanted, AFile);
    return head == TResult::Ok ? Write(AFrame.constData(), AFrame.size(), ADeadline, AStillWanted)
                               : head;
}

TChannel::TResult TChannel::ReadFrame(QByteArray &AFrame, const QDeadlineTimer &ADeadline,
                                      const TStillWanted &AStillWanted)
{
    quint32 length = 0;
    if (const TResult head =
            Read(reinterpret_cast<char *>(&length), sizeof length, ADeadline, AStillWanted);
        head != TResult::Ok)
        return head;
    length = qFromBigEndian(length);
    // Checked before the resize, so a peer's number cannot make this side allocate more than
    // MaxFrameBytes. The body stays unread in the socket.
    if (length > MaxFrameBytes)
        return TResult::TooLong;
    // The frame has its full size before the body arrives, so its contents count only when Read
    // returns Ok.
    AFrame.resize(qsizetype(length));
    return Read(AFrame.data(), length, ADeadline, AStillWanted);
}

} // namespace PageProtocol
