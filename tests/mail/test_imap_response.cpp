// The IMAP response reader and parser on their own: what the server's bytes become, where they
// break the grammar, and the bounds on lines and literals.
#include "ImapClient.h"
#include "ImapResponse.h"

#include <QBuffer>

#include <gtest/gtest.h>

namespace {

// Reads every response of AWire, fed in pieces of APiece bytes.
QList<TImapResponse> ReadAll(const QByteArray &AWire, qsizetype APiece = 1 << 20,
                             TImapResponseReader *AReader = nullptr)
{
    TImapResponseReader own;
    TImapResponseReader &reader = AReader ? *AReader : own;
    QList<TImapResponse> responses;
    QByteArray buffer;
    for (qsizetype at = 0; at < AWire.size(); at += APiece) {
        buffer += AWire.mid(at, APiece);
        while (reader.Read(buffer))
            responses << ParseImapResponse(reader.Take());
    }
    EXPECT_TRUE(buffer.isEmpty());
    return responses;
}

QString ErrorOf(const QByteArray &AWire)
{
    try {
        ReadAll(AWire);
    } catch (const EAppError &e) {
        return e.message();
    }
    return {};
}

} // namespace

TEST(ImapResponse, ReadsTheResponsesOfASessionWhereverTheBytesAreSplit)
{
    const QByteArray header =
        "Subject: =?UTF-8?B?W+m2tOS6gOS4uDAxXQ==?=\r\nMessage-ID: <a@x>\r\n\r\n";
    const QByteArray wire = "* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN IDLE] ready\r\n"
                            "* CAPABILITY IMAP4rev1 UIDPLUS idle\r\n"
                            "* 3 EXISTS\r\n"
                            "* 0 RECENT\r\n"
                            "* OK [UIDVALIDITY 1700000001] UIDs valid\r\n"
                            "* FLAGS (\\Answered \\Seen $Forwarded)\r\n"
                            "* OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] Limited\r\n"
                            "a2 OK [READ-WRITE] Select completed\r\n"
                            "* 1 FETCH (UID 7 RFC822.SIZE 1234)\r\n"
                            "* 2 FETCH (UID 9 BODY[HEADER.FIELDS (SUBJECT MESSAGE-ID DATE FROM)] {"
        + QByteArray::number(header.size()) + "}\r\n" + header
        + " FLAGS (\\Seen))\r\n"
          "* 3 FETCH (ENVELOPE (\"date\" NIL ((\"a\" NIL \"b\" \"c\")) NIL) UID 10 "
          "BODY[]<0> \"q\\\"uote\")\r\n"
          "* 2 EXPUNGE\r\n"
          "* SEARCH 1 4294967295\r\n"
          "* LIST (\\HasNoChildren) \"/\" {5}\r\nINBOX\r\n"
          "+ idling\r\n"
          "+\r\n"
          "a3 no [TRYCREATE] no such folder {5}\r\n"
          "* BYE Logging out\r\n";
    for (const qsizetype piece : {qsizetype(1), qsizetype(7), wire.size()}) {
        SCOPED_TRACE(piece);
        const QList<TImapResponse> r = ReadAll(wire, piece);
        ASSERT_EQ(r.size(), 18);
        EXPECT_EQ(r[0].Status, TImapResponse::Ok);
        EXPECT_EQ(r[0].Code, "CAPABILITY");
        EXPECT_EQ(r[0].CodeText, "IMAP4rev1 SASL-IR AUTH=PLAIN IDLE");
        EXPECT_EQ(r[1].Words, (QList<QByteArray>{"IMAP4REV1", "UIDPLUS", "IDLE"}));
        EXPECT_EQ(r[2].Name, "EXISTS");
        EXPECT_EQ(r[2].Number, 3u);
        EXPECT_EQ(r[3].Number, 0u);
        EXPECT_EQ(r[4].CodeText, "1700000001");
        EXPECT_EQ(r[5].Name, "FLAGS");
        EXPECT_EQ(r[6].CodeText, "(\\Deleted \\Seen \\*)");
        EXPECT_EQ(r[7].Kind, TImapResponse::Tagged);
        EXPECT_EQ(r[7].Tag, "a2");
        EXPECT_EQ(r[7].Code, "READ-WRITE");
        EXPECT_EQ(r[7].Text, "Select completed");
        EXPECT_EQ(r[8].Fetch.Uid, 7u);
        EXPECT_EQ(r[8].Fetch.Size, 1234);
        EXPECT_EQ(r[9].Fetch.Uid, 9u);
        ASSERT_NE(r[9].Fetch.Body("HEADER.FIELDS (SUBJECT MESSAGE-ID DATE FROM)"), nullptr);
        EXPECT_EQ(r[9].Fetch.Body("HEADER.FIELDS (SUBJECT MESSAGE-ID DATE FROM)")->Data, header);
        EXPECT_EQ(r[9].Fetch.Flags, (QList<QByteArray>{"\\Seen"}));
        EXPECT_EQ(r[10].Fetch.Uid, 10u);
        ASSERT_NE(r[10].Fetch.Body("<>"), nullptr);
        EXPECT_EQ(r[10].Fetch.Body("<>")->Data, "q\"uote");
        EXPECT_EQ(r[11].Name, "EXPUNGE");
        EXPECT_EQ(r[12].Words, (QList<QByteArray>{"1", "4294967295"}));
        EXPECT_EQ(r[13].Name, "LIST");
        EXPECT_EQ(r[14].Kind, TImapResponse::Continuation);
        EXPECT_EQ(r[14].Text, "idling");
        EXPECT_EQ(r[15].Text, "");
        // A status response carries no literal: "{5}" ends its text.
        EXPECT_EQ(r[16].Status, TImapResponse::No);
        EXPECT_EQ(r[16].Text, "no such folder {5}");
        EXPECT_EQ(r[17].Status, TImapResponse::Bye);
    }
}

