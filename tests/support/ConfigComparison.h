#pragma once

#include "UDmRecipe.h"

#include <gtest/gtest.h>

// Compares two settings records field by field, so that a failure names the field; the whole
// comparison at the end also catches a field added later and missing from the list.
inline void ExpectSameConfig(const TAppConfig &actual, const TAppConfig &expected)
{
    EXPECT_EQ(actual.EMail, expected.EMail);
    EXPECT_EQ(actual.Pop3Server, expected.Pop3Server);
    EXPECT_EQ(actual.Pop3Protocol, expected.Pop3Protocol);
    EXPECT_EQ(actual.Pop3PortNo, expected.Pop3PortNo);
    EXPECT_EQ(actual.UserId, expected.UserId);
    EXPECT_EQ(actual.Password, expected.Password);
    EXPECT_EQ(actual.MailReceiveInterval, expected.MailReceiveInterval);
    EXPECT_EQ(actual.MailLeaveFlag, expected.MailLeaveFlag);
    EXPECT_EQ(actual.MailExpireDays, expected.MailExpireDays);
    EXPECT_EQ(actual.OutputPrinterName, expected.OutputPrinterName);
    EXPECT_EQ(actual.AutoPrintFlag, expected.AutoPrintFlag);
    EXPECT_EQ(actual.AutoDisplayFlag, expected.AutoDisplayFlag);
    EXPECT_EQ(actual.AutoProcessFlag, expected.AutoProcessFlag);
    EXPECT_EQ(actual.ImageSpinFlag, expected.ImageSpinFlag);
    EXPECT_EQ(actual.DataExpireDays, expected.DataExpireDays);
    EXPECT_EQ(actual.SenderCheck.AuthservId, expected.SenderCheck.AuthservId);
    EXPECT_TRUE(actual.SenderCheck == expected.SenderCheck);
    EXPECT_TRUE(actual == expected) << "the settings differ in a field not listed above";
}
