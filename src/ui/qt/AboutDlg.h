#pragma once
#include <QDialog>
#include <QIcon>

// The About box: the application icon, the program's name and version, and OK.
class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(const QIcon& icon, QWidget* parent = nullptr);
};
