#pragma once
// A modal dialog in which the user picks a folder of the file system, over
// Qt's own directory dialog (the same on every desktop, and drivable by
// tests). The Archive page opens it from its "..." button with the title
// "Select Folder", the current archive folder and kReturnOnlyFsDirs.
//
// DoModal: kIdOk with the chosen folder in GetFolderPath(); kIdCancel when the
// user cancels (the path stays empty); -1 when the chosen entry is no folder
// of the file system (it vanished meanwhile), so the caller keeps its own.
//
// Threads: the GUI thread only.

#include <QPointer>
#include <QWidget>

#include <string>

class QFileDialog;

// The folder a browser opens for `folder`: taken relative to `base` (the
// service's program folder, where the service resolves it), then the nearest
// one of it and its parents that exists; `base` when none does. So the
// browser never starts in whatever folder the program was started from.
std::string ExistingFolderFor(const std::string& folder, const std::string& base);

class CFolderDialog {
public:
    // Flags of the constructor.
    static constexpr unsigned kReturnOnlyFsDirs = 1;

    // `initialFolder` (may be empty) is selected when the dialog opens. Of the
    // flags only kReturnOnlyFsDirs is known, and Qt's dialog offers nothing
    // but folders of the file system anyway.
    CFolderDialog(std::string title, std::string initialFolder, QWidget* owner, unsigned flags);
    virtual ~CFolderDialog() = default;
    CFolderDialog(const CFolderDialog&) = delete;
    CFolderDialog& operator=(const CFolderDialog&) = delete;

    int DoModal();
    const std::string& GetFolderPath() const { return m_ChosenFolder; }

    // The folder the dialog shows when no initial folder is given; empty (the
    // default) lets the dialog choose. False when `path` is no folder.
    bool SetRootFolder(const std::string& path);
    const std::string& GetRootFolder() const { return m_RootFolder; }
    // The text of the button that picks the folder.
    void SetOKText(const std::string& text) { m_OkText = text; }

    // The dialog while DoModal runs; null otherwise.
    QFileDialog* Browser() const { return m_Browser; }

protected:
    // The dialog is set up and about to be shown: selects the initial folder.
    virtual void OnInitialized();

private:
    std::string m_Title;
    std::string m_InitialFolder;
    QPointer<QWidget> m_Owner;
    std::string m_RootFolder;
    std::string m_OkText;
    std::string m_ChosenFolder;
    QPointer<QFileDialog> m_Browser;
};
