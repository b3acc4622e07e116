#pragma once

#include "SenderSettings.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

// What a received mail says of who sent it.
struct TSenderFacts
{
    QString HospitalName; // the display name of the first From address
    QString FromAddress; // its address; empty when there is none
    QList<QByteArray> AuthenticationResults; // the fields' values, top first
};

struct TSenderVerdict
{
    TSenderFlag Flag = TSenderFlag::NewSender;
    QString Auth; // what the trusted server's results said; empty when none are read
};

// Whether AHospitalName is known to send from AFromAddress; false also when that cannot be
// told.
using TIsKnownSender =
    std::function<bool(const QString &AHospitalName, const QString &AFromAddress)>;

// The sender rule. A mail is 確認済みの送信者 when its From address is a known sender of its
// hospital name and, where AAuthservId names the receiving server, that server's results
// vouch for the From domain. Otherwise it is 未確認: Unauthenticated when the results do not
// vouch for it, NewSender when the address is new for that name (a new hospital, a new
// address, or an address that takes another hospital's name) or missing.
TSenderVerdict CheckSender(const TSenderFacts &AFacts, const QString &AAuthservId,
                           const TIsKnownSender &AIsKnown);
