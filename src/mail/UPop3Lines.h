#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Body of a multi-line POP3 reply (RFC 1939, section 3): lines that begin with "." carry
// one extra "." in front, and a line holding only "." ends the reply.
//
// Consumes the complete lines at the start of AData, appending each to AOut with its line
// ending kept and one leading "." removed. Stops after the terminating line (AFinished :=
// true) or before an incomplete last line, which the caller keeps for the next call.
// Returns the number of bytes consumed.
qsizetype UnstuffLines(QByteArrayView AData, QByteArray &AOut, bool &AFinished);
