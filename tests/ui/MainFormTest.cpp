// SPDX-License-Identifier: MIT
// The main form: start-up state, its component table, Develop, focus and closing.
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <optional>

#include "WindowDriver.h"
#include "kernels/Kernels.h"
#include "rtl/Exceptions.h"

using namespace testing_ui;

namespace {

// --- Start-up ---

TEST(MainFormStartUp, LoadsTheSettingsFillsTheSlotsAndEmptiesTheFields) {
  // The guards are declared ahead of the form, so they are destroyed after it, in the reverse
  // order of declaration. Keep that order when adding locals here.
  testing_x87::TStartupWordGuard guard;
  TDecimalSeparatorGuard separator('.');
  // Leave a different word and other kernels behind, so start-up has to put them right.
  testing_x87::Apply({"Single", "rmUp", x87::Precision24, x87::RoundUp});
  // Each slot gets a kernel that is not the first item of its group: the third for Extended and
  // Single, the second for Double. The checks for the QVM1 kernels below therefore cannot pass on
  // values left over from before the form was made.
  FloorExtendedFunction = FloorExtendedZRW;
  FloorDoubleFunction = FloorDoubleQVMPas1;
  FloorSingleFunction = FloorSingleZRW;

  // Constructing the form is the whole action under test. It is neither shown nor given an event
  // loop, so the control word, the slots, the texts and the selections checked below must be in
  // place when the constructor returns.
  TMainForm form;

  EXPECT_EQ(RTLGetControlWord(), AsReported(x87::StartupWord)) << "64-bit precision, to nearest, masks 0x32, bit 12";
  EXPECT_EQ(RTLDefaultControlWord, RTLGetControlWord()) << "the default word follows the settings";
  EXPECT_EQ(FloorExtendedFunction, &FloorExtendedQVM1);
  EXPECT_EQ(FloorDoubleFunction, &FloorDoubleQVM1);
  EXPECT_EQ(FloorSingleFunction, &FloorSingleQVM1);
  EXPECT_EQ(form.XEdit->Text(), "65541.7142857143");
  EXPECT_EQ(form.IEdit->Text(), "");
  EXPECT_EQ(form.ErrorEdit->Text(), "");
  EXPECT_EQ(form.BenchEdit->Text(), "");
  EXPECT_EQ(form.ReportRichEdit->Text(), "") << "the description's line is removed";
  // The selections have to agree with the control word checked above: item 2 is Extended, the
  // 64-bit precision, and item 0 is rmNearest. The three function groups point at item 0, the same
  // QVM1 kernels the slots hold.
  EXPECT_EQ(form.Set8087PrecisionRadioGroup->ItemIndex(), 2);
  EXPECT_EQ(form.SetRoundModeRadioGroup->ItemIndex(), 0);
  EXPECT_EQ(form.FunctionExtendedSelectionRadioGroup->ItemIndex(), 0);
  EXPECT_EQ(form.FunctionDoubleSelectionRadioGroup->ItemIndex(), 0);
  EXPECT_EQ(form.FunctionSingleSelectionRadioGroup->ItemIndex(), 0);
}

TEST(MainFormStartUp, DefaultXUsesTheUsersDecimalSeparator) {
  testing_x87::TStartupWordGuard guard;
  // The separator has to be set before the form is constructed, because the start-up text is
  // checked straight afterwards. Develop then reads that text back, so the comma is tested both
  // ways: 65541,7142857143 is written with it and parsed with it to the floor 65541.
  TDecimalSeparatorGuard separator(',');
  TMainForm form;
  EXPECT_EQ(form.XEdit->Text(), "65541,7142857143");
  Click(form.DevelopButton);
  EXPECT_EQ(form.IEdit->Text(), "65541");
}

// --- The component table, written out from the design ---

enum class TKind { Label, Button, BitBtn, SpeedButton, Edit, RadioGroup, RichEdit, Panel };

// One row of the table. The members with defaults let a row stop early: a label row ends after its
// caption and so expects the parent MainForm, no items and no background check. The speed buttons
// spell out the defaults in between only to reach Parent.
struct TExpected {
  // The object name, by which the tests find the widget in the form with findChild.
  const char* Name;
  TKind Kind;
  // Relative to the parent widget, so the speed buttons at (16, 8) and (48, 8) are measured within
  // Panel1. For a label only the position is compared, not the size.
  QRect Bounds;
  int Tab;  // -1: takes no focus
  // Null and empty differ: null, as for the edits, leaves the caption unchecked, while "" as for
  // Panel1 requires an empty one.
  const char* Text = nullptr;  // caption; for a radio group its frame caption
  QStringList Items = {};
  int ItemIndex = -1;
  std::optional<QRgb> Background = {};
  const char* Parent = "MainForm";
};

// qRgb gives an opaque value, and so does QColor::rgb(), so these constants compare directly with
// a palette colour.
const QRgb SkyBlue = qRgb(166, 202, 240);
const QRgb MoneyGreen = qRgb(192, 220, 192);

// Three tests share this table: the one for kinds, places and texts, the one for the tab order and
// the one for resizing. None relies on the order of the rows, as widgets are looked up by name and
// the tab test sorts by Tab. A new component needs one row here to be covered by all three.
const std::vector<TExpected> ComponentTable = {
    {"Label1", TKind::Label, {24, 56, 7, 13}, -1, "X"},
    {"Label2", TKind::Label, {24, 96, 3, 13}, -1, "I"},
    {"Label3", TKind::Label, {384, 48, 32, 13}, -1, "Report"},
    {"Label4", TKind::Label, {176, 408, 54, 13}, -1, "Benchmark"},
    {"Label5", TKind::Label, {32, 408, 22, 13}, -1, "Error"},
    {"DevelopButton", TKind::Button, {48, 144, 75, 25}, 0, "Develop"},
    {"FunctionExtendedSelectionRadioGroup", TKind::RadioGroup, {184, 64, 185, 105}, 1,
     "Function Extended Selection", {"FloorExtendedQVM1", "FloorExtendedQVMPas1", "FloorExtendedZRW"}, 0},
    {"ReportRichEdit", TKind::RichEdit, {384, 64, 281, 329}, 2, nullptr, {}, -1, MoneyGreen},
    {"Set8087PrecisionRadioGroup", TKind::RadioGroup, {24, 176, 145, 105}, 3, "Set 8087 CW - Precision",
     {"Single", "Double", "Extended"}, 2},
    {"SetRoundModeRadioGroup", TKind::RadioGroup, {24, 288, 145, 105}, 4, "Set Round Mode",
     {"rmNearest", "rmDown", "rmUp", "rmTruncate"}, 0},
    {"IEdit", TKind::Edit, {24, 112, 121, 21}, 5, nullptr, {}, -1, SkyBlue},
    {"XEdit", TKind::Edit, {24, 72, 121, 21}, 6, nullptr, {}, -1, SkyBlue},
    {"ValidateExtendedButton", TKind::Button, {32, 464, 121, 25}, 7, "Validate Extended"},
    {"BenchmarkExtendedButton", TKind::Button, {176, 464, 121, 25}, 8, "Benchmark Extended"},
    {"Panel1", TKind::Panel, {0, 0, 684, 41}, -1, ""},
    {"SaveReportSpeedButton", TKind::SpeedButton, {16, 8, 23, 22}, -1, "", {}, -1, {}, "Panel1"},
    {"PrintSpeedButton", TKind::SpeedButton, {48, 8, 23, 22}, -1, "", {}, -1, {}, "Panel1"},
    {"CloseBitBtn", TKind::BitBtn, {592, 528, 75, 25}, 10, "&Close"},
    {"ErrorEdit", TKind::Edit, {32, 424, 121, 21}, 11, nullptr, {}, -1, SkyBlue},
    {"BenchEdit", TKind::Edit, {176, 424, 121, 21}, 12, nullptr, {}, -1, SkyBlue},
    {"FunctionDoubleSelectionRadioGroup", TKind::RadioGroup, {184, 176, 185, 105}, 13,
     "Function Double Selection", {"FloorDoubleQVM1", "FloorDoubleQVMPas1", "FloorDoubleZRW"}, 0},
    {"FunctionSingleSelectionRadioGroup", TKind::RadioGroup, {184, 288, 185, 105}, 14,
     "Function Single Selection", {"FloorSingleQVM1", "FloorSingleQVMPas1", "FloorSingleZRW"}, 0},
    {"ValidateAllButton", TKind::Button, {480, 504, 89, 33}, 15, "Validate All"},
    {"BenchmarkAllButton", TKind::Button, {480, 464, 89, 33}, 16, "Benchmark All"},
    {"BenchmarkDoubleButton", TKind::Button, {176, 496, 121, 25}, 17, "Benchmark Double"},
    {"BenchmarkSingleButton", TKind::Button, {176, 528, 121, 25}, 18, "Benchmark Single"},
    {"ValidateDoubleButton", TKind::Button, {32, 496, 121, 25}, 19, "Validate Double"},
    {"ValidateSingleButton", TKind::Button, {32, 528, 121, 25}, 20, "Validate Single"},
    {"BenchExtendedRTLButton", TKind::Button, {320, 464, 113, 25}, 21, "Bench Extended RTL"},
    {"BenchDoubleRTLButton", TKind::Button, {320, 496, 113, 25}, 22, "Bench Double RTL"},
    {"BenchSingleRTLButton", TKind::Button, {320, 528, 113, 25}, 23, "Bench Single RTL"},
    {"ClearButton", TKind::Button, {488, 408, 75, 25}, 24, "Clear"},
};

// The pointer from each dynamic_cast turns into the answer: null means another kind. A class
// derived from the expected one passes too. The return after the switch is reached only for a
// value outside the enumerators.
bool IsKind(QWidget* widget, TKind kind) {
  switch (kind) {
    case TKind::Label: return dynamic_cast<TLabel*>(widget);
    case TKind::Button: return dynamic_cast<TButton*>(widget);
    case TKind::BitBtn: return dynamic_cast<TBitBtn*>(widget);
    case TKind::SpeedButton: return dynamic_cast<TSpeedButton*>(widget);
    case TKind::Edit: return dynamic_cast<TEdit*>(widget);
    case TKind::RadioGroup: return dynamic_cast<TRadioGroup*>(widget);
    case TKind::RichEdit: return dynamic_cast<TRichEdit*>(widget);
    case TKind::Panel: return dynamic_cast<TPanel*>(widget);
  }
  return false;
}

// Works on the Qt base classes, so one branch serves all kinds of buttons. Text comes back with
// its accelerator mark, which is why the table says "&Close". A widget that is none of the three
// yields an empty string.
QString CaptionOf(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  if (auto* group = qobject_cast<QGroupBox*>(widget)) return group->title();
  return {};
}

TEST_F(TMainFormTest, EveryComponentHasTheKindPlaceSizeAndTextsOfTheTable) {
  for (const TExpected& row : ComponentTable) {
    SCOPED_TRACE(row.Name);
    auto* widget = Form->findChild<QWidget*>(row.Name);
    // A missing component ends the test here, because the checks below dereference the widget. The
    // trace above puts the row's name into the failure message.
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(IsKind(widget, row.Kind));
    EXPECT_EQ(widget->parentWidget()->objectName(), row.Parent);
    EXPECT_TRUE(widget->isVisible());
    EXPECT_EQ(widget->pos(), row.Bounds.topLeft());
    // A label's extent depends on the font in use, so it is compared with its own size hint and
    // the width and height in the table are not used.
    if (row.Kind == TKind::Label) {
      EXPECT_EQ(widget->size(), widget->sizeHint()) << "sized to its caption";
    } else {
      EXPECT_EQ(widget->size(), row.Bounds.size());
    }
    if (row.Text) {
      EXPECT_EQ(CaptionOf(widget), row.Text);
    }
    if (auto* group = dynamic_cast<TRadioGroup*>(widget)) {
      EXPECT_EQ(group->Items(), row.Items);
      EXPECT_EQ(group->ItemIndex(), row.ItemIndex);
      // Compares the real radio buttons with the list the group reports, and requires the one at
      // ItemIndex, and no other, to be checked.
      for (int index = 0; index < group->ItemCount(); ++index) {
        EXPECT_EQ(group->ItemButton(index)->text(), row.Items[index]);
        EXPECT_EQ(group->ItemButton(index)->isChecked(), index == row.ItemIndex);
      }
    }
    if (row.Background) {
      EXPECT_EQ(widget->palette().color(QPalette::Base).rgb(), *row.Background);
    }
    // Only the rows that take no focus are checked here. The rows with a tab number are covered by
    // walking through them in the next test.
    if (row.Tab < 0) {
      EXPECT_FALSE(widget->focusPolicy() & Qt::TabFocus);
    }
  }
}

TEST_F(TMainFormTest, TabVisitsTheComponentsInTabOrderStartingAtDevelop) {
  std::vector<const TExpected*> byTab;
  for (const TExpected& row : ComponentTable)
    if (row.Tab >= 0) byTab.push_back(&row);
  // Only the order of the tab numbers matters, not their values: the table goes from 8 to 10, and
  // CloseBitBtn is simply expected after BenchmarkExtendedButton. The sorted pointers stay valid
  // because the table is constant.
  std::ranges::sort(byTab, {}, &TExpected::Tab);
  QStringList expected;
  for (const TExpected* row : byTab) expected << row->Name;

  // Qt reports a focus widget only while a window of the application is active, so the walk cannot
  // start before that.
  Form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  QStringList visited;
  // One step more than there are components: with 24 rows in the tab order, the 25th stop has to
  // be DevelopButton again, which shows that the chain closes.
  for (qsizetype step = 0; step < expected.size() + 1; ++step) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    // A radio group takes the focus on its selected item.
    QWidget* component = qobject_cast<QRadioButton*>(focus) ? focus->parentWidget() : focus;
    if (auto* item = qobject_cast<QRadioButton*>(focus)) {
      EXPECT_TRUE(item->isChecked()) << visited.size();
    }
    visited << component->objectName();
    PressKey(focus, Qt::Key_Tab);
  }
  EXPECT_EQ(visited, expected + QStringList{"DevelopButton"}) << "and round again";
}

