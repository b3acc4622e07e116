#include "RecipePages.h"

#include <algorithm>

void TRecipePages::SetFiles(const QStringList &AFiles)
{
    std::vector<std::shared_ptr<TPageFile>> files;
    files.reserve(AFiles.size());
    for (const QString &name : AFiles) {
        const auto kept = std::find_if(FFiles.begin(), FFiles.end(), [&name](const auto &file) {
            return file->FileName() == name && file->Unchanged();
        });
        files.push_back(kept != FFiles.end() ? *kept : std::make_shared<TPageFile>(name));
    }
    FFiles = std::move(files);
    FPages.clear();
    for (int file = 0; file < int(FFiles.size()); ++file)
        for (int page = 0; page < FFiles[file]->PageCount(); ++page)
            FPages.push_back({file, page});
}

void TRecipePages::Clear()
{
    FFiles.clear();
    FPages.clear();
}

const std::shared_ptr<TPageFile> &TRecipePages::FileOf(int APage) const
{
    static const std::shared_ptr<TPageFile> none;
    return APage >= 0 && APage < Count() ? FFiles[FPages[APage].File] : none;
}

int TRecipePages::PageInFile(int APage) const
{
    return APage >= 0 && APage < Count() ? FPages[APage].Page : -1;
}
