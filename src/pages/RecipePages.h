#pragma once

#include "PageFileInfo.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <memory>
#include <vector>

// The pages of one prescription in the order a person reads them: the attachment files in
// page order, and the pages inside each file in their own order. Files are counted once they
// are described (by the page drawing process); descriptions are kept for the files of the rows
// shown lately, so that a refresh, or a row shown again, neither describes a file again nor
// logs its failure again.
class TRecipePages
{
public:
    using TFiles = std::vector<std::shared_ptr<TPageFileInfo>>;

    // Takes the files of the pages. Returns those to be described now: neither described
    // before (and unchanged on disk since) nor among the files of the last description asked
    // for, whose answer is still to come.
    QStringList SetFiles(const QStringList &AFiles);
    // Takes descriptions that were asked for, lately or before.
    void Described(const TFiles &AFiles);
    void Clear();
    // The files last taken, in page order.
    const QStringList &Files() const { return FFiles; }

    // True while a file of the pages is not described yet; the pages count once none is.
    bool Waiting() const { return FWaiting; }
    int Count() const { return int(FPages.size()); }
    // The file of page APage (0-based) and the page's number inside it; null when out of range.
    const std::shared_ptr<TPageFileInfo> &FileOf(int APage) const;
    int PageInFile(int APage) const;

private:
    void CountPages();

    QStringList FFiles;
    QHash<QString, std::shared_ptr<TPageFileInfo>> FKnown; // by file name
    QSet<QString> FAsked; // files of the last description asked for, not answered yet
    bool FWaiting = false;
    struct TEntry
    {
        std::shared_ptr<TPageFileInfo> File;
        int Page;
    };
    std::vector<TEntry> FPages;
};
