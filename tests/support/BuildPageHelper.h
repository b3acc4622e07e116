#pragma once

#include "PageHelper.h"

// Points the program's page drawing at the drawing program of this build: test and benchmark
// programs do not lie beside it.
inline void UseBuildPageHelper()
{
    TPageHelper::SetProgram(QStringLiteral(PELLORANTI_BINARY_DIR "/src/app/pelloranti-pages"));
}
