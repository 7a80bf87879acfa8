// SPDX-License-Identifier: MIT
// The report on paper, with Qt PrintSupport and CUPS. Only Qt and CUPS here: the module links
// nothing of the program.
#include "ui/ReportPrinter.h"

#include <cups/cups.h>

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPalette>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTextDocument>
#include <memory>

#include "ui/print/PrintServer.h"

namespace {

TPrintOutcome Print(const QTextDocument& text, const QString& title, double layoutDpi, int serverWaitMs) {
  // Qt waits on a silent server for minutes, with the window frozen: ask it first, briefly.
  if (PrintServerUnresponsive(serverWaitMs)) return TPrintOutcome::PrinterNotValid;
  const QPrinterInfo printerInfo = QPrinterInfo::defaultPrinter();
  if (printerInfo.isNull()) return TPrintOutcome::NoDefaultPrinter;
  QPrinter printer(printerInfo, QPrinter::HighResolution);
  if (!printer.isValid()) return TPrintOutcome::PrinterNotValid;
  printer.setDocName(title);
  // The printable area is the page: no margins beyond what the printer cannot print.
  printer.setPageMargins(printer.pageLayout().minimumMargins(), printer.pageLayout().units());

  // Lay the text out as on screen, on pages the size of the printable area, then scale to the printer.
  std::unique_ptr<QTextDocument> pages(text.clone());
  pages->setDocumentMargin(0);
  const double scaleX = printer.logicalDpiX() / layoutDpi;
  const double scaleY = printer.logicalDpiY() / layoutDpi;
  const QSizeF page(printer.width() / scaleX, printer.height() / scaleY);
  pages->setPageSize(page);
  const int pageCount = pages->pageCount();  // an empty text still makes one (blank) page

  QPainter painter;
  if (!painter.begin(&printer)) return TPrintOutcome::PrinterNotValid;
  painter.scale(scaleX, scaleY);
  QAbstractTextDocumentLayout::PaintContext context;
  context.palette.setColor(QPalette::Text, Qt::black);
  for (int index = 0; index < pageCount; ++index) {
    if (index > 0) printer.newPage();
    const QRectF area(QPointF(0, index * page.height()), page);
    painter.save();
    painter.translate(0, -area.top());
    painter.setClipRect(area);
    context.clip = area;
    pages->documentLayout()->draw(&painter, context);
    painter.restore();
  }
  // Qt submits the job inside end() and drops the submission's result; it stays behind as this
  // thread's last CUPS status. A queue that refuses jobs, say, leaves an error there.
  if (!painter.end() || cupsLastError() > IPP_STATUS_OK_CONFLICTING) return TPrintOutcome::PrinterNotValid;
  return TPrintOutcome::Printed;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int FloorbenchPrintDocument(const QTextDocument* text,
                                                                              const QString* title, double layoutDpi,
                                                                              int serverWaitMs) {
  return static_cast<int>(Print(*text, *title, layoutDpi, serverWaitMs));
}
