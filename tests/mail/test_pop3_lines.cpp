/*
 * Checks how UnstuffLines takes dot-stuffed lines from a buffer, reports the bytes it used up and
 * stops at the line with a single dot.
 */
#include "TestWorkFolder.h"
#include "UPop3Lines.h"

#include <gtest/gtest.h>

namespace {

// Feeds AWire in two pieces split at ASplit, as a client keeping the unconsumed rest does.
QByteArray unstuffSplit(const QByteArray &AWire, qsizetype ASplit, bool &AFinished,
                        QByteArray &ALeft)
{
    QByteArray out;
    QByteArray pending = AWire.left(ASplit);
    pending.remove(0, UnstuffLines(pending, out, AFinished));
    pending += AWire.mid(ASplit);
    // After the terminator the rest belongs to the next reply; another call would read it as body
    // and reset AFinished.
    if (!AFinished)
        pending.remove(0, UnstuffLines(pending, out, AFinished));
    ALeft = pending;
    return out;
}

} // namespace

TEST(Pop3Lines, UnstuffsAndStopsAtTheTerminatorWhereverTheDataIsSplit)
{
    const QByteArray wire = "Subject: x\r\n\r\n..one\r\n...two\r\nnext\r\n..\r\nend\r\n.\r\n+OK";
    const QByteArray body = "Subject: x\r\n\r\n.one\r\n..two\r\nnext\r\n.\r\nend\r\n";
    // The terminator ends at byte 47 of 50, so splits from 47 on finish in the first call and the
    // smaller ones need the second.
    for (qsizetype split = 0; split <= wire.size(); ++split) {
        SCOPED_TRACE(split);
        bool finished = false;
        QByteArray left;
        EXPECT_EQ(unstuffSplit(wire, split, finished, left), body);
        EXPECT_TRUE(finished);
        EXPECT_EQ(left, QByteArray("+OK")); // the next reply stays for its reader
    }
}

TEST(Pop3Lines, KeepsAnIncompleteLineAndAcceptsBareLineFeeds)
{
    QByteArray out;
    // Starts as true to show that the call itself clears it.
    bool finished = true;
    EXPECT_EQ(UnstuffLines("a\r\n.b", out, finished), 3);
    EXPECT_FALSE(finished);
    EXPECT_EQ(out, QByteArray("a\r\n"));

    out.clear();
    EXPECT_EQ(UnstuffLines("..x\n.\n", out, finished), 6);
    EXPECT_TRUE(finished);
    EXPECT_EQ(out, QByteArray(".x\n"));

    out.clear();
    EXPECT_EQ(UnstuffLines(".\r\n", out, finished), 3); // an empty body
    EXPECT_TRUE(finished);
    EXPECT_TRUE(out.isEmpty());
}
