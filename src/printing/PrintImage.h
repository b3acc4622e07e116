#pragma once

#include "UDmRecipe.h"

#include <QString>

// Prints every page of one page file (a picture, each directory of a TIFF, each page of a PDF)
// on the printer named APrinterName, one job per page; a file that is no page prints nothing.
// A failure, or a placeholder printed for a page that cannot be shown, is logged. AStore, a
// connection of the calling thread (TPrintQueue's own), makes the stored prescriptions
// survive a power cut before anything is printed.
TPrinted PrintImage(TDmRecipe &AStore, const QString &AFileName, const QString &APrinterName);
