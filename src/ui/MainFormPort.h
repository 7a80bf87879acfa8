// SPDX-License-Identifier: MIT
// The main form as the windows around it see it: the program's window and the tool windows reach
// the form through this, so that src/ui knows nothing of the form above it (MainUnit), which is
// built of this layer's components.
#pragma once

#include <QString>
#include <string>

#include "command/Commands.h"

class TForm;
class TRadioGroup;

class TMainFormPort {
 public:
  virtual ~TMainFormPort() = default;

  // The form's widget, for the window that holds it.
  virtual TForm& FormWidget() = 0;
  // The label of the kernel in the precision's slot, and its function group.
  virtual std::string SelectedLabel(TPrecision precision) const = 0;
  virtual TRadioGroup* FunctionSelectionGroup(TPrecision precision) const = 0;
  // The settings group's item (the precision and rounding of the control word).
  virtual int ItemIndex(TSettingsGroup group) const = 0;
  // X as typed, for the Trace window.
  virtual QString XText() const = 0;
  // A line at the end of the report pane.
  virtual void AppendLine(const std::string& line) = 0;
  // The form's Save Report and Print commands (their speed buttons' handlers).
  virtual void SaveReportCommand() = 0;
  virtual void PrintCommand() = 0;
  // The most the form's height may be, and the catalogue grown (TMainForm).
  virtual void SetMaxClientHeight(int height) = 0;
  virtual void CatalogueChanged() = 0;
};
