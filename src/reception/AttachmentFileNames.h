#pragma once

#include <QHash>
#include <QSet>
#include <QString>

// Names for the page files of one mail inside its folder. Every name fits the folder's file
// system (a long name is shortened before its extension) and no two attachments of the mail
// get the same name ("x.png", "x_2.png", ...), so no page replaces another.
class TAttachmentFileNames
{
public:
    explicit TAttachmentFileNames(const QString &AFolder);

    // The file name for the next attachment called AName (already cleaned of separators).
    QString Next(const QString &AName);

    // The longest name, in bytes, that AFolder's file system takes.
    static int MaxNameBytes(const QString &AFolder);

private:
    int FMaxBytes;
    QSet<QString> FUsed;
    QHash<QString, int> FNextNumber; // by the name asked for: the number to try first
};
