/*
 * Judges a mail's sender by combining the authentication result with a lookup of known senders; a
 * failed authentication outranks a known address.
 */
#include "SenderCheck.h"

#include "AuthenticationResults.h"

TSenderVerdict CheckSender(const TSenderFacts &AFacts, const QString &AAuthservId,
                           const TIsKnownSender &AIsKnown)
{
    const TSenderAuthentication auth =
        AuthenticateSender(AFacts.AuthenticationResults, AAuthservId, AFacts.FromAddress);
    TSenderVerdict verdict{TSenderFlag::NewSender, auth.Summary};
    // AIsKnown is not called after a failure or for an empty address; without a failure, an empty
    // address leaves NewSender standing.
    if (auth.Result == TSenderAuthResult::Failed)
        verdict.Flag = TSenderFlag::Unauthenticated;
    else if (!AFacts.FromAddress.isEmpty() && AIsKnown(AFacts.HospitalName, AFacts.FromAddress))
        verdict.Flag = TSenderFlag::Confirmed;
    return verdict;
}
