#pragma once

#include <QIODevice>
#include <QTemporaryFile>

#include <memory>

struct _GByteArray;

// Where "RETR" writes a mail, for TMailMessage::LoadFromBuffer. A mail up to AMemoryLimit
// bytes stays in memory, so that it is read without a round through the disk and parsed
// without a copy; a larger one, announced or not, moves to a temporary file as it grows.
class TMailBuffer : public QIODevice
{
public:
    explicit TMailBuffer(qint64 AExpectedBytes, qint64 AMemoryLimit);
    ~TMailBuffer() override;
    TMailBuffer(const TMailBuffer &) = delete;
    TMailBuffer &operator=(const TMailBuffer &) = delete;

    bool isSequential() const override { return true; }
    // True once the mail went to the temporary file.
    bool InFile() const { return FFile != nullptr; }

    // What was written, in memory: the caller owns the array; the buffer is empty afterwards.
    _GByteArray *TakeBytes();
    // The temporary file holding what was written, complete. Throws EMailMessageError.
    QString FinishedFile();

protected:
    qint64 readData(char *AData, qint64 AMaxLength) override;
    qint64 writeData(const char *AData, qint64 ALength) override;

private:
    _GByteArray *FBytes = nullptr;
    std::unique_ptr<QTemporaryFile> FFile;
    qint64 FMemoryLimit;
};
