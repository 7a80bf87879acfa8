// SPDX-License-Identifier: MIT
#include "MainUnit.h"

#include "floorbench/Version.h"

#include <QApplication>
#include <QPalette>
#include <QScrollArea>
#include <QStyle>
#include <QRadioButton>
#include <algorithm>
#include <array>
#include <optional>
#include <variant>
#include <vector>

#include "kernels/Kernels.h"
#include "command/KernelSession.h"
#include "rtl/ControlWord.h"
#include "rtl/Conversions.h"
#include "rtl/ExtendedBits.h"
#include "ui/Colors.h"
#include "ui/Glyphs.h"
#include "ui/SaveDialog.h"
#include "rtl/Settings.h"

TMainForm* MainForm = nullptr;

namespace {

// --- The form description: one row per component, in tab order ---

template <typename T>
using TField = T* TMainForm::*;
// The kind of a component is the type of the field it is bound to.
using TComponentField = std::variant<TField<TLabel>, TField<TButton>, TField<TBitBtn>, TField<TSpeedButton>,
                                     TField<TEdit>, TField<TRadioGroup>, TField<TRichEdit>, TField<TPanel>,
                                     TField<TSaveDialog>>;
using THandler = void (TMainForm::*)(QObject* Sender);

struct TComponentRow {
  const char* Name;
  TComponentField Field;
  QRect Bounds;                       // left, top, width, height in the parent's client area
  int TabOrder = -1;                  // -1: takes no focus
  const char* Text = "";              // caption, edit text, or a radio group's caption
  QStringList Items = {};             // radio-group items
  int ItemIndex = -1;                 // radio-group selection, taken without the handler
  std::optional<QColor> Color = {};   // background of edits
  THandler OnClick = nullptr;
  TField<TPanel> Parent = nullptr;    // nullptr: the form
  QPixmap (*Glyph)() = nullptr;       // speed-button picture
  const char* Hint = "";              // tooltip and accessible name of a button without a caption
  TOpenOptions Options = {};          // file-save dialog
};

// A function group's items: its precision's catalogue labels.
QStringList CatalogueItems(TPrecision precision) {
  QStringList items;
  for (int index = 0; index < KernelCount(precision); ++index)
    items.append(QString::fromUtf8(KernelLabel(precision, index)));
  return items;
}

template <std::size_t N>
QStringList Items(const std::array<std::string_view, N>& texts) {
  QStringList items;
  for (std::string_view text : texts) items.append(QString::fromUtf8(text));
  return items;
}

const std::vector<TComponentRow>& FormDescription() {
  using F = TMainForm;
  static const std::vector<TComponentRow> rows = {
      {.Name = "Label1", .Field = &F::Label1, .Bounds = {24, 56, 7, 13}, .Text = "X"},
      {.Name = "Label2", .Field = &F::Label2, .Bounds = {24, 96, 3, 13}, .Text = "I"},
      {.Name = "Label3", .Field = &F::Label3, .Bounds = {384, 48, 32, 13}, .Text = "Report"},
      {.Name = "Label4", .Field = &F::Label4, .Bounds = {176, 408, 54, 13}, .Text = "Benchmark"},
      {.Name = "Label5", .Field = &F::Label5, .Bounds = {32, 408, 22, 13}, .Text = "Error"},
      {.Name = "DevelopButton", .Field = &F::DevelopButton, .Bounds = {48, 144, 75, 25}, .TabOrder = 0,
       .Text = "Develop", .OnClick = &F::DevelopButtonClick},
      {.Name = "FunctionExtendedSelectionRadioGroup", .Field = &F::FunctionExtendedSelectionRadioGroup,
       .Bounds = {184, 64, 185, 105}, .TabOrder = 1, .Text = "Function Extended Selection",
       .Items = CatalogueItems(TPrecision::Extended), .ItemIndex = 0,
       .OnClick = &F::FunctionExtendedSelectionRadioGroupClick},
      {.Name = "ReportRichEdit", .Field = &F::ReportRichEdit, .Bounds = {384, 64, 281, 329}, .TabOrder = 2,
       .Text = "ReportRichEdit", .Color = clMoneyGreen},
      {.Name = "Set8087PrecisionRadioGroup", .Field = &F::Set8087PrecisionRadioGroup,
       .Bounds = {24, 176, 145, 105}, .TabOrder = 3, .Text = "Set 8087 CW - Precision",
       .Items = Items(PrecisionItems), .ItemIndex = StartupPrecisionItem, .OnClick = &F::Set8087PrecisionRadioGroupClick},
      {.Name = "SetRoundModeRadioGroup", .Field = &F::SetRoundModeRadioGroup, .Bounds = {24, 288, 145, 105},
       .TabOrder = 4, .Text = "Set Round Mode", .Items = Items(RoundingItems),
       .ItemIndex = StartupRoundingItem, .OnClick = &F::SetRoundModeRadioGroupClick},
      {.Name = "IEdit", .Field = &F::IEdit, .Bounds = {24, 112, 121, 21}, .TabOrder = 5, .Text = "IEdit",
       .Color = clSkyBlue},
      {.Name = "XEdit", .Field = &F::XEdit, .Bounds = {24, 72, 121, 21}, .TabOrder = 6, .Text = "XEdit",
       .Color = clSkyBlue},
      {.Name = "ValidateExtendedButton", .Field = &F::ValidateExtendedButton, .Bounds = {32, 464, 121, 25},
       .TabOrder = 7, .Text = "Validate Extended", .OnClick = &F::ValidateExtendedButtonClick},
      {.Name = "BenchmarkExtendedButton", .Field = &F::BenchmarkExtendedButton, .Bounds = {176, 464, 121, 25},
       .TabOrder = 8, .Text = "Benchmark Extended", .OnClick = &F::BenchmarkExtendedButtonClick},
      {.Name = "Panel1", .Field = &F::Panel1, .Bounds = {0, 0, 684, 41}, .TabOrder = 9},
      {.Name = "SaveReportSpeedButton", .Field = &F::SaveReportSpeedButton, .Bounds = {16, 8, 23, 22},
       .OnClick = &F::SaveReportSpeedButtonClick, .Parent = &F::Panel1, .Glyph = glyphs::SaveStrip,
       .Hint = "Save report"},
      {.Name = "PrintSpeedButton", .Field = &F::PrintSpeedButton, .Bounds = {48, 8, 23, 22},
       .OnClick = &F::PrintSpeedButtonClick, .Parent = &F::Panel1, .Glyph = glyphs::PrintStrip,
       .Hint = "Print report"},
      {.Name = "CloseBitBtn", .Field = &F::CloseBitBtn, .Bounds = {592, 528, 75, 25}, .TabOrder = 10},
      {.Name = "ErrorEdit", .Field = &F::ErrorEdit, .Bounds = {32, 424, 121, 21}, .TabOrder = 11,
       .Text = "ErrorEdit", .Color = clSkyBlue},
      {.Name = "BenchEdit", .Field = &F::BenchEdit, .Bounds = {176, 424, 121, 21}, .TabOrder = 12,
       .Text = "BenchEdit", .Color = clSkyBlue},
      {.Name = "FunctionDoubleSelectionRadioGroup", .Field = &F::FunctionDoubleSelectionRadioGroup,
       .Bounds = {184, 176, 185, 105}, .TabOrder = 13, .Text = "Function Double Selection",
       .Items = CatalogueItems(TPrecision::Double), .ItemIndex = 0,
       .OnClick = &F::FunctionDoubleSelectionRadioGroupClick},
      {.Name = "FunctionSingleSelectionRadioGroup", .Field = &F::FunctionSingleSelectionRadioGroup,
       .Bounds = {184, 288, 185, 105}, .TabOrder = 14, .Text = "Function Single Selection",
       .Items = CatalogueItems(TPrecision::Single), .ItemIndex = 0,
       .OnClick = &F::FunctionSingleSelectionRadioGroupClick},
      {.Name = "ValidateAllButton", .Field = &F::ValidateAllButton, .Bounds = {480, 504, 89, 33}, .TabOrder = 15,
       .Text = "Validate All", .OnClick = &F::ValidateAllButtonClick},
      {.Name = "BenchmarkAllButton", .Field = &F::BenchmarkAllButton, .Bounds = {480, 464, 89, 33},
       .TabOrder = 16, .Text = "Benchmark All", .OnClick = &F::BenchmarkAllButtonClick},
      {.Name = "BenchmarkDoubleButton", .Field = &F::BenchmarkDoubleButton, .Bounds = {176, 496, 121, 25},
       .TabOrder = 17, .Text = "Benchmark Double", .OnClick = &F::BenchmarkDoubleButtonClick},
      {.Name = "BenchmarkSingleButton", .Field = &F::BenchmarkSingleButton, .Bounds = {176, 528, 121, 25},
       .TabOrder = 18, .Text = "Benchmark Single", .OnClick = &F::BenchmarkSingleButtonClick},
      {.Name = "ValidateDoubleButton", .Field = &F::ValidateDoubleButton, .Bounds = {32, 496, 121, 25},
       .TabOrder = 19, .Text = "Validate Double", .OnClick = &F::ValidateDoubleButtonClick},
      {.Name = "ValidateSingleButton", .Field = &F::ValidateSingleButton, .Bounds = {32, 528, 121, 25},
       .TabOrder = 20, .Text = "Validate Single", .OnClick = &F::ValidateSingleButtonClick},
      {.Name = "BenchExtendedRTLButton", .Field = &F::BenchExtendedRTLButton, .Bounds = {320, 464, 113, 25},
       .TabOrder = 21, .Text = "Bench Extended RTL", .OnClick = &F::BenchExtendedRTLButtonClick},
      {.Name = "BenchDoubleRTLButton", .Field = &F::BenchDoubleRTLButton, .Bounds = {320, 496, 113, 25},
       .TabOrder = 22, .Text = "Bench Double RTL", .OnClick = &F::BenchDoubleRTLButtonClick},
      {.Name = "BenchSingleRTLButton", .Field = &F::BenchSingleRTLButton, .Bounds = {320, 528, 113, 25},
       .TabOrder = 23, .Text = "Bench Single RTL", .OnClick = &F::BenchSingleRTLButtonClick},
      {.Name = "ClearButton", .Field = &F::ClearButton, .Bounds = {488, 408, 75, 25}, .TabOrder = 24,
       .Text = "Clear", .OnClick = &F::ClearButtonClick},
      {.Name = "SaveDialog1", .Field = &F::SaveDialog1, .Bounds = {}, .Options = ofOverwritePrompt | ofEnableSizing},
  };
  return rows;
}

// The function-selection group of each precision, in the form description.
constexpr std::pair<TPrecision, const char*> FunctionGroups[] = {
    {TPrecision::Extended, "FunctionExtendedSelectionRadioGroup"},
    {TPrecision::Double, "FunctionDoubleSelectionRadioGroup"},
    {TPrecision::Single, "FunctionSingleSelectionRadioGroup"},
};
// The height of one more item in a function-selection group (105 pixels hold three).
constexpr int ItemPitch = 28;
// Rows of the form that start at or below this line sit under the three function groups.
constexpr int BelowTheGroups = 400;

// The form description with the catalogue's added kernels as further items of their precision's
// group: a group grows by an item's height for each, the groups under it and every row below the
// groups move down as much, the report pane and the form grow with them. With no added kernel
// this is the description itself.
std::vector<TComponentRow> LaidOutForCatalogue(int& growth) {
  std::vector<TComponentRow> rows = FormDescription();
  // Judged on the description's own positions, before any row moves.
  std::vector<bool> below;
  for (const TComponentRow& row : rows) below.push_back(!row.Parent && row.Bounds.top() >= BelowTheGroups);
  growth = 0;
  for (const auto& [precision, name] : FunctionGroups) {
    auto group = std::ranges::find_if(rows, [name](const TComponentRow& row) { return std::string_view(row.Name) == name; });
    group->Bounds.translate(0, growth);
    const int added = KernelCount(precision) - KernelsPerPrecision;
    group->Items = CatalogueItems(precision);  // the catalogue now, whenever the description was made
    group->Bounds.setHeight(group->Bounds.height() + added * ItemPitch);
    growth += added * ItemPitch;
  }
  for (std::size_t at = 0; at < rows.size(); ++at) {
    if (std::string_view(rows[at].Name) == "ReportRichEdit") rows[at].Bounds.setHeight(rows[at].Bounds.height() + growth);
    else if (below[at]) rows[at].Bounds.translate(0, growth);
  }
  return rows;
}

// One component of each kind from its row; handlers are bound afterwards.
template <typename T>
T* Create(const TComponentRow& row, QWidget* parent);

template <>
TLabel* Create(const TComponentRow& row, QWidget* parent) {
  return new TLabel(row.Text, parent);
}
template <>
TButton* Create(const TComponentRow& row, QWidget* parent) {
  return new TButton(row.Text, parent);
}
template <>
TBitBtn* Create(const TComponentRow&, QWidget* parent) {
  return new TBitBtn(parent);
}
template <>
TSpeedButton* Create(const TComponentRow& row, QWidget* parent) {
  return new TSpeedButton(row.Glyph(), parent);
}
template <>
TEdit* Create(const TComponentRow& row, QWidget* parent) {
  return new TEdit(row.Text, parent);
}
template <>
TRadioGroup* Create(const TComponentRow& row, QWidget* parent) {
  auto* group = new TRadioGroup(row.Text, row.Items, parent);
  group->LoadItemIndex(row.ItemIndex);
  return group;
}
template <>
TRichEdit* Create(const TComponentRow& row, QWidget* parent) {
  auto* pane = new TRichEdit(parent);
  pane->setPlainText(row.Text);
  return pane;
}
template <>
TPanel* Create(const TComponentRow&, QWidget* parent) {
  return new TPanel(parent);
}
template <>
TSaveDialog* Create(const TComponentRow& row, QWidget* parent) {
  auto* dialog = new TSaveDialog(parent);
  dialog->Options = row.Options;
  return dialog;
}

template <typename T>
concept HasOnClick = requires(T* component, TNotifyEvent handler) { component->SetOnClick(handler); };

// Radio-group buttons join the focus chain as the group; everything else as itself.
void AppendToFocusChain(std::vector<QWidget*>& chain, QWidget* component) {
  if (auto* group = dynamic_cast<TRadioGroup*>(component)) {
    for (int index = 0; index < group->ItemCount(); ++index) chain.push_back(group->ItemButton(index));
  } else {
    chain.push_back(component);
  }
}

// 65541 5/7 to the last bit of the extended format.
constexpr long double DefaultX = x87::ExtendedFromBits(0x400F, 0x8002DB6DB6DB6DB7);

}  // namespace