TEST_F(TMainFormTest, FormHasItsCaptionSizeFontAndColourCentredOnTheDesktop) {
  EXPECT_EQ(Form->windowTitle(), "Floor Benchmark & Validation 1.1 for Tarnvale");
  EXPECT_EQ(Form->width(), 684);
  EXPECT_EQ(Form->height(), 579);
  EXPECT_EQ(Form->font().pixelSize(), 11);
  EXPECT_EQ(Form->font().weight(), QFont::Normal);
  EXPECT_EQ(Form->DevelopButton->font(), Form->font()) << "every component uses the form's font";
  EXPECT_EQ(Form->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Button));
  const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
  // The centre of a rectangle is rounded to whole pixels, so one pixel is allowed, counted over
  // both directions together.
  EXPECT_LE((Form->frameGeometry().center() - desktop.center()).manhattanLength(), 1);
}

TEST_F(TMainFormTest, OnlyThePanelFollowsTheWidth) {
  // The geometries are taken before the resize and compared afterwards. They are relative to the
  // parent, so the speed buttons must stay where they are within Panel1 while the panel itself
  // grows from 684 to 900 wide and keeps its height of 41.
  std::vector<std::pair<QWidget*, QRect>> before;
  for (const TExpected& row : ComponentTable) {
    auto* widget = Form->findChild<QWidget*>(row.Name);
    before.emplace_back(widget, widget->geometry());
  }
  Form->resize(900, 700);
  QApplication::processEvents();
  for (const auto& [widget, geometry] : before) {
    SCOPED_TRACE(widget->objectName().toStdString());
    if (widget == Form->Panel1) {
      EXPECT_EQ(widget->geometry(), QRect(0, 0, 900, 41));
    }
    else EXPECT_EQ(widget->geometry(), geometry);
  }
}

