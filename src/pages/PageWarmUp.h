#pragma once

// The drawing process loads everything drawing needs before the sandbox takes the file system
// away: the image plugins and the libraries behind them (a tiny picture of every page format
// decoded), Poppler with its global settings, fontconfig's configuration and caches (a tiny
// built-in PDF drawn with fonts it does not embed, Latin and Japanese), and the data files
// Poppler opens by path later (PageDataFiles).
void WarmUpPageDrawing();

// The threads drawing uses (Qt's global thread pool, which large pictures are converted and
// scaled in), started now and kept: none starts later, under the process limit.
void StartDrawingThreads();