TMainForm::TMainForm() {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("Floor Benchmark & Validation %1 for Tarnvale").arg(QLatin1StringView(ProgramVersion)));
  // The design's outer size is 692 x 606 with a Windows frame: a client of 684 x 579.
  int growth = 0;
  const std::vector<TComponentRow> rows = LaidOutForCatalogue(growth);
  resize(684, 579 + growth);

  for (const TComponentRow& row : rows) {
    QWidget* parent = row.Parent ? static_cast<QWidget*>(this->*row.Parent) : this;
    QObject* object = std::visit(
        [&](auto field) -> QObject* {
          using T = std::remove_pointer_t<std::remove_reference_t<decltype(this->*field)>>;
          T* created = Create<T>(row, parent);
          this->*field = created;
          if constexpr (HasOnClick<T>) {
            if (row.OnClick) created->SetOnClick([this, handler = row.OnClick](QObject* sender) {
              (this->*handler)(sender);
            });
          }
          return created;
        },
        row.Field);
    object->setObjectName(QString::fromLatin1(row.Name));
    auto* component = qobject_cast<QWidget*>(object);
    if (!component) continue;  // the save dialog: no window until it is used
    PlaceComponent(component, row.Bounds);
    if (row.Color) SetFieldColours(component, *row.Color);
    if (*row.Hint) {
      component->setToolTip(QString::fromLatin1(row.Hint));
      component->setAccessibleName(QString::fromLatin1(row.Hint));
    }
  }
  Panel1->AlignTop();
  ChainTabOrder();

  FormCreate(this);
}

