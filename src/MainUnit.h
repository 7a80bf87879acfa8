// SPDX-License-Identifier: MIT
// The main form: its 33 components, FormCreate, Develop, and the handlers of every command.
#pragma once

#include "ui/Controls.h"
#include "ui/Form.h"
#include "ui/MainFormPort.h"
#include "ui/RadioGroup.h"
#include "ui/RichEdit.h"
#include "command/Commands.h"

class QScrollArea;
class TSaveDialog;

class TMainForm : public TForm, public TCommandPort, public TMainFormPort {
 public:
  // Builds the components from the form description (no handler runs), then runs FormCreate.
  TMainForm();

  // The components, in the order of the form description.
  TLabel* Label1 = nullptr;
  TLabel* Label2 = nullptr;
  TLabel* Label3 = nullptr;
  TLabel* Label4 = nullptr;
  TLabel* Label5 = nullptr;
  TButton* DevelopButton = nullptr;
  TRadioGroup* FunctionExtendedSelectionRadioGroup = nullptr;
  TRichEdit* ReportRichEdit = nullptr;
  TRadioGroup* Set8087PrecisionRadioGroup = nullptr;
  TRadioGroup* SetRoundModeRadioGroup = nullptr;
  TEdit* IEdit = nullptr;
  TEdit* XEdit = nullptr;
  TButton* ValidateExtendedButton = nullptr;
  TButton* BenchmarkExtendedButton = nullptr;
  TPanel* Panel1 = nullptr;
  TSpeedButton* SaveReportSpeedButton = nullptr;
  TSpeedButton* PrintSpeedButton = nullptr;
  TBitBtn* CloseBitBtn = nullptr;
  TEdit* ErrorEdit = nullptr;
  TEdit* BenchEdit = nullptr;
  TRadioGroup* FunctionDoubleSelectionRadioGroup = nullptr;
  TRadioGroup* FunctionSingleSelectionRadioGroup = nullptr;
  TButton* ValidateAllButton = nullptr;
  TButton* BenchmarkAllButton = nullptr;
  TButton* BenchmarkDoubleButton = nullptr;
  TButton* BenchmarkSingleButton = nullptr;
  TButton* ValidateDoubleButton = nullptr;
  TButton* ValidateSingleButton = nullptr;
  TButton* BenchExtendedRTLButton = nullptr;
  TButton* BenchDoubleRTLButton = nullptr;
  TButton* BenchSingleRTLButton = nullptr;
  TButton* ClearButton = nullptr;
  TSaveDialog* SaveDialog1 = nullptr;  // no window until the save command uses it

  // Start-up.
  void FormCreate(QObject* Sender);
  // Develop: the floor of X by the current Extended kernel, into I.
  void DevelopButtonClick(QObject* Sender);
  // Kernel selection: the group's item into its precision's slot.
  void FunctionExtendedSelectionRadioGroupClick(QObject* Sender);
  void FunctionDoubleSelectionRadioGroupClick(QObject* Sender);
  void FunctionSingleSelectionRadioGroupClick(QObject* Sender);
  // Control-word settings: one field of the x87 control word each.
  void Set8087PrecisionRadioGroupClick(QObject* Sender);
  void SetRoundModeRadioGroupClick(QObject* Sender);
  // Validation commands.
  void ValidateExtendedButtonClick(QObject* Sender);
  void ValidateDoubleButtonClick(QObject* Sender);
  void ValidateSingleButtonClick(QObject* Sender);
  void ValidateAllButtonClick(QObject* Sender);
  // Benchmark commands.
  void BenchmarkExtendedButtonClick(QObject* Sender);
  void BenchmarkDoubleButtonClick(QObject* Sender);
  void BenchmarkSingleButtonClick(QObject* Sender);
  void BenchExtendedRTLButtonClick(QObject* Sender);
  void BenchDoubleRTLButtonClick(QObject* Sender);
  void BenchSingleRTLButtonClick(QObject* Sender);
  void BenchmarkAllButtonClick(QObject* Sender);
  // Report pane commands.
  void ClearButtonClick(QObject* Sender);
  void SaveReportSpeedButtonClick(QObject* Sender);
  void PrintSpeedButtonClick(QObject* Sender);

  // The control-word check's pause before each combination; tests shorten it.
  int ControlWordCheckPauseMs = ControlWordCheckPause;

  // What the control-word check drives: the settings groups, the repaint and IEdit.
  int ItemIndex(TSettingsGroup group) const override;
  int ItemCount(TSettingsGroup group) const override;
  void SetItemIndex(TSettingsGroup group, int index) override;
  void Repaint() override { TForm::Repaint(); }
  void ShowResult(std::int64_t result) override;

  // What the commands drive: the function groups, the report pane, the repaint, ErrorEdit,
  // IEdit and BenchEdit.
  void SelectKernel(TPrecision precision, int index) override;
  std::string SelectedLabel(TPrecision precision) const override;
  void AppendLine(const std::string& line) override;
  void BetweenItems() override { Repaint(); }
  void ShowVerdict(const TVerdict& verdict) override;
  void ShowBenchmark(const TBenchmarkResult& result) override;
  // A loaded kernel's crash: the dialog names the kernel, the cause and the value; Validate All
  // and Benchmark All go on to the next kernel and show every crash when they end.
  void KernelCrashed(TPrecision precision, std::string_view label, const EKernelCrashed& crash) override;

 // The most the form's height may be (0, the default: no limit). When the function groups would
  // make it taller, it takes that height and the groups scroll in their column.
  void SetMaxClientHeight(int height) override;
  int MaxClientHeight() const { return FMaxClientHeight; }
  // The catalogue has grown (kernels loaded): each function group takes its new items.
  void CatalogueChanged() override;

  // What the windows around the form reach it by (ui/MainFormPort.h).
  TForm& FormWidget() override { return *this; }
  TRadioGroup* FunctionSelectionGroup(TPrecision precision) const override;
  QString XText() const override;
  void SaveReportCommand() override { SaveReportSpeedButtonClick(SaveReportSpeedButton); }
  void PrintCommand() override { PrintSpeedButtonClick(PrintSpeedButton); }

 private:
  int FMaxClientHeight = 0;
  bool FGoOnPastCrashes = false;     // within Validate All or Benchmark All
  std::vector<std::string> FCrashes;  // what they met, one text each
  int FCancels = 0;                   // kernels they had cancelled by Escape

  // Runs an All command going on past crashes, then raises one exception naming them all.
  template <typename TCommand>
  void GoingOnPastCrashes(TCommand command);
  std::string TakeCrashes();
  QScrollArea* FGroupScroller = nullptr;  // holds the function groups while they scroll

  void ArrangeForCatalogue();
  void ChainTabOrder();
  static void PlaceComponent(QWidget* component, const QRect& bounds);
  TRadioGroup* SettingsGroup(TSettingsGroup group) const;
};

// The program's one form, created by the application object at start-up.
extern TMainForm* MainForm;
