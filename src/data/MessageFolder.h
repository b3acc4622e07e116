#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

// The folder of one message's page files, directly inside the page work folder. Every
// Message-ID has a folder of its own, and no other: the pages are its regular files. Their page
// order is the mail's part order, which the store keeps; the folder lists them by name.
class TMessageFolder
{
public:
    // The folder of AMsgId inside ARoot (a path ending in "/").
    TMessageFolder(const QString &ARoot, const QString &AMsgId);

    // Its path, ending in "/"; neither created nor tested.
    const QString &Path() const { return FPath; }
    // Creates the work folder and this one when absent, as this user's own (mode 0700).
    // Throws EAppError when either is a symbolic link or another user's folder.
    void Make() const;
    // Starts over from an empty folder: removes what an earlier attempt left. Throws EAppError.
    void Empty();
    // Removes the folder with its files, when it exists. Throws EAppError.
    void Remove();

    // Writes a whole set of pages at once: AWrite writes them into a new folder beside this one
    // (the path it gets ends in "/"), which then takes this one's place in one step, so that
    // the folder never holds only part of the pages, not even after a crash. False, with
    // nothing changed, when this folder holds files already (written meanwhile). Throws
    // EAppError, and lets through what AWrite throws.
    bool Fill(const std::function<void(const QString &AFolder)> &AWrite) const;

    // Writes ABytes as the file APath; throws EAppError with the system's reason.
    static void WritePageFile(const QString &APath, const QByteArray &ABytes);

    // The names of the page files (regular files, hidden ones included) in code-unit order;
    // empty when the folder does not exist.
    QStringList PageNames() const;
    // The same as full paths.
    QStringList PageFiles() const;
    // The page files as full paths in page order: in the order of AStoredNames, the names the
    // pages are stored under (cleaned by SafePageName to find their files), then any file they
    // do not name, by name.
    QStringList PageFiles(const QStringList &AStoredNames) const;

    // The path for the next attachment of the mail called AName (already cleaned of
    // separators). The name fits the folder's file system (a long name is shortened before its
    // extension), and no two attachments get the same name ("x.png", "x_2.png", ...), so that
    // no page replaces another.
    QString NextPageFile(const QString &AName);

    // A stored page file name made safe to write inside its folder, the way attachment names
    // are cleaned: only the part after the last "/" or "\", the characters \ / : * ? " < > |
    // and control characters replaced by "_", and a name of dots only turned into underscores.
    static QString SafePageName(const QString &AStoredName);

private:
    QString FRoot;
    QString FPath;
    int FMaxNameBytes = 0; // of the folder's file system, read at the first name
    QSet<QString> FUsed;
    QHash<QString, int> FNextNumber; // by the name asked for: the number to try first
};
