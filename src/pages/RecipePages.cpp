/*
 * Turns a list of file names into one flat run of pages, using descriptions that arrive later.
 * SetFiles returns the names still to be described, Described stores the answers, and both rebuild
 * the run through CountPages. Descriptions outlive the list they were fetched for, so they serve
 * later lists too.
 */
#include "RecipePages.h"

namespace {

// Descriptions kept beyond those of the pages shown: the files of a good many rows.
constexpr qsizetype MaxKnown = 256;

} // namespace

QStringList TRecipePages::SetFiles(const QStringList &AFiles)
{
    FFiles = AFiles;
    QStringList ask;
    for (const QString &name : AFiles) {
        const auto known = FKnown.constFind(name);
        if (known != FKnown.constEnd() && (*known)->Unchanged())
            continue;
        // Drops a description whose file has changed, so that CountPages waits for the new one.
        FKnown.remove(name);
        if (!FAsked.contains(name))
            ask << name;
    }
    // A new question replaces the last one, whose answer then never comes.
    if (!ask.isEmpty())
        FAsked = QSet<QString>(ask.cbegin(), ask.cend());
    // Files shown now are kept even when they alone exceed the limit.
    if (FKnown.size() > MaxKnown) {
        const QSet<QString> shown(AFiles.cbegin(), AFiles.cend());
        FKnown.removeIf([&shown](const auto &AEntry) { return !shown.contains(AEntry.key()); });
    }
    CountPages();
    return ask;
}

void TRecipePages::Described(const TFiles &AFiles)
{
    for (const auto &file : AFiles) {
        FKnown.insert(file->FileName(), file);
        FAsked.remove(file->FileName());
    }
    CountPages();
}

// Keeps the known descriptions and the pending question, so a late answer is still stored.
void TRecipePages::Clear()
{
    FFiles.clear();
    CountPages();
}

void TRecipePages::CountPages()
{
    FPages.clear();
    FWaiting = false;
    for (const QString &name : std::as_const(FFiles)) {
        const std::shared_ptr<TPageFileInfo> file = FKnown.value(name);
        FWaiting = FWaiting || !file;
        for (int page = 0; file && page < file->PageCount(); ++page)
            FPages.push_back({file, page});
    }
    // All or nothing: a partial run would shift page numbers when the missing file arrived. With
    // files of 2 and 3 pages, index 3 is page 1 of the second file.
    if (FWaiting)
        FPages.clear();
}

const std::shared_ptr<TPageFileInfo> &TRecipePages::FileOf(int APage) const
{
    // Static, because a reference to it is returned.
    static const std::shared_ptr<TPageFileInfo> none;
    return APage >= 0 && APage < Count() ? FPages[size_t(APage)].File : none;
}

int TRecipePages::PageInFile(int APage) const
{
    return APage >= 0 && APage < Count() ? FPages[size_t(APage)].Page : -1;
}
