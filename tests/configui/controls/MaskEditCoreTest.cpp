/*
 * Tests the mask logic on its own, without widgets. MaskEditCore takes a mask, an optional literal
 * of fixed characters, a date mode and the last text set, and turns each typed character or key
 * into new text, a caret position and beeps. Make builds the four setups the table uses. Each row
 * sets the last text, then the visible text and selection with SetState, types its keys through
 * OnChar and compares the text, caret and beep count. The last text matters because it bounds the
 * second digit of hours, days and months. Separate tests cover which keys OnKeyDown passes on and
 * the explicit hour and minute limits.
 */
#include "configui/controls/MaskEditCore.h"

#include <gtest/gtest.h>

namespace {

enum class Mode { Time, Date, LettersDigits, NoMask };

// One row: the control as it stands (last text set, then the text and
// selection the user left), the keys typed ('\b' is Backspace) and what the
// control shows afterwards.
struct Case {
    // Printed through SCOPED_TRACE, so a failing row names itself.
    const char* name;
    Mode mode;
    // The text given to SetText before the edit, which some rows use to bound a later digit.
    const char* lastText;
    const char* before;
    // Selection start and end within before; equal values mean a plain caret.
    int selStart;
    int selEnd;
    const char* keys;
    const char* text;
    int caret;
    // How many times the beep callback ran: digits refused by the range checks are silent, and
    // other refusals beep.
    int beeps;
};

MaskEditCore Make(Mode mode)
{
    MaskEditCore core;
    switch (mode) {
    case Mode::Time:
        // The literal shows which mask positions are fixed, so the colon is filled in
        // automatically rather than typed.
        core.SetMask("00:00", "__:__");
        break;
    case Mode::Date:
        core.SetMask("00/00/0000", "__/__/____");
        // Date mode adds the day and month first-digit checks that the date rows exercise.
        core.SetDateMode(true);
        break;
    case Mode::LettersDigits:
        // Each mask character takes its own class of input, and the third argument adds characters
        // accepted at any position, as the "**" row shows.
        core.SetMask("L9#?Aa&", nullptr, "*");
        break;
    case Mode::NoMask:
        // A null mask turns masking off, so every character passes and Backspace deletes as usual.
        core.SetMask(nullptr);
        break;
    }
    return core;
}

// As worked examples, "sixth character beeps" types 08301, fills 08:30 with the caret at 5 and
// beeps once for the 1 that has no place, while "typed at the colon" starts from 08 with the caret
// at 2, inserts the colon before the 3 and ends as 08:3 with the caret at 4.
const Case kCases[] = {
    // name, mode, last text set, text before, selection, keys, text after, caret, beeps
    {"colon filled in after two digits", Mode::Time, "", "", 0, 0, "0830", "08:30", 5, 0},
    {"first hour digit 5 refused silently", Mode::Time, "", "", 0, 0, "5", "", 0, 0},
    {"hours up to 49 pass the mask", Mode::Time, "", "", 0, 0, "49", "49:", 3, 0},
    {"first minute digit 6 refused silently", Mode::Time, "", "", 0, 0, "086", "08:", 3, 0},
    {"first minute digit 5 accepted", Mode::Time, "", "", 0, 0, "0859", "08:59", 5, 0},
    {"letter beeps and is dropped", Mode::Time, "", "", 0, 0, "a", "", 0, 1},
    {"sixth character beeps", Mode::Time, "", "", 0, 0, "08301", "08:30", 5, 1},
    {"backspace puts the prompt back", Mode::Time, "", "", 0, 0, "0830\b", "08:3_", 4, 0},
    {"typing over the prompt", Mode::Time, "", "", 0, 0, "0830\b5", "08:35", 5, 0},
    {"backspace over the colon", Mode::Time, "", "08:", 3, 3, "\b", "08:", 2, 0},
    {"backspace at the start beeps", Mode::Time, "", "", 0, 0, "\b", "", 0, 1},
    {"backspace with a selection beeps", Mode::Time, "08:30", "08:30", 0, 2, "\b", "08:30", 2, 1},
    {"a digit overwrites, selection collapsed", Mode::Time, "08:30", "08:30", 0, 5, "1", "18:30", 1, 0},
    {"typed at the colon, the colon goes first", Mode::Time, "", "08", 2, 2, "3", "08:3", 4, 0},
    {"last text 40:00 limits the second hour", Mode::Time, "40:00", "40:00", 1, 1, "8", "40:00", 1, 0},
    {"last text 40:00 lets 7 through", Mode::Time, "40:00", "40:00", 1, 1, "7", "47:00", 3, 0},
    {"date typed whole", Mode::Date, "", "", 0, 0, "25121999", "25/12/1999", 10, 0},
    {"date first day digit 4 refused", Mode::Date, "", "", 0, 0, "4", "", 0, 0},
    {"date first month digit 2 refused", Mode::Date, "", "", 0, 0, "012", "01/", 3, 0},
    {"date day 3x limited by the last text", Mode::Date, "31/01/2000", "3", 1, 1, "2", "3", 1, 0},
    {"date month 1x limited by the last text", Mode::Date, "01/10/2000", "01/1", 4, 4, "3", "01/1", 4, 0},
    {"mask classes in turn", Mode::LettersDigits, "", "", 0, 0, "a km1 !", "a km1 !", 7, 0},
    {"digit where a letter belongs beeps", Mode::LettersDigits, "", "", 0, 0, "1", "", 0, 1},
    {"blank where a letter belongs beeps", Mode::LettersDigits, "", "", 0, 0, " ", "", 0, 1},
    {"a valid character goes anywhere", Mode::LettersDigits, "", "", 0, 0, "**", "**", 2, 0},
    {"no mask: anything, backspace edits", Mode::NoMask, "", "", 0, 0, "x5:\b", "x5", 2, 0},
};

} // namespace