// Labels size themselves to their caption: only their place comes from the description.
void TMainForm::PlaceComponent(QWidget* component, const QRect& bounds) {
  if (auto* label = dynamic_cast<TLabel*>(component)) label->move(bounds.topLeft());
  else component->setGeometry(bounds);
}

void TMainForm::ChainTabOrder() {
  std::vector<std::pair<int, QWidget*>> tabStops;
  for (const TComponentRow& row : FormDescription()) {
    if (row.TabOrder < 0) continue;
    if (auto* component = findChild<QWidget*>(QString::fromLatin1(row.Name))) tabStops.emplace_back(row.TabOrder, component);
  }
  std::ranges::sort(tabStops, {}, &std::pair<int, QWidget*>::first);
  std::vector<QWidget*> chain;
  for (const auto& [order, component] : tabStops) AppendToFocusChain(chain, component);
  for (std::size_t at = 1; at < chain.size(); ++at) QWidget::setTabOrder(chain[at - 1], chain[at]);
}

void TMainForm::SetMaxClientHeight(int height) {
  FMaxClientHeight = height;
  ArrangeForCatalogue();
}

// A file loaded again (rebuilt) has new stand-ins under the same labels: each slot takes its
// item's kernel anew, so the selected kernel is the one of the file as it is now.
void TMainForm::CatalogueChanged() {
  ArrangeForCatalogue();
  for (const auto& [precision, name] : FunctionGroups) SelectFloorFunction(precision, FunctionSelectionGroup(precision)->ItemIndex());
}