TEST_F(TMainFormTest, SpeedButtonsShowTheirPicturesAndTheCloseButtonIsNeitherDefaultNorCancel) {
  for (TSpeedButton* button : {Form->SaveReportSpeedButton, Form->PrintSpeedButton}) {
    EXPECT_FALSE(button->icon().isNull());
    EXPECT_EQ(button->iconSize(), QSize(16, 16));
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
  }
  const QImage save = Form->SaveReportSpeedButton->icon().pixmap(16, 16).toImage();
  // The icon is 16 x 16 and rows count from the top, so pixel (0, 15) is the bottom-left corner.
  EXPECT_EQ(qAlpha(save.pixel(0, 15)), 0) << "the bottom-left colour is transparent";
  EXPECT_NE(Form->SaveReportSpeedButton->icon().cacheKey(), Form->PrintSpeedButton->icon().cacheKey());
  EXPECT_FALSE(Form->CloseBitBtn->isDefault());
  EXPECT_FALSE(Form->CloseBitBtn->autoDefault());
  EXPECT_FALSE(Form->CloseBitBtn->icon().isNull());
}

TEST_F(TMainFormTest, RepaintPaintsWhatWaitsAndDispatchesNothingElse) {
  struct TPaintCounter : QObject {
    int Paints = 0;
    // Returning false passes the event on, so the edit still paints itself and the filter only
    // counts.
    bool eventFilter(QObject*, QEvent* event) override {
      Paints += event->type() == QEvent::Paint;
      return false;
    }
  } counter;
  // Empties the queue first, so that paints still waiting from showing the form are not counted
  // below.
  QApplication::processEvents();
  Form->IEdit->installEventFilter(&counter);
  Form->IEdit->SetText("12");  // waits to be painted
  bool dispatched = false;
  // A queued call waits in the event queue until events are processed. Repaint has to paint the
  // edit without running it; the processEvents afterwards proves that it was really waiting, and
  // runs it while the captured flag still exists.
  QMetaObject::invokeMethod(Form.get(), [&] { dispatched = true; }, Qt::QueuedConnection);
  Form->Repaint();
  EXPECT_GE(counter.Paints, 1);
  EXPECT_FALSE(dispatched) << "a waiting event must wait until the command ends";
  QApplication::processEvents();
  EXPECT_TRUE(dispatched);
}

