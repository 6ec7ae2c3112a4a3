/*
 * Binds the Archive page's mode radios, folder edit and spam checkbox to ArchivePageValues, and
 * lets the "..." button pick the folder with CFolderDialog.
 */
#include "configui/archive/Prop_Archive.h"

#include "configui/PageControls.h"
#include "configui/controls/CFolderDialog.h"
#include "platform/ui/Dialog.h"
#include "ui_Template153_Archive.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>

Prop_Archive::Prop_Archive(std::string caption, ArchivePageValues& values)
    : PropertyPage(std::move(caption)), m_Values(values)
{
}

void Prop_Archive::CreateControls(QWidget& page)
{
    Ui::Template153_Archive().setupUi(&page);
    // Starts from an empty group so that a second call does not add the buttons twice.
    m_Mode = platform::ui::RadioGroup();
    for (int id : {1040, 1039, 1038, 1041, 1042})
        m_Mode.Add(Control<QRadioButton>(page, id));
    QObject::connect(&Control<QPushButton>(page, 1031), &QPushButton::clicked, &page, [this] { OnBrowse(); });
}

void Prop_Archive::DoDataExchange(platform::ui::DataExchange& exchange)
{
    const QWidget& page = *Widget();
    exchange.Radio(m_Mode, m_Values.ArchiveMode);
    exchange.Text(Control<QLineEdit>(page, 1100), m_Values.ArchiveFolder);
    exchange.Check(Control<QCheckBox>(page, 1034), m_Values.ArchiveDontArchiveSpam);
}

void Prop_Archive::OnBrowse()
{
    // Reads the controls first, so typed text reaches ArchiveFolder before the browser starts from
    // it; a refused read stops here.
    if (!UpdateData(true))
        return;
    CFolderDialog browser("Select Folder", ExistingFolderFor(m_Values.ArchiveFolder, m_Values.ProgramFolder), Widget(),
                          CFolderDialog::kReturnOnlyFsDirs);
    if (browser.DoModal() != platform::ui::kIdOk)
        return;
    m_Values.ArchiveFolder = browser.GetFolderPath();
    // Writes the values back into the controls, so the chosen folder appears and the other fields
    // show what was read above.
    UpdateData(false);
}