// The layout of LaidOutForCatalogue, unless it would be taller than the most allowed: then the
// form takes that height and the three function groups scroll, together, in the column they
// fill, as tall as the report pane beside them.
void TMainForm::ArrangeForCatalogue() {
  int growth = 0;
  std::vector<TComponentRow> rows = LaidOutForCatalogue(growth);
  for (const auto& [precision, name] : FunctionGroups) {
    TRadioGroup* group = FunctionSelectionGroup(precision);
    const QStringList items = CatalogueItems(precision);
    if (group->Items() == items) continue;
    // The selected kernel stays selected where it is still there (a file loaded again may have
    // lost it); otherwise the first item.
    const QString selected = group->Items().value(group->ItemIndex());
    group->SetItems(items);
    group->LoadItemIndex(std::max<int>(static_cast<int>(items.indexOf(selected)), 0));
  }
  const int height = 579 + growth;
  const bool scroll = FMaxClientHeight > 0 && height > FMaxClientHeight;
  const int shown = scroll ? std::max(FMaxClientHeight - 579, 0) : growth;
  const QRect column(184, 64, 200, 329 + shown);  // from the groups' left edge to the report pane
  if (scroll && !FGroupScroller) {
    FGroupScroller = new QScrollArea(this);
    FGroupScroller->setObjectName(QStringLiteral("FunctionGroupsScroller"));
    FGroupScroller->setFrameShape(QFrame::NoFrame);
    FGroupScroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FGroupScroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    FGroupScroller->setWidget(new QWidget);
    FGroupScroller->widget()->setAutoFillBackground(false);
    FGroupScroller->viewport()->setAutoFillBackground(false);
    // Keyboard focus moving down the items brings each into view.
    connect(qApp, &QApplication::focusChanged, FGroupScroller, [this](QWidget*, QWidget* now) {
      if (now && FGroupScroller->widget()->isAncestorOf(now)) FGroupScroller->ensureWidgetVisible(now, 0, 8);
    });
  }
  const int groupWidth = scroll ? column.width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent) - 1 : 185;
  int inner = 0;
  for (std::size_t at = 0; at < rows.size(); ++at) {
    TComponentRow& row = rows[at];
    auto* component = findChild<QWidget*>(QString::fromLatin1(row.Name));
    if (!component || row.Parent) continue;
    const bool functionGroup = std::ranges::any_of(FunctionGroups, [&](const auto& g) { return std::string_view(g.second) == row.Name; });
    if (functionGroup) {
      QWidget* parent = scroll ? FGroupScroller->widget() : static_cast<QWidget*>(this);
      if (component->parentWidget() != parent) {
        component->setParent(parent);
        component->show();
      }
      if (scroll) {
        component->setGeometry(0, row.Bounds.top() - column.top(), groupWidth, row.Bounds.height());
        inner = std::max(inner, component->geometry().bottom() + 1);
      } else {
        component->setGeometry(row.Bounds);
      }
      continue;
    }
    // The rest above the groups' bottom never moves (Panel1 follows the width by itself).
    if (std::string_view(row.Name) == "ReportRichEdit") row.Bounds.setHeight(329 + shown);
    else if (row.Bounds.top() >= BelowTheGroups + growth) row.Bounds.translate(0, shown - growth);
    else continue;
    PlaceComponent(component, row.Bounds);
  }
  if (FGroupScroller) {
    FGroupScroller->setVisible(scroll);
    FGroupScroller->setGeometry(column);
    FGroupScroller->widget()->resize(groupWidth, inner);
  }
  resize(width(), 579 + shown);
  ChainTabOrder();
}