// --- Develop ---

struct TDevelopCase {
  const char* Name;
  const char* X;  // nullptr: the start-up text
  // Each row sets exactly one of Result and Dialog. The test takes Dialog without asking whenever
  // Result is empty, so a new row must keep to this.
  std::optional<QString> Result;
  std::optional<QString> Dialog;
};

// The first row must stay first: it types nothing and relies on the start-up text, which later
// rows overwrite. The limits come in pairs: 9223372036854775807 is the largest 64-bit integer and
// has a floor that fits, one more does not, while -9223372036854775808 still fits. The floor of
// -2.5 is -3, where truncation would give -2.
const std::vector<TDevelopCase> DevelopCases = {
    {"default X", nullptr, "65541", {}},
    {"spaces around a negative half", " -2.5 ", "-3", {}},
    {"exponent", "1e3", "1000", {}},
    {"exponent without digits", "7E", "7", {}},
    {"decimal separator alone", ".", "0", {}},
    {"negative zero", "-0", "0", {}},
    {"largest extended below 2^63", "9223372036854775807", "9223372036854775807", {}},
    {"-2^63", "-9223372036854775808", "-9223372036854775808", {}},
    {"empty text", "", {}, "'' is not a valid floating point value."},
    {"comma where the separator is the point", "1,5", {}, "'1,5' is not a valid floating point value."},
    {"tab before the number", "\t1", {}, "'\t1' is not a valid floating point value."},
    {"a digit left after the exponent reached 500", "1e5000", {}, "'1e5000' is not a valid floating point value."},
    {"overflow", "1e4999", {}, "'1e4999' is not a valid floating point value."},
    {"spaces kept in the message", " x ", {}, "' x ' is not a valid floating point value."},
    {"floor beyond 64 bits", "1e19", {}, "Invalid floating point operation."},
    {"floor of 2^63", "9223372036854775808", {}, "Invalid floating point operation."},
};

