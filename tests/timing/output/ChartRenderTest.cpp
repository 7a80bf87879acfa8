// SPDX-License-Identifier: MIT
// The chart as a browser draws it: headless chromium screenshots the SVG, and the PNG must show
// the bars in their colours, not a blank or broken page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/RunProgram.h"
#include "output/BenchOutput.h"

namespace fs = std::filesystem;

TEST(ChartRender, ChromiumDrawsTheBarsInTheirColours) {
  TBenchReport r;
  r.TicksPerNs = 1;
  r.Settings.Repetitions = 2;
  TBenchFigure f;
  f.TicksSummary = {8, 7, 9, 0.5};
  r.Results.push_back({{"FloorDoubleQVM1", TPrecision::Double, TPrecision::Double, nullptr}, f, f, {}});
  r.Results.back().Latency.TicksSummary = {16, 15, 17, 0.5};

  const fs::path dir = fs::temp_directory_path() / ("floorbench-chart-" + std::to_string(getpid()));
  fs::create_directories(dir / "profile");
  std::ofstream(dir / "chart.svg") << BenchSvg(r);
  std::vector<std::string> args = {"/usr/bin/chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                   "--disable-background-networking", "--disable-component-update",
                                   "--disable-sync", "--user-data-dir=" + (dir / "profile").string(),
                                   "--window-size=900,400", "--screenshot=" + (dir / "chart.png").string()};
  if (geteuid() == 0) args.push_back("--no-sandbox");  // chromium refuses to run as root otherwise
  args.push_back("file://" + (dir / "chart.svg").string());
  const testing_process::TRun p = testing_process::RunProgram(args);
  ASSERT_EQ(p.Status, 0) << p.Err;

  QImage png(QString::fromStdString((dir / "chart.png").string()));
  ASSERT_FALSE(png.isNull());
  const QColor throughput(ThroughputColour), latency(LatencyColour);
  int throughputPixels = 0, latencyPixels = 0, white = 0;
  for (int y = 0; y < png.height(); ++y)
    for (int x = 0; x < png.width(); ++x) {
      const QRgb c = png.pixel(x, y);
      if (c == throughput.rgb()) ++throughputPixels;
      if (c == latency.rgb()) ++latencyPixels;
      if (c == qRgb(255, 255, 255)) ++white;
    }
  // Bars 16 px high; the latency bar twice as long as the throughput bar.
  EXPECT_GT(throughputPixels, 16 * 100);
  EXPECT_GT(latencyPixels, 16 * 200);
  EXPECT_NEAR(static_cast<double>(latencyPixels - 144) / (throughputPixels - 144), 2.0, 0.2);
  EXPECT_GT(white, png.width() * png.height() / 2);
  fs::remove_all(dir);
}