// --- Start-up ---

void TMainForm::FormCreate(QObject*) {
  Set8087PrecisionRadioGroupClick(nullptr);
  SetRoundModeRadioGroupClick(nullptr);
  FloorExtendedFunction = FloorExtendedQVM1;
  FloorDoubleFunction = FloorDoubleQVM1;
  FloorSingleFunction = FloorSingleQVM1;
  XEdit->SetText(QString::fromStdString(RTLFloatToStr(DefaultX)));
  IEdit->SetText(QString());
  ErrorEdit->SetText(QString());
  BenchEdit->SetText(QString());
  ReportRichEdit->Clear();
  ReportRichEdit->SetTabCount(1);
  ReportRichEdit->SetTab(0, 130);
}

// --- Develop ---

void TMainForm::DevelopButtonClick(QObject*) {
  // A failed conversion or an out-of-range floor raises here and leaves IEdit as it was.
  const long double x = RTLStrToFloat(XEdit->Text().toStdString());
  IEdit->SetText(QString::fromStdString(RTLIntToStr(session::FloorSlotKernel(TPrecision::Extended, x))));
}

// --- Kernel selection ---

void TMainForm::FunctionExtendedSelectionRadioGroupClick(QObject*) {
  SelectFloorFunction(TPrecision::Extended, FunctionExtendedSelectionRadioGroup->ItemIndex());
}

