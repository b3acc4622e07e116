#include "UDmRecipe.h"

namespace {

struct TFlagWord
{
    QString Name; // the grid header word that names the flag
    QString Code;
    QString Word;
};

// Codes without a word (status "0", print "0", generic "0") are simply absent.
const TFlagWord FlagWords[] = {
    {QStringLiteral("来局時間"), QStringLiteral("0"), QStringLiteral("今から")},
    {QStringLiteral("来局時間"), QStringLiteral("1"), QStringLiteral("今日中")},
    {QStringLiteral("来局時間"), QStringLiteral("2"), QStringLiteral("明日以降")},
    {QStringLiteral("ジェネリック"), QStringLiteral("1"), QStringLiteral("希望")},
    {QStringLiteral("印刷"), QStringLiteral("1"), QStringLiteral("済")},
    {QStringLiteral("状態"), QStringLiteral("1"), QStringLiteral("処理済")},
    {QStringLiteral("状態"), QStringLiteral("2"), QStringLiteral("取消")},
    {QStringLiteral("状態"), QStringLiteral("3"), QStringLiteral("未来局")},
};

} // namespace

QString TDmRecipe::GetFlagNameByValue(const QString &AName, const QString &AValue) const
{
    // Only the first character is the code: "12" reads as "1".
    const QString code = AValue.left(1);
    for (const TFlagWord &flag : FlagWords) {
        if (flag.Name == AName && flag.Code == code)
            return flag.Word;
    }
    return {};
}

QString TDmRecipe::GetFlagValueByName(const QString &AName, const QString &AValue) const
{
    for (const TFlagWord &flag : FlagWords) {
        if (flag.Name == AName && flag.Word == AValue)
            return flag.Code;
    }
    return {};
}
