// Renders the display controls to PNG files, for a look at them without a display:
//   vxcontrols_shots [output directory]   (default /tmp/vxcontrols)
#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

#include "ui/qt/OwnerDrawButton.h"
#include "ui/qt/TextProgressCtrl.h"

using namespace vxui;

namespace {

void Bar(QVBoxLayout* layout, QWidget* parent, int percent, Color colour, const char* text) {
  auto* bar = new CTextProgressCtrl(parent);  // owned by parent
  bar->setFixedSize(320, 18);
  bar->ModifyBarStyle(TPB_ALIGN_MASK, TPB_ALIGN_LEFT);
  bar->SetBarText(text, TPB_TEXT_ONLY);
  bar->SetGradientColors({colour, colour});
  bar->OnSetPos(percent);
  layout->addWidget(bar);
}

// Saves the widget as it is shown, and three times enlarged (pixels kept sharp) beside it.
bool Save(QWidget& widget, const QString& path) {
  const QImage image = widget.grab().toImage();
  QString large = path;
  large.replace(".png", "-x3.png");
  const bool ok =
      image.save(path) && image.scaled(image.size() * 3, Qt::IgnoreAspectRatio, Qt::FastTransformation).save(large);
  std::printf("%s %s\n", ok ? "wrote" : "failed", path.toLocal8Bit().constData());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/vxcontrols");
  QDir().mkpath(dir);
  bool ok = true;

  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  Bar(layout, &window, 0, SystemColor(kColorButtonFace), "Waiting program...");
  Bar(layout, &window, 45, Rgb(0, 255, 0), "VX7395 MAC 00:15:8D:00:01:02:03:04 - programming");
  Bar(layout, &window, 100, Rgb(255, 0, 0), "Failed: no answer from the chip");
  Bar(layout, &window, 101, Rgb(0, 255, 0), "Success MAC 00:15:8D:00:01:02:03:04");

  // Not used by the main window: a ramp with the percentage, split in two text colours.
  auto* ramp = new CTextProgressCtrl(&window);
  ramp->setFixedSize(320, 18);
  ramp->SetGradientColors({Rgb(0, 0, 96), Rgb(80, 160, 255)});
  ramp->SetTextColors(Rgb(255, 255, 255), Rgb(0, 0, 96));
  ramp->SetBarText("Verify %d%%", TPB_TEXT_PERCENT);
  ramp->OnSetPos(54);
  layout->addWidget(ramp);

  auto* button = new COwnerDrawButton("Program Firmware", &window);
  button->setFixedSize(200, 44);
  button->SetButtonTextColor(Rgb(0, 0, 255));
  button->SetPointFont(120, "Arial");
  button->SetPointFont(120, "Verdana");
  layout->addWidget(button);
  window.adjustSize();
  window.show();

  ok &= Save(window, dir + "/controls.png");

  // A vertical bar with its text turned by 90 degrees, and a backward bar with the text on
  // the bar at its right end.
  QWidget more;
  auto* row = new QHBoxLayout(&more);
  static const LogicalFont turned{.faceName = "DejaVu Sans", .pointSize10 = 90, .escapement = 900};
  auto* vertical = new CTextProgressCtrl(&more);
  vertical->setFixedSize(22, 140);
  vertical->ModifyBarStyle(0, kBarVertical);
  vertical->OnSetFont(&turned, false);
  vertical->SetBarText("Erasing", TPB_TEXT_ONLY);
  vertical->SetTextColors(Rgb(255, 255, 255), Rgb(0, 0, 0));
  vertical->SetGradientColors({Rgb(0, 128, 0), Rgb(0, 255, 0)});
  vertical->OnSetPos(50);
  row->addWidget(vertical);
  auto* backward = new CTextProgressCtrl(&more);
  backward->setFixedSize(240, 20);
  backward->ModifyBarStyle(TPB_ALIGN_MASK, TPB_BACKWARD | TPB_TEXT_ON_BAR | TPB_ALIGN_RIGHT);
  backward->SetBarText("%d of 512 blocks", TPB_TEXT_POSITION);
  backward->SetRange(0, 512);
  backward->SetTextColors(Rgb(255, 255, 0), Rgb(0, 0, 0));
  backward->SetGradientColors({Rgb(128, 0, 0), Rgb(255, 128, 0)});
  backward->OnSetPos(300);
  row->addWidget(backward);
  more.adjustSize();
  more.show();
  ok &= Save(more, dir + "/controls-more.png");
  ok &= Save(*button, dir + "/button-up.png");
  button->setDown(true);
  ok &= Save(*button, dir + "/button-pressed.png");
  button->setDown(false);
  button->setEnabled(false);
  button->setText("Programming 12 s");
  ok &= Save(*button, dir + "/button-disabled.png");
  ok &= Save(window, dir + "/controls-disabled.png");
  return ok ? 0 : 1;
}
