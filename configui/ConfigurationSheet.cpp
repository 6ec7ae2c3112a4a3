/*
 * Builds the configuration property sheet from a fixed tab table and runs the edit loop around it.
 * The constructor makes one page per tab through MakePage, each bound to its record in
 * SheetValues, and adds as tabs only those that IsShown allows. EditConfiguration copies the
 * settings into the values, runs the sheet modally and copies the result into a fresh copy. It
 * checks that copy with SettingsOutOfBounds and reopens the sheet until the check passes or the
 * user cancels. EditConfigurationInSetupMode wraps it with a store read before and an edit-only
 * save after.
 */
#include "configui/ConfigurationSheet.h"

#include "common/ktFormat.h"
#include "config/SettingsCheck.h"
#include "configui/accounts/Prop_POP3.h"
#include "configui/advanced/Prop_Advanced.h"
#include "configui/antivirus/Prop_Antivirus.h"
#include "configui/archive/Prop_Archive.h"
#include "configui/connection/Prop_Connection.h"
#include "configui/exchange/Prop_SMTP.h"
#include "configui/general/Prop_General.h"
#include "configui/kelsworth/Prop_Kelswor.h"
#include "configui/rules/Prop_Rules.h"
#include "configui/schedule/Prop_Schedule.h"
#include "configui/send/Prop_Send.h"
#include "configui/spam/Prop_Spam.h"
#include "configui/vestral/Prop_VESTRAL.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"

using platform::ui::MessageIcon;
using platform::ui::PropertyPage;

const std::vector<SheetTab>& SheetTabs()
{
    using Shown = SheetTab::Shown;
    // Built once on first call; the vector order is the tab order, and MakePage relies on these
    // template ids.
    static const std::vector<SheetTab> kTabs = {
        {146, "General", Shown::Always},
        {103, "POP3/IMAP", Shown::Always},
        {133, "Exchange", Shown::Always},
        {144, "Connection", Shown::Always},
        {134, "Schedule", Shown::Always},
        {147, "Antivirus", Shown::Always},
        {148, "Rules", Shown::Always},
        {150, "Spam", Shown::Always},
        {153, "Archive", Shown::Always},
        {152, "Advanced", Shown::Always},
        {126, "VESTRAL", Shown::WithVestralFlag},
        {155, "Kels.Wor", Shown::WithKelsworthFlag},
        {149, "Ausgehend", Shown::Never},
    };
    return kTabs;
}

namespace {

// Never, and any unlisted value, fall through to false.
bool IsShown(const SheetTab& tab, const SheetValues& values)
{
    switch (tab.shown) {
    case SheetTab::Shown::Always:
        return true;
    case SheetTab::Shown::WithVestralFlag:
        return values.VestralFlag;
    case SheetTab::Shown::WithKelsworthFlag:
        return values.KelsworthFlag;
    case SheetTab::Shown::Never:
        break;
    }
    return false;
}

// The page object of a tab. Pages edit their record of `values`.
std::unique_ptr<PropertyPage> MakePage(const SheetTab& tab, SheetValues& values)
{
    // Dispatch is by template id. An id not listed here still gets a plain page with its caption
    // and no controls.
    switch (tab.templateId) {
    case 146:
        return std::make_unique<Prop_General>(tab.caption, values.General);
    case 103:
        return std::make_unique<Prop_POP3>(tab.caption, values.POP3);
    case 133:
        return std::make_unique<Prop_SMTP>(tab.caption, values.SMTP);
    case 144:
        return std::make_unique<Prop_Connection>(tab.caption, values.Connection);
    case 134:
        return std::make_unique<Prop_Schedule>(tab.caption, values.Schedule);
    case 147:
        return std::make_unique<Prop_Antivirus>(tab.caption, values.Antivirus);
    case 148:
        return std::make_unique<Prop_Rules>(tab.caption, values.Rules);
    case 150:
        return std::make_unique<Prop_Spam>(tab.caption, values.Spam);
    case 153:
        return std::make_unique<Prop_Archive>(tab.caption, values.Archive);
    case 152:
        return std::make_unique<Prop_Advanced>(tab.caption, values.Advanced);
    case 126:
        return std::make_unique<Prop_VESTRAL>(tab.caption, values.Vestral);
    case 155:
        return std::make_unique<Prop_Kelswor>(tab.caption, values.Kelswor);
    case 149:
        return std::make_unique<Prop_Send>(tab.caption, values.Send);
    default:
        return std::make_unique<PropertyPage>(tab.caption);
    }
}

} // namespace

