/*
 * Builds the progress window of a configuration exchange and holds its cancel state. Update writes
 * the label and the bar, and Position and Text read them back. reject is the one path by which the
 * dialog is cancelled, so the flag is set and the owner's callback runs before the window closes.
 */
#include "ZelmorAdmin/Dia_Communication_Progress.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

Dia_Communication_Progress::Dia_Communication_Progress(QWidget* parent, std::function<void()> onCancel)
    : QDialog(parent), m_OnCancel(std::move(onCancel))
{
    setWindowTitle("Communication");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setObjectName("Dia_Communication_Progress");
    m_Text = new QLabel("Communicating...", this);
    m_Text->setAlignment(Qt::AlignCenter);
    m_Bar = new QProgressBar(this);
    m_Bar->setRange(0, 100);
    m_Bar->setValue(0);
    auto* cancel = new QPushButton("&Cancel", this);
    cancel->setObjectName("IDCANCEL");
    // Cancel goes through the overridden reject, so it sets the same flag and runs the same
    // callback as any other way of cancelling.
    connect(cancel, &QPushButton::clicked, this, &Dia_Communication_Progress::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_Text);
    layout->addWidget(m_Bar);
    layout->addLayout(buttons);
    setMinimumWidth(340);
}

void Dia_Communication_Progress::Update(const std::string& text, int percent)
{
    m_Text->setText(QString::fromStdString(text));
    m_Bar->setValue(percent);
}

int Dia_Communication_Progress::Position() const
{
    return m_Bar->value();
}

std::string Dia_Communication_Progress::Text() const
{
    return m_Text->text().toStdString();
}

void Dia_Communication_Progress::reject()
{
    // The flag is set before the callback runs, so an owner that asks Cancelled from inside the
    // callback already gets true.
    m_bCancelled = true;
    if (m_OnCancel)
        m_OnCancel();
    QDialog::reject();
}
