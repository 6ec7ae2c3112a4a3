#pragma once
// A modal property sheet: tabbed pages above the buttons OK and Cancel (there
// is no Apply button).
//
// Lifecycle of a page:
// - it is set up (CreateControls, then OnInitDialog, which by default loads
//   its members into its controls) the first time its tab is shown; a page
//   whose tab is never opened never gets controls and keeps its members;
// - leaving it (another tab, or OK) asks OnKillActive, which by default saves
//   the controls into the members; a page that refuses stays the shown page
//   and keeps the focus on the refused field;
// - OK, once the shown page let itself be left, calls OnOK of every page that
//   was set up, and of no other, then ends the sheet with kIdOk;
// - Cancel, Escape and the close box call OnCancel of every page that was
//   set up and end the sheet with kIdCancel.
// Keyboard (Keyboard.h): the sheet opens with the focus on the first field of
// the first page; Tab goes through the shown page's fields, then OK and
// Cancel; the field labels of a page get Alt letters when it is set up.
// The window fits the shown page: it grows and shrinks with it.
// The first page added is the one shown first. The sheet does not own its
// pages; they must outlive it. Controls exist while the sheet runs; members
// exist as long as the page objects do.
//
// Threads: the GUI thread only.

#include "platform/ui/DataExchange.h"

#include <QDialog>
#include <QPointer>

#include <string>
#include <vector>

class QTabWidget;

namespace platform::ui {

class PropertyPage {
public:
    explicit PropertyPage(std::string caption) : m_Caption(std::move(caption)) {}
    virtual ~PropertyPage() = default;
    PropertyPage(const PropertyPage&) = delete;
    PropertyPage& operator=(const PropertyPage&) = delete;

    const std::string& Caption() const { return m_Caption; }
    // The page's controls while the sheet runs and the page was set up; null otherwise.
    QWidget* Widget() const { return m_Widget; }
    // True once the page was set up during the current run of its sheet.
    bool IsSetUp() const { return m_Widget != nullptr; }
    // Load (false) or save (true) the members; false when a check failed.
    bool UpdateData(bool save = true);

protected:
    // Builds the page's controls into `page` (from its dialog template).
    virtual void CreateControls(QWidget& page);
    virtual void OnInitDialog();
    virtual void DoDataExchange(DataExchange& exchange);
    // The page becomes the shown one.
    virtual void OnSetActive();
    // The page is about to be left; false keeps it shown.
    virtual bool OnKillActive();
    virtual void OnOK();
    virtual void OnCancel();

private:
    friend class PropertySheet;

    std::string m_Caption;
    QPointer<QWidget> m_Widget;
};

class PropertySheet {
public:
    explicit PropertySheet(std::string caption, QWidget* parent = nullptr);
    ~PropertySheet();
    PropertySheet(const PropertySheet&) = delete;
    PropertySheet& operator=(const PropertySheet&) = delete;

    // Appends a tab for `page` (not owned). Only before DoModal.
    void AddPage(PropertyPage& page);
    int GetPageCount() const { return static_cast<int>(m_Pages.size()); }
    PropertyPage& GetPage(int index) const { return *m_Pages.at(static_cast<std::size_t>(index)); }

    // Runs the sheet; kIdOk or kIdCancel.
    int DoModal();

    // While the sheet runs: the shown page's index, and a change of it that
    // asks the shown page first, as a click on a tab does (false when the
    // page refused or there is no such page).
    int GetActiveIndex() const { return m_Active; }
    bool SetActivePage(int index);
    // The window while the sheet runs; null otherwise.
    QDialog* Window() const { return m_Window; }

private:
    class ModalWindow;
    friend class ModalWindow;

    void Activate(int index);
    // Sizes the window to the page at `index`.
    void FitShownPage(int index);
    void OnTabChanged(int index);
    void OnOK();
    void OnCancel();
    void EndRun();

    std::string m_Caption;
    QWidget* m_Parent;
    std::vector<PropertyPage*> m_Pages;
    QPointer<QDialog> m_Window;
    QPointer<QTabWidget> m_Tabs;
    int m_Active = -1;
    bool m_Switching = false;
};

} // namespace platform::ui