void TMainForm::FunctionDoubleSelectionRadioGroupClick(QObject*) {
  SelectFloorFunction(TPrecision::Double, FunctionDoubleSelectionRadioGroup->ItemIndex());
}

void TMainForm::FunctionSingleSelectionRadioGroupClick(QObject*) {
  SelectFloorFunction(TPrecision::Single, FunctionSingleSelectionRadioGroup->ItemIndex());
}

// --- Control-word settings ---

void TMainForm::Set8087PrecisionRadioGroupClick(QObject*) {
  LoadSettingsItem(TSettingsGroup::Precision, Set8087PrecisionRadioGroup->ItemIndex());
}

void TMainForm::SetRoundModeRadioGroupClick(QObject*) {
  LoadSettingsItem(TSettingsGroup::Rounding, SetRoundModeRadioGroup->ItemIndex());
}

// --- What the commands drive ---

TRadioGroup* TMainForm::FunctionSelectionGroup(TPrecision precision) const {
  static constexpr TRadioGroup* TMainForm::*Groups[] = {&TMainForm::FunctionExtendedSelectionRadioGroup,
                                                        &TMainForm::FunctionDoubleSelectionRadioGroup,
                                                        &TMainForm::FunctionSingleSelectionRadioGroup};
  return this->*Groups[static_cast<int>(precision)];
}

// The control-word check drives the two settings groups, whose handlers load the fields.
TRadioGroup* TMainForm::SettingsGroup(TSettingsGroup group) const {
  return group == TSettingsGroup::Precision ? Set8087PrecisionRadioGroup : SetRoundModeRadioGroup;
}

int TMainForm::ItemIndex(TSettingsGroup group) const { return SettingsGroup(group)->ItemIndex(); }

int TMainForm::ItemCount(TSettingsGroup group) const { return SettingsGroup(group)->ItemCount(); }

void TMainForm::SetItemIndex(TSettingsGroup group, int index) { SettingsGroup(group)->SetItemIndex(index); }

void TMainForm::ShowResult(std::int64_t result) { IEdit->SetText(QString::fromStdString(RTLIntToStr(result))); }

// Through the group, whose handler fills the slot; the group stays on that item.
void TMainForm::SelectKernel(TPrecision precision, int index) { FunctionSelectionGroup(precision)->SetItemIndex(index); }

// The text of the group's selected item: the catalogue label of the kernel in its slot.
std::string TMainForm::SelectedLabel(TPrecision precision) const {
  const TRadioGroup* group = FunctionSelectionGroup(precision);
  return group->Items().value(group->ItemIndex()).toStdString();
}

void TMainForm::AppendLine(const std::string& line) { ReportRichEdit->AppendLine(QString::fromStdString(line)); }

void TMainForm::ShowVerdict(const TVerdict& verdict) { ErrorEdit->SetColor(verdict.Passed ? clGreen : clRed); }

