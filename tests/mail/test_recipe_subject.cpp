#include "TestWorkFolder.h"
#include "URecipeSubject.h"

#include <gtest/gtest.h>

namespace {

struct TSubjectCase
{
    const char *Subject; // UTF-8
    bool Tagged;
    const char *Arrival;
    const char *Generic;
};

} // namespace

TEST(RecipeSubject, PositionsCountInUtf16CodeUnits)
{
    const TSubjectCase cases[] = {
        {"[鶴亀丸0]", true, "0", ""},  {"[鶴亀丸21 and more", true, "2", "1"},
        {"[鶴亀丸X9", true, "X", "9"}, {"[鶴亀丸あ]処方箋", true, "あ", ""},
        {"[鶴亀丸]]", true, "]", ""},  {"[鶴亀丸0", false, "", ""}, // five characters
        {"[鶴亀丸0a]", false, "", ""}, // a letter at 6
        {"[鶴亀丸0１", false, "", ""}, // a full-width digit is no digit here
        {"[鶴亀麿0]", false, "", ""}, // a tag in other letters
        {" [鶴亀丸0]", false, "", ""}, {"Re: [鶴亀丸0]", false, "", ""},
        {"", false, "", ""},
    };
    for (const TSubjectCase &c : cases) {
        SCOPED_TRACE(c.Subject);
        const auto parsed = ParseRecipeSubject(QString::fromUtf8(c.Subject));
        ASSERT_EQ(parsed.has_value(), c.Tagged);
        if (parsed) {
            EXPECT_EQ(parsed->ArrivalTimeFlag, QString::fromUtf8(c.Arrival));
            EXPECT_EQ(parsed->GenericFlag, QString::fromUtf8(c.Generic));
        }
    }
}

TEST(RecipeSubject, ACharacterOutsideTheBasicPlaneTakesTwoPositions)
{
    // U+20BB7 is two UTF-16 code units: position 5 holds its first half, 6 its second.
    EXPECT_FALSE(ParseRecipeSubject(QString::fromUtf8("[鶴亀丸𠮷]")).has_value());
    const auto parsed = ParseRecipeSubject(QString::fromUtf8("[鶴亀丸0]𠮷"));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->ArrivalTimeFlag, QStringLiteral("0"));
}
