#pragma once
// The About box: the product name and version, OK.
//
// Threads: the GUI thread.

#include <QDialog>

class CAboutDlg : public QDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
