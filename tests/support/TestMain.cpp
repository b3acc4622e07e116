#include "BuildPageHelper.h"
#include "PageLimits.h"
#include "Resources.h"

#include <QApplication>
#include <QImageReader>

#include <gtest/gtest.h>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // libcups, Qt's printing and the CUPS commands the tests start all read it: this build's
    // test scheduler, never the machine's.
    qputenv("CUPS_SERVER", PELLORANTI_CUPS_PEER_DIR "/cupsd.sock");
    // Never the desktop session of whoever runs the tests, whose keyring would take the tests'
    // secrets: a test that needs a session bus starts its own.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pelloranti-tests-bus");
    QApplication app(argc, argv);
    InitResources();
    QImageReader::setAllocationLimit(PageLimits::ImageAllocationLimitMb); // as the program does
    UseBuildPageHelper();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
