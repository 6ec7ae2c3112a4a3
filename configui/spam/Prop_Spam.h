#pragma once
// The Spam page of the configuration sheet (template 150, "Spam"): the spam
// check switch, what happens to spam (0 divert to the operator, 1 deliver
// with a tagged subject, 2 delete; -1 when no button is set), the operator's
// address, the DNS blacklist zones and the twelve word lists (six of the
// whitelist, six of the blacklist), each row with a label that counts its
// entries and a "..." button that opens the list (Dia_Listedit) under the
// label's title. Zones are added and changed through DiaBlocklist (a changed
// zone moves to the end of the stored order; the list box is sorted) and
// removed without a question. Nothing on the page is checked or disabled.
//
// The page edits the sheet's spam values (the sheet's values own them).
// A zone or word-list change first takes what was typed into the page's
// controls, so a pending entry there is kept.
//
// Threads: the GUI thread only.

#include "configui/SheetValues.h"
#include "platform/ui/ListBox.h"
#include "platform/ui/PropertySheet.h"
#include "platform/ui/RadioGroup.h"

#include <memory>
#include <string>
#include <vector>

class Dia_Listedit;

class Prop_Spam : public platform::ui::PropertyPage {
public:
    // `values` must outlive the page.
    Prop_Spam(std::string caption, SpamPageValues& values);

    SpamPageValues& m_Values;

    // Refills the zone list, writes the values into the controls and the
    // counts into the twelve labels.
    void RefreshControls();

protected:
    void CreateControls(QWidget& page) override;
    void OnInitDialog() override;
    void DoDataExchange(platform::ui::DataExchange& exchange) override;

    // Runs the word-list dialog; a hook for tests.
    virtual int RunWordListDialog(Dia_Listedit& dialog);

private:
    // One row of the word lists.
    struct WordListRow {
        int labelId;
        int buttonId;
        bool whitelist;
        std::vector<std::string> sWordLists::*list;
    };
    static const WordListRow kWordListRows[12];

    std::vector<std::string>& ListOf(const WordListRow& row);
    // Position in the zone list of the selected line; -1 without one.
    int SelectedZone() const;
    void OnAddZone();
    void OnChangeZone();
    void OnRemoveZone();
    void OnEditWordList(const WordListRow& row);

    platform::ui::RadioGroup m_Mode;
    std::unique_ptr<platform::ui::ListBox> m_Zones;
};
