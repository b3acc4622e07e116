#pragma once

#include <QAnimationDriver>
#include <QElapsedTimer>
#include <QTimer>

// Drives every animation of the program at 20 frames a second instead of the display's rate.
// The only animations are the viewer's blinking marks, which run all day on a counter PC:
// each frame wakes the program and repaints the mark and the page under it, and a fade looks
// just as smooth to the eye at 20 frames. Animation times stay exact; only the frames thin out.
class TCalmAnimationDriver : public QAnimationDriver
{
public:
    static constexpr int FrameMs = 50;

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
