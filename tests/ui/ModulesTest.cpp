// SPDX-License-Identifier: MIT
// The window's private modules: found, and every way of not finding one named in the message
// the window shows.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "rtl/Exceptions.h"
#include "ui/Modules.h"
#include "ui/ReportPrinter.h"

namespace {

std::string RefusalOf(const char* fileName, const char* symbol) {
  try {
    ModuleEntry(fileName, symbol, "the report cannot be printed");
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(loaded)";
}

TEST(Modules, PrintingModuleHasItsEntryPoint) {
  const auto print = reinterpret_cast<TPrintDocument>(
      ModuleEntry("floorbench-print.so", "FloorbenchPrintDocument", "the report cannot be printed"));
  EXPECT_NE(print, nullptr);
}

TEST(Modules, MissingFileAndMissingEntryPointAreNamed) {
  EXPECT_EQ(RefusalOf("floorbench-none.so", "FloorbenchPrintDocument"),
            "the report cannot be printed: floorbench-none.so not found");
  const std::string noEntry = RefusalOf("floorbench-print.so", "FloorbenchNoSuchEntry");
  EXPECT_TRUE(noEntry.starts_with("the report cannot be printed: ") &&
              noEntry.ends_with("/floorbench-print.so: no FloorbenchNoSuchEntry"))
      << noEntry;
}

// A file by the module's name that is no shared object: the loader's own reason, not "not found".
TEST(Modules, FileThatDoesNotLoadGivesTheLoadersReason) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QFile bogus(folder.filePath(QStringLiteral("floorbench-bogus.so")));
  ASSERT_TRUE(bogus.open(QIODevice::WriteOnly));
  bogus.write("not an ELF file\n");
  bogus.close();
  SetModuleFolder(folder.path());
  const std::string refusal = RefusalOf("floorbench-bogus.so", "FloorbenchPrintDocument");
  SetModuleFolder(QStringLiteral(FLOORBENCH_MODULE_DIR));
  EXPECT_TRUE(refusal.starts_with("the report cannot be printed: ") && refusal.find("floorbench-bogus.so") != std::string::npos &&
              refusal.find("not found") == std::string::npos)
      << refusal;
}

}  // namespace
