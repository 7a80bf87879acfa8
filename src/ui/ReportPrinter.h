// SPDX-License-Identifier: MIT
// Printing the report pane: Qt PrintSupport and CUPS in a module of their own
// (floorbench-print.so; ui/Modules.h), loaded at the first Print, so that the window's start-up
// maps neither of them.
#pragma once

class QString;
class QTextDocument;

// What became of a print job; the caller turns a refusal into its message.
enum class TPrintOutcome : int {
  Printed = 0,
  NoDefaultPrinter = 1,  // none chosen, or the chosen one does not exist
  PrinterNotValid = 2,   // it cannot be opened, the server does not answer, or the job was refused
};

// The module's one entry point, by this name. Prints `text` on the default printer as one job
// titled `title`: laid out as on screen (tab positions are pixels at `layoutDpi`), on pages the
// size of the printable area, without margins of its own. Gives up with PrinterNotValid when the
// print server does not answer within `serverWaitMs`.
extern "C" int FloorbenchPrintDocument(const QTextDocument* text, const QString* title, double layoutDpi,
                                       int serverWaitMs);
using TPrintDocument = int (*)(const QTextDocument* text, const QString* title, double layoutDpi,
                               int serverWaitMs);
