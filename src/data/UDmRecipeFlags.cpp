#include "RecipeFlags.h"
#include "UDmRecipe.h"

QString TDmRecipe::GetFlagNameByValue(const QString &AName, const QString &AValue) const
{
    return FlagWordOfCode(AName, AValue);
}

QString TDmRecipe::GetFlagValueByName(const QString &AName, const QString &AValue) const
{
    return FlagCodeOfWord(AName, AValue);
}
