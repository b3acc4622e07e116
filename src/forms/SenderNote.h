#pragma once

#include <QString>

class TGridData;

// What the clerk reads of a row's sender, in the list and over the viewer.

// True for a row marked 未確認 that names an address the clerk can register.
bool CanRegisterSender(const TGridData &ARow);

// The From address, what the receiving server's results said and the verdict, one per line;
// empty for a row stored before senders were checked. Plain text: the address came in a mail.
QString SenderNote(const TGridData &ARow);