TEST_F(TMainFormTest, DevelopShowsTheFloorOrTheErrorDialog) {
  const std::uint16_t startWord = RTLGetControlWord();
  for (const TDevelopCase& row : DevelopCases) {
    SCOPED_TRACE(row.Name);
    // A marker that no kernel produces: it shows that a failed Develop leaves the field alone, and
    // keeps the result of the previous row from passing for this one.
    Form->IEdit->SetText("before");
    if (row.X) {
      Form->XEdit->SetText("");  // typing a tab would move the focus: the tab case is set as text
      if (QString(row.X).contains('\t')) Form->XEdit->SetText(row.X);
      else Type(Form->XEdit, row.X);
    }
    Dialogs.Forget();
    Click(Form->DevelopButton);
    if (row.Result) {
      EXPECT_EQ(Form->IEdit->Text(), *row.Result);
      EXPECT_TRUE(Dialogs.Seen().empty());
    } else {
      // Comparing the whole list requires exactly one dialog, not merely one with this text among
      // others.
      EXPECT_EQ(Dialogs.Texts(), QStringList{*row.Dialog});
      EXPECT_EQ(Form->IEdit->Text(), "before") << "IEdit unchanged";
    }
    EXPECT_EQ(RTLGetControlWord(), startWord) << "the user's word afterwards";
  }
}

