#pragma once

#include "UDmRecipe.h"

// A whole set of settings, for tests that store them and read them back.
inline TAppConfig SampleConfig()
{
    TAppConfig c;
    c.EMail = "rx@example.jp";
    c.Pop3Server = "pop.example.jp";
    c.Pop3Protocol = TPop3Protocol::Plain;
    c.Pop3PortNo = 110;
    c.UserId = "rx";
    c.Password = "p@ss日本語";
    c.MailReceiveInterval = 10;
    c.MailLeaveFlag = true;
    c.MailExpireDays = 7;
    c.OutputPrinterName = "TestPDF";
    c.AutoPrintFlag = true;
    c.AutoDisplayFlag = false;
    c.AutoProcessFlag = true;
    c.ImageSpinFlag = "2";
    c.DataExpireDays = 90;
    return c;
}