TEST(ImapResponse, WhatBreaksTheGrammarIsRefusedWithItsPlace)
{
    const QList<std::pair<QByteArray, const char *>> cases = {
        {"* 1 FETCH (UID 4294967296)\r\n", "number out of range"},
        {"* 1 FETCH (UID 0)\r\n", "number out of range"},
        {"* 0 FETCH (UID 1)\r\n", "message number 0"},
        {"* 99999999999 EXISTS\r\n", "number out of range"},
        {"* 1 FETCH (UID 1 UID 2)\r\n", "UID twice"},
        {"* 1 FETCH (UID 1\r\n", "space missing"},
        {"* 1 FETCH (UID  1)\r\n", "number out of range"},
        {"* 1 FETCH (BODY[] {3}\r\nabc\r\n", "space missing"},
        {"* 1 FETCH (BODY[] \"a\\b\")\r\n", "backslash"},
        {"* 1 FETCH (BODY[] \"abc)\r\n", "unclosed quoted"},
        {"* 1 FETCH (BODY[a)] NIL)\r\n", "unbalanced section"},
        {"* 1 FETCH (X " + QByteArray(40, '(') + QByteArray(40, ')') + ")\r\n", "nested too deep"},
        {"a1 MAYBE done\r\n", "neither OK, NO nor BAD"},
        {"a1 OK [UIDNEXT 5 done\r\n", "unclosed response code"},
        {"* CAPABILITY\r\n", "no capability"},
        {"* SEARCH 1 x\r\n", "number out of range"},
        {"*  OK\r\n", "no atom"},
        {"\r\n", "no tag"},
        {QByteArrayLiteral("* OK a\0b\r\n"), "NUL"},
    };
    for (const auto &[wire, reason] : cases) {
        SCOPED_TRACE(wire.toStdString());
        EXPECT_TRUE(ErrorOf(wire).contains(QLatin1String(reason))) << ErrorOf(wire).toStdString();
    }
}

// Some servers end a line with LF alone (one ends its AUTHENTICATE reply so): such a line reads
// as with CR LF and is counted, within the same bound, while a literal's bytes stay as they came.
TEST(ImapResponse, ALineEndedByLfAloneReadsAsWithCrLfButALiteralStaysAsItCame)
{
    const QByteArray body = "Subject: x\nbare\r\n\r\n.\n\r";
    const QByteArray wire = "a1 OK AUTHENTICATE completed\n"
                            "* 1 FETCH (UID 5 BODY[] {"
        + QByteArray::number(body.size()) + "}\n" + body
        + ")\n"
          "* 2 EXISTS\r\n";
    for (const qsizetype piece : {qsizetype(1), qsizetype(3), wire.size()}) {
        SCOPED_TRACE(piece);
        TImapResponseReader reader;
        const QList<TImapResponse> r = ReadAll(wire, piece, &reader);
        ASSERT_EQ(r.size(), 3);
        EXPECT_EQ(r[0].Status, TImapResponse::Ok);
        EXPECT_EQ(r[0].Text, "AUTHENTICATE completed");
        ASSERT_NE(r[1].Fetch.Body(""), nullptr);
        EXPECT_EQ(r[1].Fetch.Body("")->Data, body);
        EXPECT_EQ(r[2].Number, 2u);
        EXPECT_EQ(reader.BareLineEnds(), 3);
    }
    QByteArray tooLong =
        "* OK " + QByteArray(TImapResponseReader::kMaxLineBytes, 'x') + "\n* 1 EXISTS\n";
    TImapResponseReader bounded;
    EXPECT_THROW(bounded.Read(tooLong), EImapSyntaxError);
}

