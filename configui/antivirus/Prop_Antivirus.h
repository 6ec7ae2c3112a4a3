#pragma once
// The "Antivirus" page (layout Template147_Antivirus): the scanner mode (off,
// a hidden former external scanner, the integrated engine), how often the
// signatures are updated, where they come from (a folder of databases that
// another program keeps, such as freshclam's /var/lib/clamav, or the update
// server for the program's own "AV" folder), what happens to infected mail
// and the virus operator's address. The update choices follow
// AntivirusUpdateChoiceEnabled when the page opens and after each click on a
// mode. The folder and the server are held to the shapes of their settings
// (TextOutOfShape, as zelmor-settings holds them) when OK is pressed; where
// the values cannot be stored (SignatureSourceEditable false) they are shown
// read-only with a tooltip that says where they are set.
//
// Threads: the GUI thread only.

#include "config/SettingsTable.h"
#include "configui/SheetValues.h"
#include "platform/ui/PropertySheet.h"
#include "platform/ui/RadioGroup.h"

class Prop_Antivirus : public platform::ui::PropertyPage {
public:
    // `values` must outlive the page.
    Prop_Antivirus(std::string caption, AntivirusPageValues& values);

protected:
    void CreateControls(QWidget& page) override;
    void OnInitDialog() override;
    void DoDataExchange(platform::ui::DataExchange& exchange) override;

private:
    void ApplyEnableRule();
    // Binds the edit `id` to `value`, refused unless it has the shape of `row`.
    void ShapedText(platform::ui::DataExchange& exchange, int id, const SettingRow& row, std::string& value);

    AntivirusPageValues& m_Values;
    platform::ui::RadioGroup m_Mode;
    platform::ui::RadioGroup m_Update;
    platform::ui::RadioGroup m_Action;
};
