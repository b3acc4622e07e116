#pragma once

#include <memory>

struct _GMimeMessage;
struct _GMimeStream;

// The message in AStream, from where it stands, read by GMime with MailParserOptions(); its
// parts refer to the stream instead of holding copies. Null when it has no header.
// GMime drops a header line that goes on without the leading blank of a continued line, and
// with it a boundary or a file name, as some scripts write "Content-Type: multipart/mixed;"
// and "boundary=..." on the next line: such a line that holds a parameter is read as continued.
std::shared_ptr<_GMimeMessage> ParseMessage(_GMimeStream *AStream);