// The bounds hold before memory is spent: a line, a literal kept in memory, a response.
TEST(ImapResponse, LinesAndLiteralsAreBoundedAndALargeLiteralGoesToTheSinkOrIsDropped)
{
    using R = TImapResponseReader;
    // An endless line fails once it passes the bound, without waiting for its end.
    TImapResponseReader reader;
    QByteArray endless = "* OK " + QByteArray(R::kMaxLineBytes, 'x');
    EXPECT_THROW(reader.Read(endless), EImapSyntaxError);

    // A literal of 2 GB is refused at its announcement, sink or not.
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    for (QIODevice *target : {static_cast<QIODevice *>(nullptr), static_cast<QIODevice *>(&sink)}) {
        TImapResponseReader huge;
        huge.StreamLargeLiteralsTo(target, TImapClient::kMaxMessageBytes);
        QByteArray announced = "* 1 FETCH (BODY[] {2147483648}\r\n";
        EXPECT_THROW(huge.Read(announced), EImapSyntaxError);
        QByteArray overflowing = "* 1 FETCH (BODY[] {99999999999999999999}\r\n";
        EXPECT_THROW(huge.Read(overflowing), EImapSyntaxError);
    }
    EXPECT_EQ(sink.size(), 0);

    // Above the memory bound: to the sink once, otherwise read and dropped.
    const QByteArray big(R::kMaxLiteralBytes + 1, 'm');
    const QByteArray twoBodies = "* 1 FETCH (UID 5 BODY[] {" + QByteArray::number(big.size())
        + "}\r\n" + big + ")\r\n* 2 FETCH (UID 6 BODY[] {" + QByteArray::number(big.size())
        + "}\r\n" + big + ")\r\n";
    TImapResponseReader streaming;
    streaming.StreamLargeLiteralsTo(&sink, TImapClient::kMaxMessageBytes);
    const QList<TImapResponse> r = ReadAll(twoBodies, 4096, &streaming);
    ASSERT_EQ(r.size(), 2);
    EXPECT_TRUE(r[0].Fetch.Body("")->Streamed);
    EXPECT_TRUE(streaming.SinkUsed());
    EXPECT_EQ(sink.data(), big);
    EXPECT_TRUE(r[1].Fetch.Body("")->Dropped);
    EXPECT_EQ(r[1].Fetch.Body("")->Size, big.size());
    EXPECT_TRUE(r[1].Fetch.Body("")->Data.isEmpty());

    // Many literals kept in memory add up to one response's bound.
    QByteArray many = "* 1 FETCH (X (";
    const QByteArray piece(R::kMaxLiteralBytes, 'p');
    for (int i = 0; i <= R::kMaxResponseBytes / R::kMaxLiteralBytes; ++i)
        many += "{" + QByteArray::number(piece.size()) + "}\r\n" + piece + " ";
    TImapResponseReader memory;
    EXPECT_THROW(for (int i = 0; i < 100 && !memory.Read(many); ++i){}, EImapSyntaxError);
}

TEST(ImapResponse, FolderNamesAndUidSetsAreWrittenAsImapWantsThem)
{
    EXPECT_EQ(ImapQuotedFolder(QStringLiteral("INBOX")), "\"INBOX\"");
    EXPECT_EQ(ImapQuotedFolder(QStringLiteral("処方箋")), "\"&UeZluXuL-\"");
    EXPECT_EQ(ImapQuotedFolder(QStringLiteral("R&D/\"箋\"\\")), "\"R&-D/\\\"&e4s-\\\"\\\\\"");
    EXPECT_EQ(ImapUidSet({9, 3, 1, 2, 7, 10, 11, 3}), "1:3,7,9:11");
    EXPECT_EQ(ImapUidSet({4294967295u}), "4294967295");
}
