// SPDX-License-Identifier: MIT
// The bar chart on Qt Charts: medians as horizontal bars, one set per series, and each
// minimum-maximum range as a line across its bar. Only Qt here: the module links nothing of the
// program.
#include "ui/BarChart.h"

#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QHorizontalBarSeries>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <QEvent>
#include <algorithm>
#include <functional>
#include <optional>
#include <cmath>

namespace {

// The value axis of a chart whose largest value is top: ticks from 0 at a step of 1, 2, 2.5 or 5
// times a power of ten, at most eight of them past 0, the last at or above top.
struct TValueTicks {
  double Step = 1;
  int Count = 2;        // the ticks, 0 included
  int Decimals = 0;     // what a tick's label needs
};
TValueTicks RoundValueTicks(double top) {
  TValueTicks ticks;
  if (!(top > 0) || !std::isfinite(top)) return ticks;
  const double raw = top / 8;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double mantissa = 10;
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (m * power >= raw * (1 - 1e-12)) {
      mantissa = m;
      break;
    }
  ticks.Step = mantissa * power;
  ticks.Count = static_cast<int>(std::ceil(top / ticks.Step * (1 - 1e-12))) + 1;
  ticks.Decimals = std::max(0, -static_cast<int>(std::floor(std::log10(ticks.Step) + 1e-12))) + (mantissa == 2.5 ? 1 : 0);
  if (mantissa == 2.5 && ticks.Step >= 10) ticks.Decimals = 0;
  return ticks;
}

// The palette's window colour decides: a dark desktop gets the dark chart.
bool DarkPalette(const QWidget* widget) { return widget->palette().color(QPalette::Window).lightness() < 128; }

class TQtBarChart final : public TBarChart {
 public:
  explicit TQtBarChart(QWidget* parent) : FView(new QChartView(new QChart, parent)) {
    FView->setObjectName(QStringLiteral("BarChart"));
    FView->setRenderHint(QPainter::Antialiasing);
    FView->chart()->legend()->setAlignment(Qt::AlignBottom);
    FView->chart()->setMargins(QMargins(4, 4, 4, 4));
    FView->installEventFilter(&FPaletteWatch);
    FPaletteWatch.Changed = [this] {
      if (FShown) Show(*FShown);
    };
  }

  QWidget* Widget() override { return FView; }
  int BarCount() const override { return FBars; }
  int WhiskerCount() const override { return FWhiskers; }
  int DotCount() const override { return FDots; }
  int SlowDotCount() const override { return FSlowDots; }
  int MoveMarkCount() const override { return FMoves; }
  // As the axis draws them: evenly from its minimum to its maximum.
  std::vector<double> ValueTicks() const override {
    std::vector<double> ticks;
    for (QAbstractAxis* axis : FView->chart()->axes(Qt::Horizontal))
      if (auto* values = qobject_cast<QValueAxis*>(axis); values && values->tickCount() > 1)
        for (int tick = 0; tick < values->tickCount(); ++tick)
          ticks.push_back(values->min() + (values->max() - values->min()) * tick / (values->tickCount() - 1));
    return ticks;
  }
  QColor BackgroundColour() const override {
    const QBrush brush = FView->chart()->backgroundBrush();
    if (const QGradient* gradient = brush.gradient(); gradient && !gradient->stops().isEmpty())
      return gradient->stops().front().second;  // the themes fill with a gradient
    return brush.color();
  }

