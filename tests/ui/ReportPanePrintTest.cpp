// SPDX-License-Identifier: MIT
// Printing the report on a real CUPS queue: the private daemon of scripts/cups.sh, whose default
// queue is a PDF printer and which keeps every submitted document in its spool folder. The tests
// read the job's title back from the daemon and the document's pages and words with poppler.
#include <cups/cups.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QProcess>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QUrl>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>

#include "ReportPaneDriver.h"
#include "WindowDriver.h"
#include "rtl/Exceptions.h"
#include "support/EnvironmentGuard.h"

using namespace testing_report;
using testing_ui::Click;
using testing_ui::TDialogWatcher;

namespace {

QString CupsFolder() {
  const QString folder = qEnvironmentVariable("FLOORBENCH_CUPS_DIR");
  return folder.isEmpty() ? QStringLiteral("/tmp/floorbench-cups") : folder;
}
QString CupsSocket() { return CupsFolder() + QStringLiteral("/cups.sock"); }
QString SpoolFolder() { return CupsFolder() + QStringLiteral("/spool"); }

// Points this process at the private daemon before anything asks CUPS for a printer.
class TPrivateCups : public testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("CUPS_SERVER") && QFile::exists(CupsSocket()))
      qputenv("CUPS_SERVER", CupsSocket().toLocal8Bit());
  }
};
[[maybe_unused]] testing::Environment* const PrivateCups = testing::AddGlobalTestEnvironment(new TPrivateCups);

bool PrivateCupsIsDefault() {
  return qEnvironmentVariable("CUPS_SERVER") == CupsSocket() &&
         QPrinterInfo::defaultPrinter().printerName() == QStringLiteral("FloorbenchPDF");
}

QString Run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(30000) || process.exitCode() != 0) {
    ADD_FAILURE() << program.toStdString() << " " << arguments.join(' ').toStdString() << " failed: "
                  << process.readAllStandardError().toStdString();
    return {};
  }
  return QString::fromUtf8(process.readAllStandardOutput());
}

QStringList SpooledDocuments() {
  return QDir(SpoolFolder()).entryList({QStringLiteral("d*-001")}, QDir::Files, QDir::Name);
}

struct TWord {
  double Left, Top;
  QString Text;
};

// What the daemon received for one job.
struct TPrintedJob {
  QString Title;
  int PageCount = 0;                         // as the document says
  std::vector<std::vector<TWord>> Pages;     // the words of each page, in reading order
  std::vector<QStringList> Lines;            // per page: its lines, words joined by one space
};

TPrintedJob ReadJob(const QString& document) {
  TPrintedJob job;
  const QString jobId = QString::number(document.mid(1, document.indexOf('-') - 1).toInt());
  const QString jobUri = QStringLiteral("ipp://") + QUrl::toPercentEncoding(CupsSocket()) + QStringLiteral("/jobs/") + jobId;
  const QString attributes = Run(QStringLiteral("ipptool"), {"-tv", jobUri, "get-job-attributes.test"});
  static const QRegularExpression title(QStringLiteral("job-name \\([^)]*\\) = (.*)"));
  job.Title = title.match(attributes).captured(1).trimmed();

  const QString path = SpoolFolder() + '/' + document;
  static const QRegularExpression pages(QStringLiteral("Pages:\\s+(\\d+)"));
  job.PageCount = pages.match(Run(QStringLiteral("pdfinfo"), {path})).captured(1).toInt();

  static const QRegularExpression markup(
      QStringLiteral("<page |<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\"[^>]*>([^<]*)</word>"));
  for (auto match = markup.globalMatch(Run(QStringLiteral("pdftotext"), {"-bbox", path, "-"})); match.hasNext();) {
    const QRegularExpressionMatch found = match.next();
    if (found.captured(0).startsWith(QStringLiteral("<page"))) job.Pages.emplace_back();
    else if (!job.Pages.empty()) job.Pages.back().push_back({found.captured(1).toDouble(), found.captured(2).toDouble(), found.captured(3)});
  }
  for (const auto& words : job.Pages) {
    std::map<long, std::map<double, QString>> rows;  // top, then left
    for (const TWord& word : words) rows[std::lround(word.Top * 10)][word.Left] = word.Text;
    QStringList lines;
    for (const auto& [top, row] : rows) {
      QStringList texts;
      for (const auto& [left, text] : row) texts << text;
      lines << texts.join(' ');
    }
    job.Lines.push_back(lines);
  }
  return job;
}

