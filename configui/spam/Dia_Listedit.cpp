/*
 * Runs the word-list dialog. m_List holds the data, and the list box is only a sorted view that
 * RefreshList rebuilds after each change. Each line's item data holds its index in m_List, which
 * lets Remove map a sorted, multiple selection back to entries. Add, Import and Export each open a
 * further dialog first, and the file choice goes through the virtual ChooseImportFile and
 * ChooseExportFile, so a subclass can replace it.
 */
#include "configui/spam/Dia_Listedit.h"

#include "common/ktFormat.h"
#include "configui/ListOperations.h"
#include "configui/PageControls.h"
#include "configui/controls/Dia_UniversalAdd.h"
#include "configui/rules/RuleDialogCore.h"
#include "configui/spam/WordListFile.h"
#include "platform/ui/Controls.h"
#include "platform/ui/MessageBox.h"
#include "ui_123_Dia_Listedit.h"

#include <QFileDialog>
#include <QLabel>
#include <QPushButton>

using platform::ui::FindControl;

namespace {

constexpr const char* kFileFilter = "Text Files (*.txt);;All Files (*)";

std::optional<std::string> ChooseFile(QWidget* owner, QFileDialog::AcceptMode mode)
{
    QFileDialog dialog(owner);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // An export adds to an existing file, so there is nothing to confirm.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    dialog.setNameFilter(QString::fromLatin1(kFileFilter));
    // Cancel or an empty selection gives nothing, which both callers treat as no change.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    // Only the first selected file is used.
    return dialog.selectedFiles().front().toStdString();
}

} // namespace

void Dia_Listedit::CreateControls(QDialog& window)
{
    Ui::Dialog123().setupUi(&window);
    // The box sorts ignoring case, so its line order differs from the order of m_List; the item
    // data links the two.
    m_Entries = std::make_unique<platform::ui::ListBox>(*FindControl<QListWidget>(window, 1095),
                                                        platform::ui::ListBox::Order::SortedIgnoringCase);
    // Ties each button id to a member handler. The lambda copies the pointer to member, so it does
    // not depend on this local array.
    const std::pair<int, void (Dia_Listedit::*)()> handlers[] = {
        {1014, &Dia_Listedit::OnAdd},
        {1002, &Dia_Listedit::OnRemove},
        {1098, &Dia_Listedit::OnImport},
        {1099, &Dia_Listedit::OnExport},
    };
    for (const auto& [id, handler] : handlers)
        QObject::connect(FindControl<QPushButton>(window, id), &QPushButton::clicked, &window,
                         [this, h = handler] { (this->*h)(); });
}

void Dia_Listedit::OnInitDialog()
{
    RefreshList();
}

void Dia_Listedit::RefreshList()
{
    // RefreshList is public and may be called before CreateControls or without a window; it then
    // does nothing.
    if (!m_Entries || !Window())
        return;
    m_Entries->ResetContent();
    for (std::size_t i = 0; i < m_List.size(); ++i)
        m_Entries->SetItemData(m_Entries->AddString(m_List[i]), static_cast<std::int64_t>(i));
    FindControl<QLabel>(*Window(), 1094)->setText(QString::fromStdString(m_strTitle));
}

void Dia_Listedit::OnAdd()
{
    Dia_UniversalAdd add;
    // Any result other than Cancel appends the text within kWordListLimit; a refusal text goes to
    // ShowRefusal.
    if (add.DoModal() != platform::ui::kIdCancel)
        ShowRefusal(Window(), AppendListEntry(m_List, add.m_strText, kWordListLimit));
    RefreshList();
}

void Dia_Listedit::OnRemove()
{
    const QListWidget& list = *FindControl<QListWidget>(*Window(), 1095);
    std::vector<int> positions;
    for (int line = 0; line < list.count(); ++line)
        if (list.item(line)->isSelected())
            positions.push_back(static_cast<int>(m_Entries->GetItemData(line)));
    // All positions go in one call, since removing entries one at a time would shift the positions
    // of later ones.
    RemoveListEntries(m_List, positions);
    RefreshList();
}

void Dia_Listedit::OnImport()
{
    const std::optional<std::string> path = ChooseImportFile();
    if (!path)
        return;
    if (const std::optional<std::string> failure = ImportWordList(*path, m_List))
        ShowFailure(*failure);
    // The list is refreshed after a failure too.
    RefreshList();
}

void Dia_Listedit::OnExport()
{
    const std::optional<std::string> path = ChooseExportFile();
    if (!path)
        return;
    // An export does not change m_List, so there is no refresh.
    if (const std::optional<std::string> failure = ExportWordList(*path, m_List))
        ShowFailure(*failure);
}

void Dia_Listedit::ShowFailure(const std::string& text)
{
    platform::ui::ShowMessageBox(Window(), text, FormatResourceString(TextId::Failure),
                                 platform::ui::MessageIcon::Error);
}

std::optional<std::string> Dia_Listedit::ChooseImportFile()
{
    return ChooseFile(Window(), QFileDialog::AcceptOpen);
}

std::optional<std::string> Dia_Listedit::ChooseExportFile()
{
    return ChooseFile(Window(), QFileDialog::AcceptSave);
}
