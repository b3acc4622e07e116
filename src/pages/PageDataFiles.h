#pragma once

#include <cstddef>

// The drawing process's read-only data files that libraries open by path while drawing (the
// fonts standing in for fonts a PDF does not embed, Poppler's CMaps): each is opened before
// the sandbox takes the file system away, and opening it by its path later gives a copy of
// that descriptor. Only the drawing process (pelloranti-pages) has these.

// Keeps APath open, when it is a regular file that can be read.
void AddPageDataFile(const char *APath);
// Every regular file under APath.
void AddPageDataFolder(const char *APath);
size_t PageDataFileCount();
