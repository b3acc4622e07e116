#include "ProtocolTrace.h"

Q_LOGGING_CATEGORY(lcPop3, "pelloranti.pop3", QtInfoMsg)
Q_LOGGING_CATEGORY(lcImap, "pelloranti.imap", QtInfoMsg)

namespace {
const QByteArray Hidden("****");
}

QByteArray TracedPop3Command(const QByteArray &ACommand, bool ASecretStep)
{
    const QByteArray verb = ACommand.left(ACommand.indexOf(' ')).toUpper();
    if (verb == "PASS")
        return "PASS " + Hidden;
    if (verb == "AUTH") {
        // "AUTH <mechanism> [initial response]": the mechanism is no secret.
        const QList<QByteArray> words = ACommand.split(' ');
        return words.size() > 2 ? words.mid(0, 2).join(' ') + ' ' + Hidden : ACommand;
    }
    return ASecretStep ? Hidden : ACommand;
}

QByteArray TracedImapCommand(const QByteArray &ALine, bool ASecretStep)
{
    // "<tag> <command> <arguments>"
    const QList<QByteArray> words = ALine.split(' ');
    const QByteArray command = words.value(1).toUpper();
    if (command == "LOGIN")
        return words.first() + " LOGIN " + Hidden;
    if (command == "AUTHENTICATE")
        return words.size() > 3 ? words.mid(0, 3).join(' ') + ' ' + Hidden : ALine;
    return ASecretStep ? Hidden : ALine;
}
