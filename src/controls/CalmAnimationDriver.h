#pragma once

#include <QAnimationDriver>
#include <QElapsedTimer>
#include <QTimer>

// Drives every animation of the program at 10 frames a second instead of the display's rate.
// The only animations are the viewer's blinking marks, which run all day on a counter PC: each
// frame wakes the program, and its cost is mostly that wake-up and the painting machinery, not
// the mark, so the frames are what to save. A one-second fade in ten steps still reads as a
// blink. Animation times stay exact; only the frames thin out.
class TCalmAnimationDriver : public QAnimationDriver
{
public:
    static constexpr int FrameMs = 100;

    // Installs one driver for the application, once; later calls do nothing.
    static void InstallOnce();

    explicit TCalmAnimationDriver(QObject *AParent = nullptr);
    qint64 elapsed() const override;

protected:
    void start() override;
    void stop() override;

private:
    QTimer FFrames;
    QElapsedTimer FClock;
};
