#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// One attachment of a received prescription on its way into the store. The reception keeps
// the decoded content in memory when it can, so that the page is written once, into its row;
// the work-folder file is then written only when something needs it.
struct TIncomingPage
{
    QString Path; // its file in the message folder; its name is the stored FileName
    std::optional<QByteArray> Bytes; // the content; without it, the file at Path holds it
};

// In page order: the mail's part order.
using TIncomingPages = std::vector<TIncomingPage>;