std::optional<TWord> FindWord(const TPrintedJob& job, const QString& text) {
  for (const auto& page : job.Pages)
    for (const TWord& word : page)
      if (word.Text == text) return word;
  return std::nullopt;
}

// One printing test at a time, across test processes, so each one finds its own document.
class TPrintLock {
 public:
  TPrintLock() {
    if (!QDir(CupsFolder()).exists()) return;
    FFile = ::open((CupsFolder() + QStringLiteral("/print-tests.lock")).toLocal8Bit().constData(),
                   O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (FFile < 0 || ::flock(FFile, LOCK_EX) != 0) ADD_FAILURE() << "cannot lock the printing tests' turn";
  }
  ~TPrintLock() {
    if (FFile >= 0) ::close(FFile);
  }
  TPrintLock(const TPrintLock&) = delete;
  TPrintLock& operator=(const TPrintLock&) = delete;

 private:
  int FFile = -1;
};

class ReportPrint : public testing::Test {
 protected:
  void SetUp() override {
    if (!PrivateCupsIsDefault())
      GTEST_SKIP() << "no private CUPS daemon with its PDF queue as default: start one with scripts/cups.sh start";
    Lock.emplace();
    Form = std::make_unique<TMainForm>();
    Form->show();
  }
  void TearDown() override {
    Form.reset();
    Lock.reset();
  }

  // Clicks Print and reads back the one job it submitted.
  TPrintedJob Print() {
    const QStringList before = SpooledDocuments();
    {
      TDialogWatcher dialogs;
      Click(Form->PrintSpeedButton);
      EXPECT_EQ(dialogs.Texts().join(" | ").toStdString(), "") << "printing showed an error";
    }
    QStringList added = SpooledDocuments();
    for (const QString& old : before) added.removeAll(old);
    if (added.size() != 1) {
      ADD_FAILURE() << "expected one new job, found " << added.size();
      return {};
    }
    return ReadJob(added.front());
  }

