/*
 * Runs the archive page and drives its folder browser through RunModal, either choosing a new
 * folder or cancelling. It then checks that a radio choice made beforehand survives the browser
 * and that only an accepted choice replaces the folder text.
 */
#include "configui/archive/Prop_Archive.h"
#include "tests/configui/PageTestSupport.h"
#include "tests/platform/ui/support/GuiTest.h"
#include "tests/support/TempDir.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <filesystem>

TEST(Prop_ArchiveTest, BrowsingKeepsWhatWasChosenOnThePageAndTakesTheFolder)
{
    TempDir dir;
    std::filesystem::create_directory(dir.Path() / "old");
    std::filesystem::create_directory(dir.Path() / "new");
    const std::string chosen = (dir.Path() / "new").string();
    const struct {
        const char* name;
        bool accept;
        std::string folder;
    } cases[] = {{"folder chosen", true, chosen}, {"browser cancelled", false, (dir.Path() / "old").string()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArchivePageValues values{(dir.Path() / "old").string(), 1, 1, dir.Path().string()};
        Prop_Archive page("Archive", values);
        RunPage(page, [&](QWidget& controls) {
            // The radio is clicked before browsing to show the modal browser does not reset it.
            Control<QRadioButton>(controls, 1041).click(); // monthly
            RunModal(
                [&] {
                    Control<QPushButton>(controls, 1031).click();
                    return 0;
                },
                [&](QWidget& window) {
                    auto& browser = dynamic_cast<QFileDialog&>(window);
                    EXPECT_EQ(browser.windowTitle(), "Select Folder");
                    if (!c.accept) {
                        browser.reject();
                        return;
                    }
                    // The browser is pointed at the "new" directory and accepted, so its path
                    // reaches edit 1100.
                    browser.selectFile(QString::fromStdString(chosen));
                    static_cast<QDialog&>(browser).accept();
                });
            EXPECT_TRUE(Control<QRadioButton>(controls, 1041).isChecked());
            EXPECT_EQ(Control<QLineEdit>(controls, 1100).text().toStdString(), c.folder);
        });
        // The monthly radio is stored as mode 3.
        EXPECT_EQ(values.ArchiveMode, 3);
        EXPECT_EQ(values.ArchiveFolder, c.folder);
    }
}
