/*
 * Builds a modal information box with three fixed text lines and an OK button that closes it.
 */
#include "ZelmorAdmin/CAboutDlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("About Zelmor");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Zelmor Version 4.1", this));
    layout->addWidget(new QLabel("Administration of the Zelmor mail connector service.", this));
    layout->addWidget(new QLabel("Connects over TLS to port 22773, or to the service on this machine.", this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}
