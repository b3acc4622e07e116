#pragma once

#include "PageFile.h"

#include <QStringList>

#include <memory>
#include <vector>

// The pages of one prescription in the order a person reads them: the attachment files in
// page order, and the pages inside each file in their own order.
class TRecipePages
{
public:
    // Takes the pages of AFiles. A file opened before and unchanged on disk is reused, so a
    // refresh neither reads it again nor logs its failure again.
    void SetFiles(const QStringList &AFiles);
    void Clear();

    int Count() const { return int(FPages.size()); }
    // The file of page APage (0-based) and the page's number inside it; null when out of range.
    const std::shared_ptr<TPageFile> &FileOf(int APage) const;
    int PageInFile(int APage) const;

private:
    std::vector<std::shared_ptr<TPageFile>> FFiles;
    struct TEntry
    {
        int File;
        int Page;
    };
    std::vector<TEntry> FPages;
};
