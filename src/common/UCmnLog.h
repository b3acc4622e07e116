#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Daily operation log: one file per local date in the "log" folder beside the executable, or,
// when that cannot be written (an installed program), in the user's state folder. Every text
// becomes one line: line breaks, other control characters and bidirectional controls in it
// are written as spaces.
void WriteLog(const QString &text);
// Removes log files older than 90 days; called once at start-up.
void DeleteOldLogs();

// Folder that holds the log files: "log" beside the executable when it can be written there
// and the program is not the installed one, else StateLogFolderPath(). Tests point it
// elsewhere so that parallel runs do not share one folder; an empty path restores the choice.
QString LogFolderPath();
void SetLogFolderPath(const QString &path);
// $XDG_STATE_HOME/Pelloranti/log, by default ~/.local/state/Pelloranti/log.
QString StateLogFolderPath();
// The first candidate folder that exists or can be made and takes a new file; empty for none.
QString FirstWritableFolder(const QStringList &candidates);

// Hears, once, why the log cannot be written (at once when that is already known), so the
// window can say it where the clerk sees it. An empty function stops listening.
void SetLogFailureListener(std::function<void(const QString &)> listener);
