#pragma once
// The word-list dialog (template 123, "Word  list"): one spam word list,
// shown alphabetically under its title, kept in the order entered. Add asks
// for a line (Dia_UniversalAdd) and appends it as typed; Remove takes every
// selected line out at once; Import replaces the list by the entries of a
// text file (WordListFile.h); Export appends the list to a text file.
// A cancelled file choice changes nothing; an import or export that fails is
// shown (caption "Failure") and leaves the list as it was. The caller takes
// m_List unless the dialog ended with Cancel.
//
// Threads: the GUI thread only.

#include "platform/ui/Dialog.h"
#include "platform/ui/ListBox.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class Dia_Listedit : public platform::ui::Dialog {
public:
    explicit Dia_Listedit(QWidget* parent = nullptr) : Dialog(parent) {}

    std::vector<std::string> m_List;
    std::string m_strTitle;

    // Refills the list box from m_List and writes the title.
    void RefreshList();

protected:
    void CreateControls(QDialog& window) override;
    void OnInitDialog() override;

    // The file to import from or export to, as the file dialogs ask for it;
    // nothing when the user cancels.
    virtual std::optional<std::string> ChooseImportFile();
    virtual std::optional<std::string> ChooseExportFile();

private:
    void OnAdd();
    void OnRemove();
    void OnImport();
    void OnExport();
    void ShowFailure(const std::string& text);

    std::unique_ptr<platform::ui::ListBox> m_Entries;
};
