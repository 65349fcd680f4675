/*
 * Builds the fixed-size About box in its constructor: icon, version text and an OK button that
 * accepts the dialog. Positions are given in dialog units and converted to pixels, and the child
 * widgets belong to the dialog, which deletes them.
 */
#include "ui/AboutDlg.h"

#include <QLabel>
#include <QPushButton>

#include "ui/qt/QtDialogUnits.h"
#include "util/Version.h"

CAboutDlg::CAboutDlg(const QIcon& icon, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About VX73xxProgramer"));
  // Styles the dialog first, because the units are measured from the font this returns.
  const CQtDialogUnits du(ApplyDialogStyle(this, 235, 55));
  setFixedSize(du.X(235), du.Y(55));

  auto* picture = new QLabel(this);
  picture->setObjectName(QStringLiteral("icon"));
  const QRect iconRect = du.Rect(11, 17, 20, 20);
  // The icon at its own size (32 pixels), as a dialog's icon control shows it.
  picture->setGeometry(iconRect.x(), iconRect.y(), 32, 32);
  picture->setPixmap(icon.pixmap(32, 32));

  auto* text =
      new QLabel(QStringLiteral("VX73xxProgramer Version ") + QString::fromStdString(vx::ProductVersion()), this);
  text->setObjectName(QStringLiteral("version"));
  text->setTextFormat(Qt::PlainText);
  // Widened by 20 units, from 158 to 178, where the button begins.
  text->setGeometry(du.Rect(39, 13, 119, 8).adjusted(0, 0, du.X(20), 0));

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("ok"));
  ok->setGeometry(du.Rect(178, 7, 50, 14));
  ok->setDefault(true);
  ok->setFocus();
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
