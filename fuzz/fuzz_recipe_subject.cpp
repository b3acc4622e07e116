// A decoded subject line: the tag test accepts only what it documents.
#include "URecipeSubject.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize)
{
    const QString subject =
        QString::fromUtf8(reinterpret_cast<const char *>(AData), qsizetype(ASize));
    const auto parsed = ParseRecipeSubject(subject);
    if (!parsed)
        return 0;
    // Without a generic flag the tag has to close right after its one arrival character: in
    // "[鶴亀丸1]" the opening bracket is at index 0, the name at 1 to 3, the flag at 4 and the
    // closing bracket at 5.
    const bool generic = parsed->GenericFlag.isEmpty()
        ? subject.at(5) == QLatin1Char(']')
        : parsed->GenericFlag.size() == 1 && parsed->GenericFlag.at(0).isDigit();
    if (!subject.startsWith(QStringLiteral("[鶴亀丸")) || parsed->ArrivalTimeFlag.size() != 1
        || !generic)
        std::abort();
    return 0;
}
