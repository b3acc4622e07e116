/*
 * Checks the file name an attachment is saved under, given its decoded name, its page number and
 * its media type. A usable name is kept after cutting its path and replacing characters; otherwise
 * one is generated from the number and the type.
 */
#include "TestWorkFolder.h"
#include "UAttachmentName.h"

#include <gtest/gtest.h>

TEST(AttachmentName, CutsThePathAndReplacesTheNineCharacters)
{
    // The path is cut first: in C:\scans\p1.tif the colon goes with the folder and leaves no
    // underscore.
    const struct
    {
        const char *Decoded;
        const char *Saved;
    } cases[] = {
        {"page1.jpg", "page1.jpg"},      {"処方箋 1.png", "処方箋 1.png"},
        {"C:\\scans\\p1.tif", "p1.tif"}, {"../../etc/passwd", "passwd"},
        {"a/b\\c.png", "c.png"},         {"x:y*z?\"<>|.png", "x_y_z_____.png"},
        {".hidden.png", ".hidden.png"},  {"a..b", "a..b"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Decoded);
        EXPECT_EQ(AttachmentFileName(QString::fromUtf8(c.Decoded), 2, QStringLiteral("image/png")),
                  QString::fromUtf8(c.Saved));
    }
}

TEST(AttachmentName, NamesThatCouldLeaveTheFolderAreGenerated)
{
    // What counts is the name left after the cut: "scans/.." leaves ".." and "dir/" leaves
    // nothing, so both become page3 with the type's extension.
    const struct
    {
        const char *Decoded;
        const char *MediaType;
        const char *Saved;
    } cases[] = {
        {"", "image/jpeg", "page3.jpg"},
        {".", "image/png", "page3.png"},
        {"..", "image/tiff", "page3.tif"},
        {"scans/..", "image/png", "page3.png"},
        {"dir/", "image/png", "page3.png"},
        {" . . ", "application/pdf", "page3.pdf"},
        {"", "application/x-unknown-to-anyone", "page3.bin"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Decoded);
        EXPECT_EQ(
            AttachmentFileName(QString::fromUtf8(c.Decoded), 3, QString::fromUtf8(c.MediaType)),
            QString::fromUtf8(c.Saved));
    }
}
