#include "RecipeFlags.h"

namespace {

struct TFlagWord
{
    QString Header; // the list header that names the flag
    char16_t Code;
    QString Word;
};

// Codes without a word (status "0", print "0", generic "0") are simply absent.
const TFlagWord FlagWords[] = {
    {QStringLiteral("来局時間"), u'0', QStringLiteral("今から")},
    {QStringLiteral("来局時間"), u'1', QStringLiteral("今日中")},
    {QStringLiteral("来局時間"), u'2', QStringLiteral("明日以降")},
    {QStringLiteral("ジェネリック"), u'1', QStringLiteral("希望")},
    {QStringLiteral("印刷"), u'1', QStringLiteral("済")},
    {QStringLiteral("状態"), u'1', QStringLiteral("処理済")},
    {QStringLiteral("状態"), u'2', QStringLiteral("取消")},
    {QStringLiteral("状態"), u'3', QStringLiteral("未来局")},
};

template<RecipeFlag TFlag>
QString wordOf(const QString &AHeader, TFlag AFlag)
{
    return FlagWordOfCode(AHeader, FlagText(AFlag));
}

} // namespace

QString FlagWordOfCode(const QString &AHeader, QStringView ACode)
{
    if (ACode.isEmpty())
        return {};
    for (const TFlagWord &flag : FlagWords) {
        if (flag.Header == AHeader && flag.Code == ACode.front())
            return flag.Word;
    }
    return {};
}

QString FlagCodeOfWord(const QString &AHeader, const QString &AWord)
{
    for (const TFlagWord &flag : FlagWords) {
        if (flag.Header == AHeader && flag.Word == AWord)
            return QString(QChar(flag.Code));
    }
    return {};
}

QString FlagWord(TArrivalTimeFlag AFlag)
{
    return wordOf(QStringLiteral("来局時間"), AFlag);
}

QString FlagWord(TGenericFlag AFlag)
{
    return wordOf(QStringLiteral("ジェネリック"), AFlag);
}

QString FlagWord(TPrintFlag AFlag)
{
    return wordOf(QStringLiteral("印刷"), AFlag);
}

QString FlagWord(TStatusFlag AFlag)
{
    return wordOf(QStringLiteral("状態"), AFlag);
}

TStatusFlag NextStatus(TStatusFlag AFlag)
{
    switch (AFlag) {
    case TStatusFlag::Processed:
        return TStatusFlag::Cancelled;
    case TStatusFlag::Cancelled:
        return TStatusFlag::NotComing;
    case TStatusFlag::NotComing:
        return TStatusFlag::Unprocessed;
    default:
        return TStatusFlag::Processed;
    }
}

QString UnprocessedCondition()
{
    return QStringLiteral("StatusFlag NOT IN ( '%1', '%2', '%3' )")
        .arg(FlagText(TStatusFlag::Processed), FlagText(TStatusFlag::Cancelled),
             FlagText(TStatusFlag::NotComing));
}