  void Show(const TBarChartData& data) override {
    FShown = data;
    QChart* chart = FView->chart();
    chart->removeAllSeries();
    const bool dark = DarkPalette(FView);
    const QChart::ChartTheme theme = dark ? QChart::ChartThemeDark : QChart::ChartThemeLight;
    if (chart->theme() != theme) chart->setTheme(theme);
    chart->legend()->setAlignment(Qt::AlignBottom);
    for (QAbstractAxis* axis : chart->axes()) {
      chart->removeAxis(axis);
      delete axis;
    }
    chart->setTitle(data.Title);
    FBars = FWhiskers = FDots = FSlowDots = FMoves = 0;
    const int count = static_cast<int>(data.Categories.size());
    // Qt draws the first category at the bottom: reversed, the first kernel is on top.
    auto row = [count](int category) { return count - 1 - category; };
    auto* bars = new QHorizontalBarSeries;
    double top = 0;
    for (const TBarChartSeries& series : data.Series) {
      auto* set = new QBarSet(series.Name);
      set->setColor(series.Colour);
      set->setBorderColor(series.Colour.darker(130));
      for (int category = count - 1; category >= 0; --category) {
        const double median = series.Median.at(static_cast<std::size_t>(category));
        const bool known = std::isfinite(median);
        *set << (known ? median : 0.0);
        FBars += known;
        if (known) top = std::max(top, median);
        const double max = series.Max.at(static_cast<std::size_t>(category));
        if (std::isfinite(max)) top = std::max(top, max);
      }
      bars->append(set);
    }
    bars->setBarWidth(0.8);
    chart->addSeries(bars);
    auto* categories = new QBarCategoryAxis;
    QStringList reversed(data.Categories.rbegin(), data.Categories.rend());
    categories->append(reversed);
    categories->setTruncateLabels(false);  // a label cut to "..." names no kernel
    auto* values = new QValueAxis;
    values->setTitleText(data.AxisTitle);

    chart->addAxis(categories, Qt::AlignLeft);
    chart->addAxis(values, Qt::AlignBottom);
    bars->attachAxis(categories);
    bars->attachAxis(values);

    // The whiskers on a hidden axis of rows, -0.5 .. count - 0.5, which is where the category
    // axis puts its bands; within a band the sets share 0.8 of it, in order from below.
    auto* rows = new QValueAxis;
    rows->setRange(-0.5, count - 0.5);
    rows->setVisible(false);
    chart->addAxis(rows, Qt::AlignRight);
    const int sets = static_cast<int>(data.Series.size());
    for (int s = 0; s < sets; ++s) {
      const TBarChartSeries& series = data.Series[static_cast<std::size_t>(s)];
      for (int category = 0; category < count; ++category) {
        const double min = series.Min.at(static_cast<std::size_t>(category));
        const double max = series.Max.at(static_cast<std::size_t>(category));
        if (!std::isfinite(min) || !std::isfinite(max)) continue;
        const double y = row(category) - 0.4 + 0.8 * (s + 0.5) / sets;
        auto* whisker = new QLineSeries;
        whisker->setColor(dark ? series.Colour.lighter(170) : series.Colour.darker(220));
        QPen pen = whisker->pen();
        pen.setWidthF(1.5);
        whisker->setPen(pen);
        whisker->append(min, y);
        whisker->append(max, y);
        chart->addSeries(whisker);
        whisker->attachAxis(values);
        whisker->attachAxis(rows);
        ++FWhiskers;
      }
    }
    // The repetitions as dots on their bar's line: kept ones dark, slow ones red, a ring around the
    // first repetition on another CPU (the colours of bench's SVG chart).
    auto scatter = [&](QColor colour, double size, bool ring) {
      auto* dots = new QScatterSeries;
      dots->setMarkerShape(QScatterSeries::MarkerShapeCircle);
      dots->setMarkerSize(size);
      dots->setColor(ring ? QColor(Qt::transparent) : colour);
      dots->setBorderColor(colour);
      if (ring) {
        QPen pen(colour);
        pen.setWidthF(1.5);
        dots->setPen(pen);
      }
      return dots;
    };
    QScatterSeries* kept = scatter(QColor(0x4d, 0x4d, 0x4d), 5, false);
    QScatterSeries* slow = scatter(QColor(0xd6, 0x27, 0x28), 5, false);
    QScatterSeries* moved = scatter(QColor(0x7b, 0x2c, 0xbf), 10, true);
    for (int s = 0; s < sets; ++s) {
      const TBarChartSeries& series = data.Series[static_cast<std::size_t>(s)];
      for (int category = 0; category < count && category < static_cast<int>(series.Repetitions.size()); ++category) {
        const double y = row(category) - 0.4 + 0.8 * (s + 0.5) / sets;
        const auto& values = series.Repetitions[static_cast<std::size_t>(category)];
        for (std::size_t i = 0; i < values.size(); ++i) {
          if (!std::isfinite(values[i])) continue;
          auto flag = [&](const std::vector<std::vector<char>>& flags) {
            return static_cast<std::size_t>(category) < flags.size() && i < flags[static_cast<std::size_t>(category)].size() &&
                   flags[static_cast<std::size_t>(category)][i];
          };
          const bool isSlow = flag(series.Slow);
          (isSlow ? slow : kept)->append(values[i], y);
          ++FDots;
          FSlowDots += isSlow;
          if (flag(series.Moved)) moved->append(values[i], y), ++FMoves;
          top = std::max(top, values[i]);
        }
      }
    }
    for (QScatterSeries* dots : {kept, slow, moved}) {
      chart->addSeries(dots);
      dots->attachAxis(values);
      dots->attachAxis(rows);
    }
    // Round ticks (0, 2, 4, ... not 2.1, 4.2, ...), the last at or past the longest whisker and
    // the farthest dot (a slow one may lie beyond every whisker).
    const TValueTicks ticks = RoundValueTicks(top);
    values->setRange(0, ticks.Step * (ticks.Count - 1));
    values->setTickType(QValueAxis::TicksFixed);
    values->setTickCount(ticks.Count);
    values->setLabelFormat(QStringLiteral("%.") + QString::number(ticks.Decimals) + QStringLiteral("f"));
    // Whiskers and dots are no series of their own for the reader.
    for (QLegendMarker* marker : chart->legend()->markers())
      if (marker->series() != bars) marker->setVisible(false);
  }

 private:
  // Draws the chart again in the colours of a new palette.
  class TPaletteWatch final : public QObject {
   public:
    std::function<void()> Changed;

   protected:
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::PaletteChange && Changed) Changed();
      return false;
    }
  };

  QChartView* FView;
  TPaletteWatch FPaletteWatch;
  std::optional<TBarChartData> FShown;
  int FBars = 0;
  int FWhiskers = 0;
  int FDots = 0, FSlowDots = 0, FMoves = 0;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) TBarChart* FloorbenchCreateBarChart(QWidget* parent) {
  return new TQtBarChart(parent);
}