TEST_F(TMainFormTest, DevelopAfterAFaultRunsUnderTheUsersSettings) {
  ClickItem(Form->Set8087PrecisionRadioGroup, 0);  // Single
  ClickItem(Form->SetRoundModeRadioGroup, 1);      // rmDown
  const std::uint16_t userWord = SettingsWord(x87::Precision24, x87::RoundDown);
  // 1e19 is above 2^63, about 9.22e18, so its floor does not fit 64 bits and the kernel faults.
  // The next two values show that Develop works again afterwards and still rounds down: -0.5 gives
  // -1.
  Type(Form->XEdit, "1e19");
  Click(Form->DevelopButton);
  ASSERT_EQ(Dialogs.Texts(), QStringList{"Invalid floating point operation."});
  EXPECT_EQ(RTLGetControlWord(), userWord) << "not the kernel's working word";
  Type(Form->XEdit, "1");
  Click(Form->DevelopButton);
  EXPECT_EQ(Form->IEdit->Text(), "1");
  Type(Form->XEdit, "-0.5");
  Click(Form->DevelopButton);
  EXPECT_EQ(Form->IEdit->Text(), "-1");
  EXPECT_EQ(RTLGetControlWord(), userWord);
}

// Ignores its argument, so 42 cannot be mistaken for the floor of the start-up text, which is
// 65541.
std::int64_t Answer42(long double) { return 42; }

TEST_F(TMainFormTest, DevelopCallsTheKernelInTheExtendedSlot) {
  FloorExtendedFunction = Answer42;
  Click(Form->DevelopButton);
  EXPECT_EQ(Form->IEdit->Text(), "42");
}

// --- Closing ---

struct TCloseCase {
  const char* Name;
  std::function<void(TMainForm&)> Close;
};

// The close box goes through the QWindow, which exists only once the form has been shown, so a
// case must not run before that. Alt+C comes from the accelerator in the caption "&Close".
const std::vector<TCloseCase> CloseCases = {
    {"close button", [](TMainForm& form) { Click(form.CloseBitBtn); }},
    {"close box", [](TMainForm& form) { form.windowHandle()->close(); }},
    {"keyboard accelerator Alt+C", [](TMainForm& form) { PressKey(&form, Qt::Key_C, Qt::AltModifier); }},
};

TEST(MainFormClosing, EndsTheEventLoopWithoutAPromptAlsoWithAnUnsavedReport) {
  testing_x87::TStartupWordGuard guard;
  for (const TCloseCase& row : CloseCases) {
    SCOPED_TRACE(row.Name);
    TDialogWatcher dialogs;
    TMainForm form;
    // Puts an unsaved line into the report, so that a prompt to save would have a reason to
    // appear.
    form.ReportRichEdit->AppendLine("FloorExtendedQVM1\tPassed");
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // The close is queued so that it happens inside exec(). Closing earlier would leave the loop
    // started afterwards with nothing to end it.
    QTimer::singleShot(0, [&] { row.Close(form); });
    QTimer stuck;  // a loop that does not end is a failure, not a hang
    stuck.setSingleShot(true);
    // Distinguishes the two ways out: exec() returns 1 when this timer fires after five seconds
    // and 0 when closing the form ended the loop. The timer is local to the round, so it cannot
    // fire into the next one.
    QObject::connect(&stuck, &QTimer::timeout, [] { QApplication::exit(1); });
    stuck.start(5000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(dialogs.Seen().empty());
  }
}

}  // namespace