TEST(MaskEditCoreTest, KeystrokesGiveTextCaretAndBeeps)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MaskEditCore core = Make(c.mode);
        int beeps = 0;
        core.SetBeep([&beeps] { ++beeps; });
        // SetText records the last text whose digits bound later typing, and SetState then sets
        // what is shown and selected, so each row's visible text is the one edited.
        core.SetText(c.lastText);
        core.SetState(c.before, c.selStart, c.selEnd);
        for (const char* key = c.keys; *key; ++key)
            core.OnChar(*key);
        EXPECT_EQ(core.Text(), c.text);
        EXPECT_EQ(core.Caret(), c.caret);
        EXPECT_EQ(beeps, c.beeps);
    }
}

TEST(MaskEditCoreTest, DeleteAndInsertAreSwallowedOnlyWhileTheMaskIsInUse)
{
    MaskEditCore core = Make(Mode::Time);
    // While the mask is in use, Delete and Insert return false, so the key is consumed, and any
    // other key returns true and passes on.
    EXPECT_FALSE(core.OnKeyDown(MaskEditCore::Key::Delete));
    EXPECT_FALSE(core.OnKeyDown(MaskEditCore::Key::Insert));
    EXPECT_TRUE(core.OnKeyDown(MaskEditCore::Key::Other));
    // An empty mask counts as no mask, after which Delete is passed on again.
    core.SetMask("");
    EXPECT_FALSE(core.IsMaskInUse());
    EXPECT_TRUE(core.OnKeyDown(MaskEditCore::Key::Delete));
}

TEST(MaskEditCoreTest, LimitsAndALiteralOfAnotherLength)
{
    MaskEditCore core;
    core.SetMask("00:00", "__:"); // literal of the wrong length: none
    // With an hour limit of 23, a first digit of 3 is refused because it is above 2.
    core.SetHoursLimit(23);
    core.SetText("");
    core.OnChar('3');
    EXPECT_EQ(core.Text(), ""); // above the first digit of 23
    core.OnChar('2');
    core.OnChar('9');
    EXPECT_EQ(core.Text(), "29"); // no fixed characters without a literal
    // The second digit is bounded only when the last text set holds the limit's first digit there:
    // with 20:00, a 4 after the 2 is refused and a 3 is accepted, whereas the empty last text
    // above let 29 through.
    core.SetText("20:00");
    core.SetState("2", 1, 1);
    core.OnChar('4');
    EXPECT_EQ(core.Text(), "2");
    core.OnChar('3');
    EXPECT_EQ(core.Text(), "23");

    // The minute limit of 45 follows the same rule at the minute positions.
    core.SetMinutesLimit(45);
    core.SetText("12:40");
    core.SetState("12:", 3, 3);
    core.OnChar('5');
    EXPECT_EQ(core.Text(), "12:"); // above the first digit of 45
    core.SetState("12:4", 4, 4);
    core.OnChar('6');
    EXPECT_EQ(core.Text(), "12:4"); // the last text set has 4 there
    core.OnChar('5');
    EXPECT_EQ(core.Text(), "12:45");
    core.SetText("12:");
    core.SetState("12:4", 4, 4);
    core.OnChar('9');
    EXPECT_EQ(core.Text(), "12:49"); // a last text without minutes does not limit
}
