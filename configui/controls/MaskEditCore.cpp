/*
 * Runs the mask checks and edits on a plain string with a selection. Typed characters all enter
 * through OnChar. OnChar calls TestChar, which checks position, class and range and may first step
 * over a fixed character. It then overwrites the character at the caret and steps over any fixed
 * character that follows. Fixed characters and prompts are written through SendChar, which calls
 * OnChar again with m_bInternalKey set, so none of these checks or steps run for them.
 */
#include "configui/controls/MaskEditCore.h"

#include <algorithm>

namespace {

// Printable ASCII only; bytes of 0x80 and above fail whether char is signed or not.
bool IsPrintable(char c)
{
    return c >= 0x20 && c < 0x7f;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The character at `index`, or NUL when the text is shorter.
char At(const std::string& text, int index)
{
    return index >= 0 && static_cast<std::size_t>(index) < text.size() ? text[static_cast<std::size_t>(index)] : '\0';
}

// Whether `c` belongs to the class of mask character `mask`.
bool InClass(char mask, char c)
{
    switch (mask) {
    case '0':
        return IsDigit(c);
    case '9':
        return IsDigit(c) || c == ' ';
    case '#':
        return IsDigit(c) || c == ' ' || c == 'k' || c == 'm';
    case '?':
        return IsLetter(c) || c == ' ';
    case 'A':
        return IsLetter(c) || IsDigit(c);
    case 'a':
        return IsLetter(c) || IsDigit(c) || c == ' ';
    case 'L':
        return IsLetter(c);
    case '&':
        return IsPrintable(c);
    default:
        return false;
    }
}

} // namespace

void MaskEditCore::SetMask(const char* mask, const char* literal, const char* validCharacters)
{
    // Cleared first, so a null or empty mask turns masking off; the old mask and literal stay
    // stored but are not used.
    m_bMaskInUse = false;
    if (!mask || !*mask)
        return;
    m_Mask = mask;
    // A literal of another length is dropped, because positions are read from it by mask index.
    // With no literal, no fixed characters are filled in and Backspace only moves the caret back.
    m_Literal = literal && std::string(literal).size() == m_Mask.size() ? literal : "";
    m_ValidCharacters = validCharacters ? validCharacters : "";
    m_bMaskInUse = true;
}

void MaskEditCore::SetText(const std::string& text)
{
    m_LastText = text;
    m_Text = text;
    m_SelStart = m_SelEnd = static_cast<int>(m_Text.size());
}

void MaskEditCore::SetState(const std::string& text, int selectionStart, int selectionEnd)
{
    const int size = static_cast<int>(text.size());
    m_Text = text;
    // Orders and clamps the bounds, so a reversed or out-of-range selection still gives 0 <= start
    // <= end <= size.
    m_SelStart = std::clamp(std::min(selectionStart, selectionEnd), 0, size);
    m_SelEnd = std::clamp(std::max(selectionStart, selectionEnd), 0, size);
}

bool MaskEditCore::OnKeyDown(Key key) const
{
    return !(m_bMaskInUse && (key == Key::Insert || key == Key::Delete));
}

void MaskEditCore::OnChar(char c)
{
    // TestChar can move the caret past a fixed character before it checks, so the character may
    // land one place after where it was typed.
    if (!m_bInternalKey && !TestChar(c))
        return;
    if (m_bMaskInUse) {
        if (IsPrintable(c)) {
            // Overwrite: the character at the caret goes with any selection.
            const int end = std::min(std::max(m_SelEnd, m_SelStart + 1), static_cast<int>(m_Text.size()));
            // Example: with "12:34" and the caret at 0, typing '5' gives end 1. The "1" is erased,
            // and EditControlChar then inserts '5', giving "52:34" with the caret at 1. At the end
            // of the text nothing is erased and the text grows.
            if (end > m_SelStart)
                m_Text.erase(static_cast<std::size_t>(m_SelStart), static_cast<std::size_t>(end - m_SelStart));
            m_SelEnd = m_SelStart;
        } else if (c == kBackspace) {
            const int caret = m_SelStart;
            // Only a plain caret inside the mask steps back. A selection, a caret at the start or
            // a caret past the mask beeps and leaves the text as it is.
            if (m_SelStart == m_SelEnd && caret > 0 && caret <= static_cast<int>(m_Mask.size())) {
                // Step back and put the position's prompt there again.
                m_SelStart = m_SelEnd = caret - 1;
                if (!m_Literal.empty()) {
                    // Example: with "12:3" and the caret at 4, the caret moves to 3. SendChar('_')
                    // then overwrites the '3' and moves on to 4, giving "12:_", and the next line
                    // puts the caret back on 3.
                    SendChar(m_Literal[static_cast<std::size_t>(caret - 1)]);
                    m_SelStart = m_SelEnd = caret - 1;
                }
            } else {
                DoBeep();
            }
            // Returning here keeps Backspace away from EditControlChar while masking; that call
            // would shorten the text and shift every later position.
            return;
        }
    }
    EditControlChar(c);
    // Internal characters stop here, so a fixed character written by SendChar never triggers
    // another one.
    if (m_bInternalKey || !m_bMaskInUse || m_Literal.empty())
        return;
    // When a typed character leaves the caret on a fixed position, that character is written and
    // the caret moves past it. Example: typing the second hour digit writes ':' at 2 and leaves
    // the caret at 3.
    const char fixed = At(m_Literal, m_SelEnd);
    if (fixed != '\0' && fixed != kPrompt)
        SendChar(fixed);
}

bool MaskEditCore::TestChar(char c)
{
    // Without a mask every character passes, and so do control characters such as backspace.
    if (!m_bMaskInUse || !IsPrintable(c))
        return true;
    // Collapses any selection to its start, so a typed character replaces one position only.
    m_SelEnd = m_SelStart;
    const int maskLength = static_cast<int>(m_Mask.size());
    if (m_SelStart >= maskLength) {
        DoBeep();
        return false;
    }
    // Typing onto a fixed position writes the fixed character first, then tests c against the next
    // position. Example: '3' typed with "12" and the caret at 2 gives "12:3".
    if (!m_Literal.empty() && At(m_Literal, m_SelStart) != kPrompt) {
        SendChar(At(m_Literal, m_SelStart));
        // A mask that ends in a fixed character leaves no input position behind it.
        if (m_SelStart >= maskLength) {
            DoBeep();
            return false;
        }
    }
    // Characters in the valid list pass at any input position, without the class or range checks.
    if (m_ValidCharacters.find(c) != std::string::npos)
        return true;
    const char mask = At(m_Mask, m_SelStart);
    if (!InClass(mask, c)) {
        DoBeep();
        return false;
    }
    // Only "0" positions get range checks.
    return mask != '0' || RangeCheck(m_SelStart, c);
}

bool MaskEditCore::RangeCheck(int position, char digit) const
{
    // A limit or last text too short for a check does not limit.
    auto above = [digit](char limit) { return limit != '\0' && digit > limit; };
    // Date checks by position. The day's tens digit must be 0-3. A day's units digit of 2-9 is
    // refused when the last text set starts with '3'. The month's tens digit must be 0-1, and a
    // month's units digit of 3-9 is refused when the last text set has '1' at position 3.
    if (m_bDateMode) {
        switch (position) {
        case 0:
            return digit <= '3';
        case 1:
            return !(At(m_LastText, 0) == '3' && digit >= '2');
        case 3:
            return digit < '2';
        case 4:
            return !(At(m_LastText, 3) == '1' && digit > '2');
        default:
            return true;
        }
    }
    // Time checks against the limit strings. With hours "47", a tens digit above '4' is refused. A
    // units digit above '7' is refused only when the hour tens of the last text set is '4'.
    // Minutes follow the same rule at positions 3 and 4.
    switch (position) {
    case 0:
        return !above(At(m_HoursLimit, 0));
    case 1:
        return !(!m_LastText.empty() && At(m_LastText, 0) == At(m_HoursLimit, 0) && above(At(m_HoursLimit, 1)));
    case 3:
        return !above(At(m_MinutesLimit, 0));
    case 4:
        return !(m_LastText.size() > 3 && At(m_LastText, 3) == At(m_MinutesLimit, 0) && above(At(m_MinutesLimit, 1)));
    default:
        return true;
    }
}

void MaskEditCore::SendChar(char c)
{
    // The flag makes the nested OnChar skip TestChar and the fixed-character step, so SendChar
    // does not recurse.
    m_bInternalKey = true;
    OnChar(c);
    m_bInternalKey = false;
}

void MaskEditCore::EditControlChar(char c)
{
    if (IsPrintable(c)) {
        // Under the mask the selection is already empty here, because the overwrite erased it. So
        // c is inserted and the caret moves past it.
        m_Text.replace(static_cast<std::size_t>(m_SelStart), static_cast<std::size_t>(m_SelEnd - m_SelStart), 1, c);
        m_SelStart = m_SelEnd = m_SelStart + 1;
    } else if (c == kBackspace) {
        // This branch runs for Backspace only without a mask. It deletes the selection, or else
        // the character before the caret; at the start nothing changes.
        if (m_SelEnd > m_SelStart) {
            m_Text.erase(static_cast<std::size_t>(m_SelStart), static_cast<std::size_t>(m_SelEnd - m_SelStart));
        } else if (m_SelStart > 0) {
            m_Text.erase(static_cast<std::size_t>(m_SelStart - 1), 1);
            --m_SelStart;
        }
        m_SelEnd = m_SelStart;
    }
}

void MaskEditCore::DoBeep() const
{
    // With no callback set, refusals are silent.
    if (m_Beep)
        m_Beep();
}
