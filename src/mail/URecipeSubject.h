#pragma once

#include <QString>

#include <optional>

// The flags a prescription mail carries in its subject.
struct TRecipeSubject
{
    QString ArrivalTimeFlag; // position 5, as it stands
    QString GenericFlag; // position 6: a digit, or empty for "]"
};

// The subject tag test, counted in UTF-16 code units: at least 6 long, "[鶴亀丸" at
// positions 1 to 4 (case-sensitive), any character at 5, a digit "0" to "9" or "]" at 6.
// std::nullopt when the mail is not a prescription.
std::optional<TRecipeSubject> ParseRecipeSubject(const QString &ASubject);
