// SPDX-License-Identifier: MIT
#include "ui/CostMapView.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

namespace {

// Top leaves room for the scale captions above the first row. Row 2 starts at y = 18 + 2 * 20 =
// 58, with its label's baseline at 72.
constexpr int LabelWidth = 170, RowHeight = 20, Top = 18;

// Paints the rows as the SVG heat map draws them, scaled to the widget's width.
class THeatMap final : public QWidget {
 public:
  THeatMap(TCostMapView& view, QWidget* parent) : QWidget(parent), FView(view) { setMinimumHeight(120); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    // The map is fetched from the view at each paint and never kept here, so Show needs only to
    // request an update.
    const TCostMap* map = FView.Map();
    if (!map) {
      painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Run map to time the checked kernels over their inputs"));
      return;
    }
    // Half the map's width, for one sign of the inputs. At a widget width of 800 it is (800 - 170
    // - 12) / 2 = 309, which puts zero at x = 480 and the right end at 789. Below 262 pixels the
    // floor of 40 applies and the map runs past the right edge.
    const int side = std::max(40, (width() - LabelWidth - 12) / 2);
    const int middle = LabelWidth + side + 1;
    painter.drawText(LabelWidth, 13, QStringLiteral("-2^63"));
    painter.drawText(middle - 3, 13, QStringLiteral("0"));
    painter.drawText(middle + side - 30, 13, QStringLiteral("2^63"));
    for (std::size_t r = 0; r < map->Kernels.size(); ++r) {
      const TMapKernel& k = map->Kernels[r];
      const int y = Top + static_cast<int>(r) * RowHeight;
      painter.setPen(Qt::black);
      painter.drawText(4, y + 14, QString::fromStdString(k.Kernel.Label));
      // Columns are placed relative to zero, so one left of it has a negative At. The bars are 16
      // pixels high, leaving a gap of 4 between rows.
      for (const TMapColumn& c : CostMapColumns(k, side))
        painter.fillRect(middle + c.At, y, c.Width, RowHeight - 4, QColor::fromRgb(CostMapColour(c.Ratio)));
    }
  }

 private:
  TCostMapView& FView;
};

}  // namespace

TCostMapView::TCostMapView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("CostMap"));
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  MapButton = new QPushButton(QStringLiteral("Run &map"), this);
  MapButton->setAutoDefault(false);
  MapButton->setToolTip(QStringLiteral("time the checked kernels over sign x binade x kind cells of their width"));
  top->addWidget(MapButton);
  top->addStretch();
  layout->addLayout(top);
  HeatMap = new THeatMap(*this, this);
  HeatMap->setObjectName(QStringLiteral("HeatMap"));
  // The stretch factors 2 and 1 share out spare height between the heat map and the text.
  layout->addWidget(HeatMap, 2);
  MapText = new QPlainTextEdit(this);
  MapText->setObjectName(QStringLiteral("MapText"));
  MapText->setReadOnly(true);
  layout->addWidget(MapText, 1);
}

void TCostMapView::Show(const TCostMap* map) {
  // Only the pointer is kept, and later repaints read through it: call Show with another map or
  // null before freeing this one.
  FMap = map;
  QStringList lines;
  if (map) {
    for (const std::string& line : CostMapSummary(*map)) lines << QString::fromStdString(line);
    const std::vector<std::string> dear = CostMapOutliers(*map);
    if (dear.empty()) lines << QStringLiteral("No cell costs more than twice its kernel's median.");
    for (const std::string& line : dear) lines << QString::fromStdString(line);
    // Makes room for all rows: three kernels need 18 + 60 + 8 = 86 pixels. This replaces the
    // constructor's 120, and showing null leaves the last value in place.
    HeatMap->setMinimumHeight(Top + RowHeight * static_cast<int>(map->Kernels.size()) + 8);
  }
  MapText->setPlainText(lines.join(QLatin1Char('\n')));
  HeatMap->update();
}
