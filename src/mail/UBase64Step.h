#pragma once

#include <cstddef>

struct _GMimeEncoding;

// g_mime_encoding_step of a base64 decoder, with the same output and the same state after it,
// about half as fast again for the usual layout of lines: whole groups of four characters of
// the alphabet are decoded here, and everything else (a group across a line end, "=", other
// characters, the last groups of AIn, a group begun in an earlier step) by GMime.
std::size_t DecodeBase64Step(_GMimeEncoding &ADecoder, const char *AIn, std::size_t ALength,
                             char *AOut);