  testing_x87::TStartupWordGuard StartupWord;
  std::optional<TPrintLock> Lock;
  std::unique_ptr<TMainForm> Form;
};

TEST_F(ReportPrint, OneJobTitledRoundReportWithThePanesLinesFromTheTopLeftCorner) {
  Form->ReportRichEdit->AppendLine("FloorExtendedQVM1\tPassed");
  Form->ReportRichEdit->AppendLine("FloorDoubleRTL\t42");
  Form->ReportRichEdit->moveCursor(QTextCursor::End);
  TypeInto(Form->ReportRichEdit, "typed by hand");

  const TPrintedJob job = Print();
  EXPECT_EQ(job.Title.toStdString(), "Round Report");
  EXPECT_EQ(job.PageCount, 1);
  ASSERT_EQ(job.Lines.size(), 1u);
  EXPECT_EQ(job.Lines[0].join(" | ").toStdString(), "FloorExtendedQVM1 Passed | FloorDoubleRTL 42 | typed by hand")
      << "the text alone: no header, footer or page number";

  // No margins of our own on a printer that can print to the edge, and the tab stop at 130 points.
  const std::optional<TWord> label = FindWord(job, "FloorExtendedQVM1");
  const std::optional<TWord> result = FindWord(job, "Passed");
  ASSERT_TRUE(label && result);
  EXPECT_NEAR(label->Left, 0, 0.5);
  EXPECT_NEAR(label->Top, 0, 2);
  EXPECT_NEAR(result->Left, 130, 0.5);
}

TEST_F(ReportPrint, LongReportContinuesOnAsManyPagesAsItNeeds) {
  QStringList expected;
  for (int line = 1; line <= 250; ++line) {
    Form->ReportRichEdit->AppendLine(QStringLiteral("FloorSingleQVMPas1\t%1").arg(line));
    expected << QStringLiteral("FloorSingleQVMPas1 %1").arg(line);
  }
  const TPrintedJob job = Print();
  EXPECT_EQ(job.Title.toStdString(), "Round Report");
  ASSERT_GE(job.Lines.size(), 2u);
  EXPECT_EQ(job.PageCount, static_cast<int>(job.Lines.size()));

  QStringList printed;
  for (const QStringList& page : job.Lines) printed << page;
  EXPECT_EQ(printed.join(" | ").toStdString(), expected.join(" | ").toStdString())
      << "every line once, in order, none cut at a page's end";
  // Full pages but the last: a page ends only when the next line does not fit on it.
  const qsizetype perPage = job.Lines[0].size();
  for (std::size_t page = 0; page + 1 < job.Lines.size(); ++page) EXPECT_EQ(job.Lines[page].size(), perPage) << page;
  EXPECT_EQ(job.Lines.size(), static_cast<std::size_t>((250 + perPage - 1) / perPage));
}

TEST_F(ReportPrint, EmptyReportPrintsOneBlankPage) {
  const TPrintedJob job = Print();
  EXPECT_EQ(job.Title.toStdString(), "Round Report");
  EXPECT_EQ(job.PageCount, 1);
  ASSERT_EQ(job.Pages.size(), 1u);
  EXPECT_TRUE(job.Pages[0].empty());
}

// The queue is there but refuses jobs (cupsreject): the submission fails, and the user hears so.
TEST_F(ReportPrint, QueueThatRefusesJobsShowsPrinterNotValidAndPrintsNothing) {
  ::Run(QStringLiteral("cupsreject"), {"-h", CupsSocket(), QStringLiteral("FloorbenchPDF")});
  struct TAcceptAgain {
    ~TAcceptAgain() { ::Run(QStringLiteral("cupsaccept"), {"-h", CupsSocket(), QStringLiteral("FloorbenchPDF")}); }
  } acceptAgain;
  Form->ReportRichEdit->AppendLine("FloorExtendedQVM1\tPassed");
  const QStringList before = SpooledDocuments();
  TDialogWatcher dialogs;
  Click(Form->PrintSpeedButton);
  EXPECT_EQ(dialogs.Texts().join(" | ").toStdString(), std::string(msg::PrinterNotValid) + ".");
  EXPECT_EQ(SpooledDocuments(), before);
  EXPECT_EQ(Form->ReportRichEdit->Text().toStdString(), "FloorExtendedQVM1\tPassed\r\n");

  // Accepting again, the queue takes the next job: the refusal is not remembered.
  ::Run(QStringLiteral("cupsaccept"), {"-h", CupsSocket(), QStringLiteral("FloorbenchPDF")});
  EXPECT_EQ(Print().Title.toStdString(), "Round Report");
}

// The user's default printer names a queue that does not exist: there is no default printer.
TEST(ReportPrintWithoutPrinter, ShowsNoDefaultPrinterAndPrintsNothing) {
  testing_x87::TStartupWordGuard startupWord;
  testing_env::TEnvironmentGuard noDefault("LPDEST", "FloorbenchNoSuchQueue");
  ASSERT_TRUE(QPrinterInfo::defaultPrinter().isNull());
  TPrintLock lock;
  const QStringList before = SpooledDocuments();
  TMainForm form;
  form.ReportRichEdit->AppendLine("FloorExtendedQVM1\tPassed");
  TDialogWatcher dialogs;
  Click(form.PrintSpeedButton);
  EXPECT_EQ(dialogs.Texts().join(" | ").toStdString(), std::string(msg::NoDefaultPrinter) + ".");
  EXPECT_EQ(SpooledDocuments(), before);
}

// A server that takes the connection and never answers froze the window for about two minutes.
TEST(ReportPrintWithSilentServer, GivesUpWithinAFewSecondsWithPrinterNotValid) {
  testing_x87::TStartupWordGuard startupWord;
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QByteArray path = QFile::encodeName(folder.filePath(QStringLiteral("silent.sock")));
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(static_cast<std::size_t>(path.size()), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 8), 0);  // connections wait in the backlog: taken, never answered

  {
    testing_env::TEnvironmentGuard silent("CUPS_SERVER", path.constData());
    cupsSetServer(nullptr);  // libcups reads CUPS_SERVER again
    TMainForm form;
    form.ReportRichEdit->AppendLine("FloorExtendedQVM1\tPassed");
    TDialogWatcher dialogs;
    QElapsedTimer clock;
    clock.start();
    Click(form.PrintSpeedButton);
    const qint64 waited = clock.elapsed();
    EXPECT_EQ(dialogs.Texts().join(" | ").toStdString(), std::string(msg::PrinterNotValid) + ".");
    EXPECT_GE(waited, TRichEdit::PrintServerWaitMs - 100) << "gave up before the server had its chance";
    EXPECT_LT(waited, 4 * TRichEdit::PrintServerWaitMs) << "the wait is not bounded";
  }
  cupsSetServer(nullptr);
  close(listener);
}

TEST(ReportPrintWithSilentServer, WaitIsAFewSeconds) {
  EXPECT_GE(TRichEdit::PrintServerWaitMs, 1000);
  EXPECT_LE(TRichEdit::PrintServerWaitMs, 5000);
}

}  // namespace
