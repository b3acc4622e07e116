#pragma once

#include <cstddef>

struct _GMimeEncoding;

// g_mime_encoding_step of a base64 decoder, with the same output and the same state after it,
// about half as fast again for the usual layout of lines: whole groups of four characters of
// the alphabet are decoded here, and everything else (a group across a line end, "=", other
// characters, the last groups of AIn, a group begun in an earlier step) by GMime.
std::size_t DecodeBase64Step(_GMimeEncoding &ADecoder, const char *AIn, std::size_t ALength,
                             char *AOut);

// g_mime_encoding_flush of a base64 decoder, and the bytes of a last group of two or three
// characters without "=" padding: one or two bytes, which GMime drops. AOut has room for
// g_mime_encoding_outlen(0) bytes. The decoder is empty afterwards.
std::size_t FlushBase64(_GMimeEncoding &ADecoder, char *AOut);
