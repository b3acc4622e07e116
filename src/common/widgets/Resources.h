#pragma once

#include <QIcon>

// Registers the compiled-in resources (style sheet, icons) of the static library.
void InitResources();
// The program's own icon (windows, tray); needs InitResources first.
QIcon ApplicationIcon();
