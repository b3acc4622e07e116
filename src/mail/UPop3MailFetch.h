#pragma once

#include "UMailMessage.h"
#include "UPop3Client.h"

// The header of message AMessage ("TOP k 0") into AMail. Throws EPop3Error (also for
// "-ERR") or EMailMessageError.
void FetchHeader(TPop3Client &AClient, int AMessage, TMailMessage &AMail);

// The whole message AMessage ("RETR k") into AMail, through a temporary file so that a
// large message is never held in memory. On "-ERR" AMail keeps what it held and the reply
// says why. Throws EPop3Error or EMailMessageError.
TPop3Reply FetchMessage(TPop3Client &AClient, int AMessage, TMailMessage &AMail);
