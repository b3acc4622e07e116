#pragma once

// The drawing process loads everything drawing needs before the sandbox takes the file system
// away: the image plugins and the libraries behind them (a tiny picture of every page format
// decoded), fontconfig's configuration and caches, Poppler with its global settings (a tiny
// built-in PDF drawn, and kept open), and the files Poppler opens by path while drawing: every
// font fontconfig knows (for fonts a PDF does not embed) and Poppler's CMaps and Unicode tables
// (PageDataFiles).
void WarmUpPageDrawing();

// The threads drawing uses (Qt's global thread pool, which large pictures are converted and
// scaled in), started now and kept: none starts later, under the process limit.
void StartDrawingThreads();
