#pragma once

#include <QString>

#include <stdexcept>

// An error whose message goes into the operation log as it stands.
class EAppError : public std::runtime_error
{
public:
    explicit EAppError(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }
    QString message() const { return QString::fromUtf8(what()); }
};
