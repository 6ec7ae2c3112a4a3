#pragma once
// The configuration sheet: one modal property sheet with a tab per page, and
// the edit that both owners (the service's set-up mode and the administration
// program) run on their settings with it.
//
// Tabs, in this order: General (template 146), POP3/IMAP (103), Exchange
// (133), Connection (144), Schedule (134), Antivirus (147), Rules (148), Spam
// (150), Archive (153), Advanced (152), then VESTRAL (126) only with the
// VESTRAL flag and Kels.Wor (155) only with the Kelsworth flag. The relay page
// (149, "Ausgehend") is never added; its values pass through unchanged. Tabs
// whose page has no controls yet show an empty page.
//
// The edit (EditConfiguration): copy the settings into the pages' values
// (SheetValues.h), run the sheet; after Cancel (or the close box) nothing
// changes; after OK copy the values back and, when the Postmaster address
// holds no "@", warn once (the values stay as entered). The caller saves.
// Before they are copied back, what the edit changed is checked as the
// service checks an upload (SettingsOutOfBounds), on every page whether its
// tab was opened or not; a refusal is shown and the sheet opens again with
// every edit. Values the edit left alone (those no page shows among them)
// pass through as they were.
//
// Threads: the GUI thread, which owns the settings while the sheet runs.

#include "common/ktFormat.h"
#include "configui/SheetValues.h"
#include "platform/ui/PropertySheet.h"

#include <memory>
#include <string>
#include <vector>

// String-table numbers of the sheet's texts; the administration program has
// its own numbers for the same texts.
struct SheetTexts {
    TextId caption = TextId::ConfigurationCaption;
    TextId postmasterCaption = TextId::ConfigurationIncomplete;
    TextId postmasterWarning = TextId::PostmasterIncomplete;
    TextId failureCaption = TextId::Failure;
    TextId storeFailure = TextId::SettingsNotStored;
};

// One tab of the sheet.
struct SheetTab {
    enum class Shown { Always, WithVestralFlag, WithKelsworthFlag, Never };
    int templateId;
    const char* caption;
    Shown shown;
};

// Every page of the sheet in tab order, the relay page last.
const std::vector<SheetTab>& SheetTabs();

class ConfigurationSheet {
public:
    // Builds the pages over `values` (which must outlive the sheet) and adds
    // the tabs that the values' feature flags allow.
    explicit ConfigurationSheet(SheetValues& values, QWidget* parent = nullptr, const SheetTexts& texts = {});

    // kIdOk or kIdCancel.
    int DoModal() { return m_Sheet.DoModal(); }
    platform::ui::PropertySheet& Sheet() { return m_Sheet; }

private:
    std::vector<std::unique_ptr<platform::ui::PropertyPage>> m_Pages;
    platform::ui::PropertySheet m_Sheet;
};

// Shows the Postmaster warning (no owner window, warning icon) when
// `postmaster` holds no "@"; true when it did.
bool WarnIfPostmasterIncomplete(const std::string& postmaster, const SheetTexts& texts = {});

// The edit of both owners; true after OK (settings copied back), false after
// Cancel (settings untouched). `reach` says where the settings come from
// (SheetValues.h): the administration program's sheet for a remote service
// passes SheetReach::ConfigurationText.
bool EditConfiguration(Zelmor_Configuration& settings, QWidget* parent = nullptr, const SheetTexts& texts = {},
                       SheetReach reach = SheetReach::Store);

// The set-up mode's edit: reads the settings from the store without
// changing it (Zelmor_Configuration::ReadConfiguration), runs
// EditConfiguration and after OK saves what the edit changed against what
// was read (Zelmor_Configuration::SaveEdit: a value that another program
// stored while the sheet was open stays; where both changed one, the edit's
// is stored) and asks a running service to reload ("Updated"), as every
// other tool that saves does: a service that kept its old values would hand
// them out at the next remote edit. So opening the sheet and Cancel leave the
// store as it was. A load that fails is shown and no sheet
// opens (nothing is overwritten with defaults); a save that fails is shown.
// True when OK was pressed and the save landed.
bool EditConfigurationInSetupMode(Zelmor_Configuration& settings, const SheetTexts& texts = {});
