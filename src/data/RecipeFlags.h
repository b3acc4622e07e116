#pragma once

#include <QString>
#include <QStringView>

#include <type_traits>

// The four flag columns of TRecipe. Each stores one character, or nothing. The enumerators
// name the codes the program gives a meaning; any other character (an arrival time flag is
// taken from the subject as it stands) is kept as it is, so that a stored text comes back
// unchanged. Empty stands for an empty column.
enum class TArrivalTimeFlag : char16_t { Empty = 0, Now = u'0', Today = u'1', Later = u'2' };
enum class TGenericFlag : char16_t { Empty = 0, NotWanted = u'0', Wanted = u'1' };
enum class TPrintFlag : char16_t { Empty = 0, NotPrinted = u'0', Printed = u'1' };
enum class TStatusFlag : char16_t {
    Empty = 0,
    Unprocessed = u'0',
    Processed = u'1', // 処理済
    Cancelled = u'2', // 取消
    NotComing = u'3', // 未来局
};

template<typename T>
concept RecipeFlag = std::is_same_v<T, TArrivalTimeFlag> || std::is_same_v<
    T, TGenericFlag> || std::is_same_v<T, TPrintFlag> || std::is_same_v<T, TStatusFlag>;

// The column text of a flag.
template<RecipeFlag TFlag>
QString FlagText(TFlag AFlag)
{
    return AFlag == TFlag::Empty ? QStringLiteral("") : QString(QChar(char16_t(AFlag)));
}

// The flag a column text holds: its first character ("12" holds "1").
template<RecipeFlag TFlag>
TFlag FlagOfText(QStringView AText)
{
    return AText.isEmpty() ? TFlag::Empty : TFlag(AText.front().unicode());
}

// The list's word for a flag ("処理済"); empty for a code without one.
QString FlagWord(TArrivalTimeFlag AFlag);
QString FlagWord(TGenericFlag AFlag);
QString FlagWord(TPrintFlag AFlag);
QString FlagWord(TStatusFlag AFlag);

// The words of the flag named by a list header ("状態"), both ways; empty when there is none.
QString FlagWordOfCode(const QString &AHeader, QStringView ACode);
QString FlagCodeOfWord(const QString &AHeader, const QString &AWord);

// The status a click on the status column moves to: 処理済, 取消, 未来局, none, and round.
TStatusFlag NextStatus(TStatusFlag AFlag);

// The SQL condition that keeps the rows still unprocessed: a status other than 処理済, 取消
// and 未来局.
QString UnprocessedCondition();
