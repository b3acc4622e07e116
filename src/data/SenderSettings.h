#pragma once

#include "OAuthSettings.h"

#include <QString>

// Whether a prescription came from where its hospital name says. Column text of
// TRecipe.SenderFlag.
enum class TSenderFlag {
    Unchecked, // "" (and anything unknown): a row stored before senders were checked
    Confirmed, // "1": 確認済みの送信者
    NewSender, // "2": 未確認, an address not known for this hospital name
    Unauthenticated, // "3": 未確認, the receiving server's results do not vouch for the sender
};
QString SenderFlagText(TSenderFlag AFlag);
TSenderFlag SenderFlagOfText(const QString &AText);
inline bool IsUnconfirmed(TSenderFlag AFlag)
{
    return AFlag == TSenderFlag::NewSender || AFlag == TSenderFlag::Unauthenticated;
}

// The sender check's settings, stored in XSenderCheck beside the settings row.
struct TSenderCheckSettings
{
    // Whose server receives the mail; the dialog fills AuthservId from it.
    TOAuthProvider Provider = TOAuthProvider::Other;
    // The authserv-id whose Authentication-Results count; empty: results are not read.
    QString AuthservId;
    // 未確認の送信者の処方箋は自動印刷しない
    bool HoldUnconfirmedPrint = true;

    bool operator==(const TSenderCheckSettings &) const = default;
};

// The authserv-id a provider's servers write: "mx.google.com" for Google. Microsoft 365 writes
// its results without one, so nothing tells them from a sender's own: empty, as for others.
QString UsualAuthservId(TOAuthProvider AProvider);

// The lines the settings blocks of the log add for the sender check: only where a setting
// differs from what a database without them gives.
void WriteSenderCheckLog(const TSenderCheckSettings &ASettings);

// An address a hospital name is known to send from.
struct TKnownSender
{
    QString HospitalName;
    QString FromAddress;
    QString RegisterDate; // date text of the registration

    bool operator==(const TKnownSender &) const = default;
};
