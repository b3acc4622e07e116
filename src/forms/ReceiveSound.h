#pragma once

#include <QString>

#include <functional>

// Starts playing the sound of a reception that took prescriptions and returns at once. The
// WAV file AFileName (relative names from the working directory) plays when it can; otherwise
// the sound theme's new-mail event sound, and the system beep when there is no sound at all.
void PlayReceiveSound(const QString &AFileName);

// Lets a test see the request instead of a sound being played; an empty function restores
// playing.
using TReceiveSoundHook = std::function<void(const QString &AFileName)>;
void SetReceiveSoundHook(TReceiveSoundHook AHook);
