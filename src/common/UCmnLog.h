#pragma once

#include <QString>

// Daily operation log: one file per local date in the "log" folder beside the executable.
void WriteLog(const QString &text);
// Removes log files older than 90 days; called once at start-up.
void DeleteOldLogs();

// Folder that holds the log files. Tests point it elsewhere so that parallel runs do not
// share one folder; an empty path restores the folder beside the executable.
QString LogFolderPath();
void SetLogFolderPath(const QString &path);
