/*
 * Checks the translation between one-character flag codes and their Japanese words. The FlagWords
 * tests go through FDm, where item, code and word are all text; the RecipeFlags tests use the
 * typed flags and need no database. Reading a code looks at its first character only, whereas
 * reading a word needs the whole word. Whatever is not recognised gives an empty text instead of a
 * failure.
 */
#include "RecipeTestSupport.h"

#include <tuple>

using FlagWords = TRecipeTest;

TEST_F(FlagWords, CodesTurnIntoWordsByTheirFirstCharacter)
{
    // "12" reads as 処理済 because only its "1" counts. Items are known by their Japanese names, so
    // the column name "StatusFlag" gives nothing, just like an item that is no flag.
    const std::tuple<const char *, const char *, const char *> cases[] = {
        {"来局時間", "0", "今から"}, {"来局時間", "1", "今日中"}, {"来局時間", "2", "明日以降"},
        {"来局時間", "5", ""},       {"来局時間", "", ""},        {"ジェネリック", "1", "希望"},
        {"ジェネリック", "0", ""},   {"ジェネリック", "", ""},    {"印刷", "1", "済"},
        {"印刷", "0", ""},           {"状態", "0", ""},           {"状態", "", ""},
        {"状態", "1", "処理済"},     {"状態", "2", "取消"},       {"状態", "3", "未来局"},
        {"状態", "12", "処理済"},    {"状態", "4", ""},           {"病院名", "1", ""},
        {"StatusFlag", "1", ""},
    };
    for (const auto &[name, code, word] : cases) {
        EXPECT_EQ(FDm->GetFlagNameByValue(QString::fromUtf8(name), code), QString::fromUtf8(word))
            << name << " " << code;
    }
}

TEST_F(FlagWords, WordsTurnIntoCodesOnlyWhenWhole)
{
    // 処理 and 明日 are mere beginnings of real words, and 今から belongs to another item; none of them
    // may match. An empty word gives no code, not even "0".
    const std::tuple<const char *, const char *, const char *> cases[] = {
        {"状態", "未来局", "3"},
        {"状態", "処理済", "1"},
        {"状態", "取消", "2"},
        {"状態", "処理", ""},
        {"状態", "", ""},
        {"状態", "今から", ""},
        {"来局時間", "今から", "0"},
        {"来局時間", "明日以降", "2"},
        {"来局時間", "明日", ""},
        {"病院名", "取消", ""},
    };
    for (const auto &[name, word, code] : cases) {
        EXPECT_EQ(FDm->GetFlagValueByName(QString::fromUtf8(name), QString::fromUtf8(word)), code)
            << name << " " << word;
    }
    // Every code with a word comes back unchanged.
    for (const char *name : {"来局時間", "状態"}) {
        for (const char *code : {"0", "1", "2", "3"}) {
            const QString word = FDm->GetFlagNameByValue(QString::fromUtf8(name), code);
            // Code "0" of 状態 has no word, so there is nothing to turn back and it is skipped.
            if (!word.isEmpty()) {
                EXPECT_EQ(FDm->GetFlagValueByName(QString::fromUtf8(name), word), code) << name;
            }
        }
    }
    // Unknown items, codes and words are ordinary input and leave no failure in the log.
    EXPECT_TRUE(FailureLines().isEmpty());
}

// A stored text comes back unchanged through the typed flag, unknown codes included; only the
// first character counts, as for the words.
TEST(RecipeFlags, StoredTextsSurviveTheTypedFlag)
{
    // Each text has at most one character, all that a flag can hold; "12" below comes out as
    // Processed.
    for (const char *text : {"", "0", "1", "2", "3", "5", "x"}) {
        EXPECT_EQ(FlagText(FlagOfText<TArrivalTimeFlag>(QString::fromLatin1(text))), text);
        EXPECT_EQ(FlagText(FlagOfText<TStatusFlag>(QString::fromLatin1(text))), text);
    }
    EXPECT_EQ(FlagOfText<TStatusFlag>(u"12"), TStatusFlag::Processed);
    EXPECT_EQ(FlagText(FlagOfText<TGenericFlag>(u"")), QStringLiteral(""));
    // QString's == treats null and empty as equal, so the comparison above cannot tell them apart.
    EXPECT_FALSE(FlagText(TGenericFlag::Empty).isNull()); // a text column, never NULL
    EXPECT_EQ(FlagWord(TArrivalTimeFlag::Later), QStringLiteral("明日以降"));
    EXPECT_EQ(FlagWord(TArrivalTimeFlag(u'5')), QString());
    EXPECT_EQ(FlagWord(TStatusFlag::NotComing), QStringLiteral("未来局"));
}

TEST(RecipeFlags, AStatusClickGoesRoundFromAnyCode)
{
    // The circle is 0, 1, 2, 3 and back to 0. An empty or unknown code such as 9 counts as
    // unprocessed and goes on to Processed.
    const std::pair<const char16_t *, TStatusFlag> cases[] = {
        {u"", TStatusFlag::Processed},    {u"0", TStatusFlag::Processed},
        {u"1", TStatusFlag::Cancelled},   {u"2", TStatusFlag::NotComing},
        {u"3", TStatusFlag::Unprocessed}, {u"9", TStatusFlag::Processed},
    };
    for (const auto &[code, next] : cases)
        EXPECT_EQ(NextStatus(FlagOfText<TStatusFlag>(code)), next)
            << QString::fromUtf16(code).toStdString();
}
