#include "ProtocolTrace.h"

Q_LOGGING_CATEGORY(lcPop3, "pelloranti.pop3", QtInfoMsg)

QByteArray TracedPop3Command(const QByteArray &ACommand, bool ASecretStep)
{
    static const QByteArray hidden("****");
    const QByteArray verb = ACommand.left(ACommand.indexOf(' ')).toUpper();
    if (verb == "PASS")
        return "PASS " + hidden;
    if (verb == "AUTH") {
        // "AUTH <mechanism> [initial response]": the mechanism is no secret.
        const QList<QByteArray> words = ACommand.split(' ');
        return words.size() > 2 ? words.mid(0, 2).join(' ') + ' ' + hidden : ACommand;
    }
    return ASecretStep ? hidden : ACommand;
}
