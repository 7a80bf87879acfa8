// SPDX-License-Identifier: MIT
// Icons and type names for the file dialog's model, worked out from an entry's kind and name
// alone: no file is opened to look at its content. Listing a folder such as /proc must never
// block on a file that cannot be read to the end (/proc/kmsg, a pipe without a writer).
#pragma once

#include <QFileIconProvider>

class TNameOnlyIconProvider : public QFileIconProvider {
 public:
  TNameOnlyIconProvider();

  using QFileIconProvider::icon;
  QIcon icon(const QFileInfo& info) const override;
  QString type(const QFileInfo& info) const override;
};
