#include "SenderCheck.h"

#include <QSet>

#include <gtest/gtest.h>

#include <utility>

namespace {

const QString Clinic = QStringLiteral("鶴亀クリニック");
const QString ClinicAddress = QStringLiteral("rx@tsurukame.jp");
const char *const Google = "mx.google.com";

struct TSenderCase
{
    const char *What;
    const char *Hospital;
    const char *Address;
    const char *AuthservId; // "" reads no results
    QList<QByteArray> Fields; // top first
    TSenderFlag Flag;
};

} // namespace

TEST(SenderCheck, TheRuleAsATable)
{
    const auto pass = QByteArray("mx.google.com; dkim=pass header.d=tsurukame.jp; spf=pass "
                                 "smtp.mailfrom=bounce@tsurukame.jp; dmarc=pass "
                                 "header.from=tsurukame.jp");
    const TSenderCase cases[] = {
        {"a known address", "鶴亀クリニック", "rx@tsurukame.jp", "", {}, TSenderFlag::Confirmed},
        {"an unknown address", "鶴亀クリニック", "rx@example.net", "", {}, TSenderFlag::NewSender},
        {"a new hospital", "亀山医院", "kameyama@example.jp", "", {}, TSenderFlag::NewSender},
        {"a known address under another hospital's name",
         "亀山医院",
         "rx@tsurukame.jp",
         "",
         {},
         TSenderFlag::NewSender},
        {"no From address", "鶴亀クリニック", "", "", {}, TSenderFlag::NewSender},
        {"results are not read without an authserv-id",
         "鶴亀クリニック",
         "rx@tsurukame.jp",
         "",
         {"mx.google.com; dmarc=fail header.from=tsurukame.jp"},
         TSenderFlag::Confirmed},
        {"a trusted pass",
         "鶴亀クリニック",
         "rx@tsurukame.jp",
         Google,
         {pass},
         TSenderFlag::Confirmed},
        {"dkim=pass alone",
         "鶴亀クリニック",
         "rx@tsurukame.jp",
         Google,
         {"mx.google.com; dkim=pass header.i=@TsuruKame.JP.; spf=fail smtp.mailfrom=tsurukame.jp"},
         TSenderFlag::Confirmed},
        {"spf=pass alone",
         "鶴亀クリニック",
         "rx@tsurukame.jp",
         Google,
         {"mx.google.com; dkim=none; spf=pass smtp.mailfrom=bounce@tsurukame.jp"},
         TSenderFlag::Confirmed},
        {"dmarc=pass alone",
         "鶴亀クリニック",
         "rx@tsurukame.jp",
         Google,
         {"mx.google.com; dmarc=pass (p=REJECT) header.from=tsurukame.jp"},
         TSenderFlag::Confirmed},
        {"dmarc=fail beside passes",
         "鶴亀クリニック",
         "rx@tsurukame.jp",
         Google,
         {"mx.google.com; dkim=pass header.d=tsurukame.jp; dmarc=fail header.from=tsurukame.jp"},
         TSenderFlag::Unauthenticated},
        {"dkim=fail and spf=softfail",
         "鶴亀クリニック",
         "rx@tsurukame.jp",
         Google,
         {"mx.google.com; dkim=fail header.d=tsurukame.jp; spf=softfail "
          "smtp.mailfrom=tsurukame.jp"},
         TSenderFlag::Unauthenticated},
        {"passes for other domains",
         "鶴亀クリニック",
         "rx@tsurukame.jp",
         Google,
         {"mx.google.com; dkim=pass header.d=evil.example; spf=pass smtp.mailfrom=evil.example; "
          "dkim=pass header.d=mail.tsurukame.jp; spf=pass smtp.mailfrom=jp"},
         TSenderFlag::Unauthenticated},
        {"spf=pass for the HELO name only",
         "鶴亀クリニック",
         "rx@tsurukame.jp",
         Google,
         {"mx.google.com; spf=pass smtp.helo=tsurukame.jp"},
         TSenderFlag::Unauthenticated},
        {"temperror",
         "鶴亀クリニック",
         "rx@tsurukame.jp",
         Google,
         {"mx.google.com; dkim=temperror header.d=tsurukame.jp"},
         TSenderFlag::Unauthenticated},
        {"none",
         "鶴亀クリニック",
         "rx@tsurukame.jp",
         Google,
         {"mx.google.com; none"},
         TSenderFlag::Unauthenticated},
        {"a pass only inside a comment",
         "鶴亀クリニック",
         "rx@tsurukame.jp",
         Google,
         {"mx.google.com; spf=fail (dkim=pass header.d=tsurukame.jp) smtp.mailfrom=tsurukame.jp"},
         TSenderFlag::Unauthenticated},
        {"a forged header with a foreign authserv-id",
         "鶴亀クリニック",
         "rx@tsurukame.jp",
         Google,
         {"mx.example.net; dkim=pass header.d=tsurukame.jp"},
         TSenderFlag::Unauthenticated},
        {"a forged pass below the server's fail",
         "鶴亀クリニック",
         "rx@tsurukame.jp",
         Google,
         {"mx.google.com; dkim=fail header.d=tsurukame.jp; spf=fail smtp.mailfrom=tsurukame.jp",
          pass},
         TSenderFlag::Unauthenticated},
        {"a forged fail below the server's pass",
         "鶴亀クリニック",
         "rx@tsurukame.jp",
         Google,
         {pass, "mx.example.net; dmarc=fail header.from=tsurukame.jp"},
         TSenderFlag::Confirmed},
        {"the authserv-id in other letters",
         "鶴亀クリニック",
         "rx@tsurukame.jp",
         "MX.Google.com",
         {pass},
         TSenderFlag::Confirmed},
        {"a malformed header",
         "鶴亀クリニック",
         "rx@tsurukame.jp",
         Google,
         {"mx.google.com; dkim=pass header.d"},
         TSenderFlag::Unauthenticated},
        {"a malformed header above a pass",
         "鶴亀クリニック",
         "rx@tsurukame.jp",
         Google,
         {"mx.google.com 2; dkim=pass header.d=tsurukame.jp", pass},
         TSenderFlag::Unauthenticated},
        {"no header",
         "鶴亀クリニック",
         "rx@tsurukame.jp",
         Google,
         {},
         TSenderFlag::Unauthenticated},
        {"a trusted pass from an unknown address",
         "鶴亀クリニック",
         "rx@example.net",
         Google,
         {"mx.google.com; dkim=pass header.d=example.net"},
         TSenderFlag::NewSender},
        {"a trusted fail from an unknown address",
         "鶴亀クリニック",
         "rx@example.net",
         Google,
         {"mx.google.com; dkim=fail header.d=example.net"},
         TSenderFlag::Unauthenticated},
    };
    const QSet<std::pair<QString, QString>> known{{Clinic, ClinicAddress}};
    for (const TSenderCase &c : cases) {
        SCOPED_TRACE(c.What);
        const TSenderVerdict verdict = CheckSender(
            {QString::fromUtf8(c.Hospital), QString::fromUtf8(c.Address), c.Fields},
            QString::fromUtf8(c.AuthservId), [&](const QString &AName, const QString &AAddress) {
                return known.contains({AName, AAddress});
            });
        EXPECT_EQ(verdict.Flag, c.Flag);
    }
}

TEST(SenderCheck, TheClerkReadsWhatTheTrustedServerSaid)
{
    const auto check = [](const QList<QByteArray> &AFields, const QString &AId) {
        return CheckSender({Clinic, ClinicAddress, AFields}, AId,
                           [](const QString &, const QString &) { return true; })
            .Auth;
    };
    EXPECT_EQ(check({"mx.google.com; spf=pass smtp.mailfrom=tsurukame.jp (x); dkim=fail"},
                    QStringLiteral("mx.google.com")),
              QStringLiteral("mx.google.com: spf=pass dkim=fail"));
    EXPECT_EQ(check({}, QStringLiteral("mx.google.com")),
              QStringLiteral("「mx.google.com」の認証結果がありません"));
    EXPECT_EQ(check({"mx.google.com; dkim"}, QStringLiteral("mx.google.com")),
              QStringLiteral("「mx.google.com」の認証結果を読めません"));
    EXPECT_EQ(check({"mx.google.com; none"}, QStringLiteral("mx.google.com")),
              QStringLiteral("mx.google.com: none"));
    EXPECT_EQ(check({"mx.google.com; dkim=pass header.d=tsurukame.jp"}, QString()), QString());
}
