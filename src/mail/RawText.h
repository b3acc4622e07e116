#pragma once

#include <QByteArray>
#include <QString>

// Text of 8-bit bytes that declare no charset, as mail programs write file names: UTF-8 when
// the bytes are valid UTF-8, else Japanese Windows text (CP932) when they are valid there and
// name no character of its user-defined area, else Latin-1, which takes any byte.
QString RawBytesText(const QByteArray &ABytes);
