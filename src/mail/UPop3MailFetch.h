#pragma once

#include "UMailMessage.h"
#include "UPop3Client.h"

// A reception in short (every step throws EPop3Error or EMailMessageError on failure):
//   TPop3Client client;                        // TPop3Timeouts for other limits
//   client.Connect(host, port, TPop3Security::ImplicitTls, user, password);
//   const int count = client.Stat();
//   TMailMessage mail;
//   for (int k = 1; k <= count; ++k) {
//       FetchHeader(client, k, mail);           // Subject, MessageId, Date, FromName
//       if (FetchMessage(client, k, mail).Ok)   // Parts: IsAttachment, FileName, SaveToFile
//           ...;
//       client.Dele(k);
//   }
//   client.Quit();                             // Abort() instead keeps the deleted mails

// The header of message AMessage ("TOP k 0") into AMail. Throws EPop3Error (also for
// "-ERR") or EMailMessageError.
void FetchHeader(TPop3Client &AClient, int AMessage, TMailMessage &AMail);

// A mail up to this size is read into memory; a larger one through a temporary file, so that
// the program's memory never grows far beyond this.
constexpr qint64 kMailInMemoryBytes = 64LL * 1024 * 1024;

// The whole message AMessage ("RETR k") into AMail, in memory or through a temporary file by
// its size (kMailInMemoryBytes): AListedSize from the mailbox's "LIST", or without it from
// "LIST k". A message listed larger than TPop3Client::kMaxMessageBytes is not fetched:
// EMailMessageError, and the connection stays usable. On "-ERR" AMail keeps what it held and
// the reply says why. Throws EPop3Error or EMailMessageError.
TPop3Reply FetchMessage(TPop3Client &AClient, int AMessage, TMailMessage &AMail,
                        std::optional<qint64> AListedSize = std::nullopt);
