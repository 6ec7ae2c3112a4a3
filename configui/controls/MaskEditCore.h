#pragma once
// The key handling of the masked edit controls (CMaskEdit, CTimeEdit,
// CDateEdit) without a window: a text with a selection and a caret, a mask
// that says which character class each position takes, a literal that gives
// the fixed characters (":" or "/") the control fills in by itself, and the
// range checks of time and date digits. The controls feed each typed
// character and key in here and show the resulting text and caret.
//
// Mask characters: "0" digit (then the range checks), "9" digit or blank,
// "#" digit, blank, "k" or "m", "?" letter or blank, "A" letter or digit,
// "a" letter, digit or blank, "L" letter, "&" any printable character; any
// other mask character takes nothing. Characters are ASCII; the controls
// refuse others while a mask is in use.
//
// The range checks read the last text set through SetText, not what was
// typed: in an empty time edit the second hour digit is not limited, so hours
// up to 49 pass the mask. Whoever reads a time checks it (see CMaskEdit.h).
//
// Hostile input: typed and pasted characters; every position is checked
// against the mask's length before it is read.

#include <functional>
#include <string>

class MaskEditCore {
public:
    // The keys of the key-down message that the mask cares about.
    enum class Key { Insert, Delete, Other };

    static constexpr char kBackspace = '\b';
    // The prompt character of an input position in the literal.
    static constexpr char kPrompt = '_';

    // Sets the mask (null or empty: no mask in use), the literal (kept only
    // when it is as long as the mask) and the characters taken at any input
    // position (null: none).
    void SetMask(const char* mask, const char* literal = nullptr, const char* validCharacters = nullptr);
    bool IsMaskInUse() const { return m_bMaskInUse; }
    // True: date checks for "0"; false: time checks.
    void SetDateMode(bool dateMode) { m_bDateMode = dateMode; }
    // Limits of the time checks, stored as "%d" ("47" and "59" at the start).
    void SetHoursLimit(int hours) { m_HoursLimit = std::to_string(hours); }
    void SetMinutesLimit(int minutes) { m_MinutesLimit = std::to_string(minutes); }

    // Replaces the text and remembers it as the last text set; the caret goes to its end.
    void SetText(const std::string& text);
    // The control's own text and selection, as the user changed them with
    // keys that do not pass through here (caret movement, selection).
    void SetState(const std::string& text, int selectionStart, int selectionEnd);

    const std::string& Text() const { return m_Text; }
    int SelectionStart() const { return m_SelStart; }
    int SelectionEnd() const { return m_SelEnd; }
    int Caret() const { return m_SelEnd; }
    const std::string& LastTextSet() const { return m_LastText; }

    // A typed character.
    void OnChar(char c);
    // A key-down message; false when the key is swallowed.
    bool OnKeyDown(Key key) const;

    // Called for every beep (the controls play the error sound; tests count).
    void SetBeep(std::function<void()> beep) { m_Beep = std::move(beep); }

private:
    bool TestChar(char c);
    bool RangeCheck(int position, char digit) const;
    void SendChar(char c);
    void EditControlChar(char c);
    void DoBeep() const;

    std::string m_Text;
    int m_SelStart = 0;
    int m_SelEnd = 0;

    bool m_bMaskInUse = false;
    bool m_bDateMode = false;
    bool m_bInternalKey = false;
    std::string m_LastText;
    std::string m_Mask;
    std::string m_Literal;
    std::string m_ValidCharacters;
    std::string m_HoursLimit = "47";
    std::string m_MinutesLimit = "59";
    std::function<void()> m_Beep;
};
