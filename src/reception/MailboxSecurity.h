#pragma once

#include "UDmRecipe.h"
#include "UPop3Client.h"

// How the mail client secures the connection for the protocol of the settings.
inline TPop3Security Pop3SecurityOf(TPop3Protocol AProtocol)
{
    switch (AProtocol) {
    case TPop3Protocol::Plain:
        return TPop3Security::Plain;
    case TPop3Protocol::StartTls:
    case TPop3Protocol::ImapStartTls:
        return TPop3Security::StartTls;
    case TPop3Protocol::Pop3S:
    case TPop3Protocol::ImapS:
        break;
    }
    return TPop3Security::ImplicitTls;
}