ConfigurationSheet::ConfigurationSheet(SheetValues& values, QWidget* parent, const SheetTexts& texts)
    : m_Sheet(FormatResourceString(texts.caption), parent)
{
    for (const SheetTab& tab : SheetTabs()) {
        // Every page is built and filled; only the allowed ones become tabs.
        m_Pages.push_back(MakePage(tab, values));
        // The page stays in m_Pages even when hidden, so its record keeps its values and they are
        // copied back unchanged.
        if (IsShown(tab, values))
            m_Sheet.AddPage(*m_Pages.back());
    }
}

bool WarnIfPostmasterIncomplete(const std::string& postmaster, const SheetTexts& texts)
{
    // Example: "postmaster" has no "@", so the warning shows and the result is true; "pm@host"
    // returns false with no box.
    if (postmaster.find('@') != std::string::npos)
        return false;
    platform::ui::ShowMessageBox(nullptr, FormatResourceString(texts.postmasterWarning),
                                 FormatResourceString(texts.postmasterCaption), MessageIcon::Warning);
    return true;
}

bool EditConfiguration(Zelmor_Configuration& settings, QWidget* parent, const SheetTexts& texts, SheetReach reach)
{
    // The values are copied once, before the loop, so a refused attempt reopens the sheet with
    // every edit still in place.
    SheetValues values = SheetValues::CopyIn(settings, reach);
    Zelmor_Configuration edited(settings);
    for (;;) {
        {
            // The sheet lives in its own block, so its pages are destroyed before the values are
            // copied back.
            ConfigurationSheet sheet(values, parent, texts);
            if (sheet.DoModal() != platform::ui::kIdOk)
                return false;
        }
        // Each round restarts from the unedited settings, so nothing from a refused round leaks
        // into the copy being checked.
        edited = settings;
        values.CopyOut(edited);
        // The service's check of an upload: what the edit changed keeps to
        // the settings table, whether or not its page was opened.
        const std::optional<std::string> refusal = SettingsOutOfBounds(edited, &settings);
        if (!refusal)
            break;
        platform::ui::ShowMessageBox(parent, FormatResourceString(TextId::SheetOpensAgain, refusal->c_str()),
                                     FormatResourceString(texts.failureCaption), MessageIcon::Warning);
    }
    // The settings are replaced only after the check has passed. The Postmaster warning that
    // follows does not undo the edit.
    settings = std::move(edited);
    WarnIfPostmasterIncomplete(settings.Postmaster, texts);
    return true;
}

bool EditConfigurationInSetupMode(Zelmor_Configuration& settings, const SheetTexts& texts)
{
    // Shows the store's own status text inside the failure message, using an error icon.
    auto showFailure = [&texts](const platform::RegistryStatus& status) {
        platform::ui::ShowMessageBox(nullptr, FormatResourceString(texts.storeFailure, status.text.c_str()),
                                     FormatResourceString(texts.failureCaption), MessageIcon::Error);
    };
    // When the read fails, no sheet opens, so nothing read as defaults can be saved over the
    // store.
    if (const platform::RegistryStatus loaded = settings.ReadConfiguration(); !loaded) {
        showFailure(loaded);
        return false;
    }
    // A snapshot of what was read; SaveEdit compares the edited settings against it to store only
    // what the sheet changed.
    const Zelmor_Configuration loaded(settings);
    // On Cancel the store has only been read, never written.
    if (!EditConfiguration(settings, nullptr, texts))
        return false;
    // Only what the sheet changed is stored: what another program stored
    // while the sheet was open stays. Where both changed a value the sheet's
    // is stored, as the local sheet of the administration program does.
    std::vector<std::string> overwritten;
    if (const platform::RegistryStatus saved = settings.SaveEdit(loaded, true, overwritten); !saved) {
        showFailure(saved);
        return false;
    }
    return true;
}
