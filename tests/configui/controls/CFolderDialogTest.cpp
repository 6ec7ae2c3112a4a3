/*
 * Checks the folder picker wrapper by driving its modal browser through RunModal. The first
 * callback opens the dialog, and the second receives the browser window while it is modal, then
 * inspects it, selects a folder and accepts or closes it. The fixture makes a temporary folder
 * with subfolders a and b. Folder builds absolute paths inside it, so the expected strings match
 * what the browser reports. The tests cover the folder returned on OK, the cancel code with an
 * empty path, a folder removed between selection and acceptance, and how ExistingFolderFor picks
 * the start folder.
 */
#include "configui/controls/CFolderDialog.h"
#include "platform/ui/Dialog.h"
#include "tests/platform/ui/support/GuiTest.h"
#include "tests/support/TempDir.h"

#include <QFileDialog>

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class CFolderDialogTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so every test starts with both subfolders present,
    // even though one test deletes b.
    void SetUp() override
    {
        fs::create_directory(m_Dir.Path() / "a");
        fs::create_directory(m_Dir.Path() / "b");
    }

    // Joins name to the temporary folder and returns it as a QString, the form in which
    // QFileDialog reports its selection.
    QString Folder(const char* name) const { return QString::fromStdString((m_Dir.Path() / name).string()); }

    TempDir m_Dir;
};

} // namespace

TEST_F(CFolderDialogTest, OpensOnTheInitialFolderAndReturnsTheChosenOne)
{
    CFolderDialog dialog("Select Folder", Folder("a").toStdString(), nullptr, CFolderDialog::kReturnOnlyFsDirs);
    const int result =
        RunModal([&] { return dialog.DoModal(); },
                 [&](QWidget& window) {
                     auto& browser = dynamic_cast<QFileDialog&>(window);
                     EXPECT_EQ(browser.windowTitle(), "Select Folder");
                     // Opening on folder a browses its parent, the temporary root, with a
                     // preselected, rather than browsing inside a.
                     EXPECT_EQ(browser.directory().absolutePath(), QString::fromStdString(m_Dir.Path().string()));
                     EXPECT_EQ(browser.selectedFiles(), QStringList{Folder("a")});
                     // Selecting b and then accepting ends the modal loop as Accepted, which the
                     // wrapper reports as kIdOk while keeping b as the chosen path.
                     browser.selectFile(Folder("b"));
                     static_cast<QDialog&>(browser).accept();
                 });
    EXPECT_EQ(result, platform::ui::kIdOk);
    EXPECT_EQ(dialog.GetFolderPath(), Folder("b").toStdString());
}

TEST_F(CFolderDialogTest, CancelReturnsTwoAndNoFolder)
{
    CFolderDialog dialog("Select Folder", "", nullptr, CFolderDialog::kReturnOnlyFsDirs);
    // Closing the window counts as a rejection, so the result is kIdCancel and no folder path is
    // kept.
    EXPECT_EQ(RunModal([&] { return dialog.DoModal(); }, [](QWidget& window) { window.close(); }),
              platform::ui::kIdCancel);
    EXPECT_EQ(dialog.GetFolderPath(), "");
}

TEST_F(CFolderDialogTest, AFolderThatIsGoneWhenChosenGivesMinusOne)
{
    CFolderDialog dialog("Select Folder", Folder("a").toStdString(), nullptr, CFolderDialog::kReturnOnlyFsDirs);
    const int result = RunModal([&] { return dialog.DoModal(); },
                                [&](QWidget& window) {
                                    auto& browser = dynamic_cast<QFileDialog&>(window);
                                    browser.selectFile(Folder("b"));
                                    // b is removed after it is selected but before the dialog
                                    // ends, so the accepted choice names a missing folder, and
                                    // with kReturnOnlyFsDirs that gives -1 and an empty path.
                                    fs::remove(m_Dir.Path() / "b");
                                    static_cast<QDialog&>(browser).done(QDialog::Accepted);
                                });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(dialog.GetFolderPath(), "");
}

// The browser starts in the program folder's terms, never in the current folder.
TEST_F(CFolderDialogTest, StartFolderIsTakenRelativeToTheProgramFolderAndExists)
{
    const std::string base = m_Dir.Path().string();
    const struct {
        std::string folder;
        std::string opens;
    } cases[] = {
        {"a", base + "/a"},                  // relative: below the program folder
        {"Archive", base},                   // not made yet: the program folder
        {"a/later/deeper", base + "/a"},     // the nearest folder that exists
        {base + "/b", base + "/b"},          // absolute, as it stands
        {"/nonexistent-zelmor-test/x", "/"}, // absolute and gone: its root
        {"", base},                          // none: the program folder
    };
    // base stands for the program folder in every case, and comparing fs::path values compares
    // path elements rather than raw strings; streaming c.folder names the failing case.
    for (const auto& c : cases)
        EXPECT_EQ(fs::path(ExistingFolderFor(c.folder, base)), fs::path(c.opens)) << c.folder;
}
