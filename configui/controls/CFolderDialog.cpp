/*
 * Wraps QFileDialog in directory-only mode for CFolderDialog, and computes in ExistingFolderFor
 * the folder a browser should start in.
 */
#include "configui/controls/CFolderDialog.h"

#include "platform/ui/Dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include <filesystem>

CFolderDialog::CFolderDialog(std::string title, std::string initialFolder, QWidget* owner, unsigned /*flags*/)
    : m_Title(std::move(title)), m_InitialFolder(std::move(initialFolder)), m_Owner(owner)
{
}

bool CFolderDialog::SetRootFolder(const std::string& path)
{
    // An empty path is accepted and clears the root.
    if (!path.empty() && !QFileInfo(QString::fromStdString(path)).isDir())
        return false;
    m_RootFolder = path;
    return true;
}

int CFolderDialog::DoModal()
{
    m_ChosenFolder.clear();
    QFileDialog browser(m_Owner, QString::fromStdString(m_Title));
    // Browser() and OnInitialized see the local dialog only during this call; it is reset to null
    // before returning.
    m_Browser = &browser;
    browser.setFileMode(QFileDialog::Directory);
    browser.setOption(QFileDialog::ShowDirsOnly, true);
    browser.setOption(QFileDialog::DontUseNativeDialog, true);
    if (!m_OkText.empty())
        browser.setLabelText(QFileDialog::Accept, QString::fromStdString(m_OkText));
    if (!m_RootFolder.empty())
        browser.setDirectory(QString::fromStdString(m_RootFolder));
    // Runs after the root folder is applied, so a non-empty initial folder takes its place.
    OnInitialized();

    int result = platform::ui::kIdCancel;
    if (browser.exec() == QDialog::Accepted) {
        const QStringList chosen = browser.selectedFiles();
        const QString folder = chosen.isEmpty() ? QString() : chosen.front();
        // Only an existing folder of the file system counts.
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
            // cleanPath removes redundant separators and dot segments before the path is stored.
            m_ChosenFolder = QDir::cleanPath(folder).toStdString();
            result = platform::ui::kIdOk;
        } else {
            result = -1;
        }
    }
    m_Browser = nullptr;
    return result;
}

void CFolderDialog::OnInitialized()
{
    if (m_InitialFolder.empty() || !m_Browser)
        return;
    const QFileInfo folder(QString::fromStdString(m_InitialFolder));
    // Open the folder's parent with the folder itself selected.
    m_Browser->setDirectory(folder.absolutePath());
    m_Browser->selectFile(folder.absoluteFilePath());
}

std::string ExistingFolderFor(const std::string& folder, const std::string& base)
{
    if (folder.empty())
        return base;
    std::error_code error;
    // Example: base "/opt/p" and folder "data/arc" give "/opt/p/data/arc"; if only "/opt/p/data"
    // exists, the loop returns that.
    std::filesystem::path path = std::filesystem::path(base) / folder; // an absolute folder replaces the base
    while (!std::filesystem::is_directory(path, error)) {
        // Gives up at the root, or when a relative path has no parent left, and returns base.
        if (path == path.parent_path() || path.parent_path().empty())
            return base;
        path = path.parent_path();
    }
    return path.string();
}
