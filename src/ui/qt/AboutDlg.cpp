/*
 * Builds the About box from the layout constants shared through AboutDialog.h, converting dialog
 * units to pixels. The dialog is the parent of each control and so deletes it.
 */
#include "ui/qt/AboutDlg.h"

#include <QLabel>
#include <QPushButton>

#include "ui/dialog/AboutDialog.h"
#include "ui/qt/QtDialogUnits.h"
#include "util/Version.h"

using namespace vxui;

CAboutDlg::CAboutDlg(const QIcon& icon, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromLatin1(kAboutTitle));
  // The converter is built from what ApplyDialogStyle returns, so the style has to be applied
  // before any position is computed.
  const CQtDialogUnits du(ApplyDialogStyle(this, kAboutDialogWidth, kAboutDialogHeight));
  setFixedSize(du.X(kAboutDialogWidth), du.Y(kAboutDialogHeight));

  auto* picture = new QLabel(this);
  picture->setObjectName(QStringLiteral("icon"));
  const QRect iconRect = du.Rect(kAboutIcon.rect);
  // The icon at its own size, as a dialog's icon control shows it.
  picture->setGeometry(iconRect.x(), iconRect.y(), kAboutIconPixels, kAboutIconPixels);
  picture->setPixmap(icon.pixmap(kAboutIconPixels, kAboutIconPixels));

  auto* text =
      new QLabel(QString::fromLatin1(kAboutVersion.caption) + QString::fromStdString(vx::ProductVersion()), this);
  text->setObjectName(QStringLiteral("version"));
  text->setTextFormat(Qt::PlainText);
  // Only the right edge moves out by the slack, which gives the version text more room without
  // shifting its start.
  text->setGeometry(du.Rect(kAboutVersion.rect).adjusted(0, 0, du.X(kAboutVersionSlack), 0));

  auto* ok = new QPushButton(QString::fromLatin1(kAboutOk.caption), this);
  ok->setObjectName(QStringLiteral("ok"));
  ok->setGeometry(du.Rect(kAboutOk.rect));
  ok->setDefault(true);
  ok->setFocus();
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
