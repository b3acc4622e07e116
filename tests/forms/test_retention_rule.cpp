// The server retention rule on fixed dates, around both daylight saving changes of a zone
// that has them.
#include "PinnedClock.h"
#include "RecipeReception.h"
#include "UDmRecipe.h"

#include <QTimeZone>

#include <gtest/gtest.h>

TEST(RetentionRule, DeletesWhatIsOlderThanTheCutOffInCalendarDays)
{
    const TPinnedClock zone("Europe/Berlin", QDate(2025, 1, 1), QTime(12, 0));
    // Summer and winter time are in effect, or the cases below would prove nothing.
    ASSERT_EQ(QDateTime(QDate(2025, 7, 1), QTime(12, 0)).offsetFromUtc(), 2 * 3600);
    ASSERT_EQ(QDateTime(QDate(2025, 1, 1), QTime(12, 0)).offsetFromUtc(), 3600);
    const auto local = [](int y, int m, int d, int h, int min, int s = 0) {
        return QDateTime(QDate(y, m, d), QTime(h, min, s));
    };
    struct Case
    {
        const char *name;
        bool leave;
        int days;
        QDate today;
        QDateTime date;
        bool deleted;
    };
    const QDate march31(2025, 3, 31); // the day after clocks went forward
    const QDate october27(2025, 10, 27); // the day after clocks went back
    const Case cases[] = {
        {"not left on the server", false, 3, march31, local(2025, 3, 31, 8, 0), true},
        {"kept for ever", true, 0, march31, local(2000, 1, 1, 0, 0), false},
        {"negative days keep it too", true, -1, march31, local(2000, 1, 1, 0, 0), false},
        {"no Date: never older than the period", true, 3, march31, QDateTime(), false},
        {"no Date, not left on the server", false, 3, march31, QDateTime(), true},
        {"exactly at the cut-off", true, 3, march31, local(2025, 3, 28, 0, 0), false},
        {"one second before the cut-off", true, 3, march31, local(2025, 3, 27, 23, 59, 59), true},
        {"half an hour before, across the spring change", true, 3, march31,
         local(2025, 3, 27, 23, 30), true},
        {"half an hour after, across the autumn change", true, 3, october27,
         local(2025, 10, 24, 0, 30), false},
        {"one second before, across the autumn change", true, 3, october27,
         local(2025, 10, 23, 23, 59, 59), true},
        {"a Date given in UTC", true, 3, march31,
         QDateTime(QDate(2025, 3, 27), QTime(22, 59, 59), QTimeZone::utc()), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TAppConfig config;
        config.MailLeaveFlag = c.leave;
        config.MailExpireDays = c.days;
        EXPECT_EQ(TRecipeReception::DeletedByRule(config, c.date, c.today), c.deleted);
    }
}
