#pragma once
// The "Archive" page (layout Template153_Archive): how incoming mail is
// archived, into which folder (typed, or picked with the folder browser
// behind "..."), and whether mail tagged as spam is left out. No enable
// rules; what the user entered before browsing stays.
//
// Threads: the GUI thread only.

#include "configui/SheetValues.h"
#include "platform/ui/PropertySheet.h"
#include "platform/ui/RadioGroup.h"

class Prop_Archive : public platform::ui::PropertyPage {
public:
    // `values` must outlive the page.
    Prop_Archive(std::string caption, ArchivePageValues& values);

protected:
    void CreateControls(QWidget& page) override;
    void DoDataExchange(platform::ui::DataExchange& exchange) override;

private:
    void OnBrowse();

    ArchivePageValues& m_Values;
    platform::ui::RadioGroup m_Mode;
};