// Every crash met, one a line, and none kept.
std::string TMainForm::TakeCrashes() {
  std::string text;
  for (const std::string& crash : FCrashes) text += (text.empty() ? "" : "\n") + crash;
  FCrashes.clear();
  return text;
}

void TMainForm::KernelCrashed(TPrecision, std::string_view label, const EKernelCrashed& crash) {
  FCrashes.push_back(std::string(label) + ": " + crash.Message());
  // In Validate All and Benchmark All the first Escape cancels the kernel it was pressed in and
  // the command goes on; a second one ends the rest.
  if (FGoOnPastCrashes && session::Cancelled() && ++FCancels < 2) session::ClearCancel();
  if (FGoOnPastCrashes && !session::Cancelled()) return;
  throw Exception(TakeCrashes());
}

template <typename TCommand>
void TMainForm::GoingOnPastCrashes(TCommand command) {
  FCrashes.clear();
  FCancels = 0;
  FGoOnPastCrashes = true;
  try {
    command();
  } catch (...) {
    FGoOnPastCrashes = false;
    FCrashes.clear();
    throw;
  }
  FGoOnPastCrashes = false;
  if (!FCrashes.empty()) throw Exception(TakeCrashes());
}

// A sweep's check value into IEdit and its score text into BenchEdit, as in its report line. A
// sweep that raised never gets here, so all three stay as they were.
void TMainForm::ShowBenchmark(const TBenchmarkResult& result) {
  IEdit->SetText(QString::fromStdString(RTLIntToStr(result.CheckValue)));
  BenchEdit->SetText(QString::fromStdString(RTLScoreToStr(result.Score)));
}

// --- Validation commands ---

void TMainForm::ValidateExtendedButtonClick(QObject*) {
  ValidateSelectedKernel(*this, TPrecision::Extended, ControlWordCheckPauseMs);
}

void TMainForm::ValidateDoubleButtonClick(QObject*) {
  ValidateSelectedKernel(*this, TPrecision::Double, ControlWordCheckPauseMs);
}

void TMainForm::ValidateSingleButtonClick(QObject*) {
  ValidateSelectedKernel(*this, TPrecision::Single, ControlWordCheckPauseMs);
}

// The groups stay on their last items and ErrorEdit keeps its colour.
void TMainForm::ValidateAllButtonClick(QObject*) {
  GoingOnPastCrashes([this] { ValidateAllKernels(*this, ControlWordCheckPauseMs); });
}

// --- Benchmark commands ---

void TMainForm::BenchmarkExtendedButtonClick(QObject*) { BenchmarkSelectedKernel(*this, TPrecision::Extended); }

void TMainForm::BenchmarkDoubleButtonClick(QObject*) { BenchmarkSelectedKernel(*this, TPrecision::Double); }

void TMainForm::BenchmarkSingleButtonClick(QObject*) { BenchmarkSelectedKernel(*this, TPrecision::Single); }

void TMainForm::BenchExtendedRTLButtonClick(QObject*) { BenchmarkReferenceFloor(*this, TPrecision::Extended); }

void TMainForm::BenchDoubleRTLButtonClick(QObject*) { BenchmarkReferenceFloor(*this, TPrecision::Double); }

void TMainForm::BenchSingleRTLButtonClick(QObject*) { BenchmarkReferenceFloor(*this, TPrecision::Single); }

// The groups stay on their last items.
void TMainForm::BenchmarkAllButtonClick(QObject*) {
  GoingOnPastCrashes([this] { BenchmarkAllKernels(*this); });
}

// --- Report pane commands ---

void TMainForm::ClearButtonClick(QObject*) { ReportRichEdit->Clear(); }

void TMainForm::SaveReportSpeedButtonClick(QObject*) {
  // Set on every save, so a name chosen before is not offered again.
  SaveDialog1->Filter = QStringLiteral("Text files (*.txt)|*.TXT");
  SaveDialog1->FileName = QStringLiteral("FloorBenchReportPX.Txt");
  if (SaveDialog1->Execute()) ReportRichEdit->SaveToFile(SaveDialog1->FileName);
}

void TMainForm::PrintSpeedButtonClick(QObject*) { ReportRichEdit->Print(QStringLiteral("Round Report")); }

QString TMainForm::XText() const { return XEdit->Text(); }
