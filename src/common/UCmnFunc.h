#pragma once

#include <QIcon>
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

// Empties and removes a folder that exists; creates (with its parents) a folder that does
// not. Throws EAppError for the first file that cannot be deleted.
void ResetDirectory(const QString &APath);

// The part of a file name after its last "/" or "\".
QString FileNameAfterLastSeparator(const QString &AName);
// The name with each of \ / : * ? " < > | and every control character replaced by "_", so it
// can only name an entry directly inside a folder; a name made only of dots ("." and "..")
// becomes underscores when ADotsToo.
QString ReplaceUnsafeFileNameChars(QString AName, bool ADotsToo);

// Registers the compiled-in resources (style sheet, icons) of the static library.
void InitResources();
// The program's own icon (windows, tray); needs InitResources first.
QIcon ApplicationIcon();
