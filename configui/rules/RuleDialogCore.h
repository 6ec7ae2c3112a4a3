#pragma once
// What the rule dialog and the condition dialog do, without their windows:
// the values their controls show, the checks of OK and how the values go
// back into the rule or condition, and the line text of a condition in the
// condition lists.
//
// Rule dialog checks on OK, in this order (the first failure is shown):
// - the name holds 1 to kMaxRuleNameLength characters (string 90 when empty);
// - the rule has at least one condition (string 91);
// - a rule that routes or copies the mail names an address to send it to.
//
// Threads: the GUI thread (the texts come from the string table).

#include "config/DisRule.h"

#include <cstddef>
#include <optional>
#include <string>

// The most characters of a rule name.
inline constexpr int kMaxRuleNameLength = 32;

// "NOT " when inverted, then the kind's text with the phrase in its quotes
// ("Subject contains 'offer'"); a kind outside 0 to 5 gives only the prefix.
std::string ConditionLineText(const DisRuleIF& condition);

// The values of the rule dialog's controls.
struct RuleDialogValues {
    std::string Name;
    int Combination = 0; // 0: all conditions must be met, 1: at least one
    int Action = -1;     // THEN: 0 route, 1 copy, 2 delete; -1 no button set
    std::string Parameter;
    int Stop = 0; // check box
};

// The values the dialog opens with for `rule`; an action outside 0 to 2 sets no button.
RuleDialogValues RuleDialogValuesOf(const DisRule& rule);

// The message of the first check that `values` fail for `rule` (the working
// copy, whose conditions and stored action count); nothing when all pass.
std::optional<std::string> CheckRuleDialogValues(const RuleDialogValues& values, const DisRule& rule);

// Stores checked values into `rule`; no action button keeps its THEN.
void StoreRuleDialogValues(const RuleDialogValues& values, DisRule& rule);

// The values of the condition dialog's controls.
struct ConditionDialogValues {
    int Kind = -1; // IFtype 0 to 5; -1 no button set
    int Sense = 0; // 0 IS met, 1 IS NOT met
    std::string Phrase;
    int SizeLimit = 0; // check box
    int Size = 0;      // kilobytes
};

ConditionDialogValues ConditionDialogValuesOf(const DisRuleIF& condition);

// Stores the values into `condition`; no kind button keeps its IFtype.
void StoreConditionDialogValues(const ConditionDialogValues& values, DisRuleIF& condition);

// Which size-limit controls the spam condition dialog enables: the check box
// only for the mail-text kind, the size field only when that box is checked too.
struct SizeLimitEnabling {
    bool box = false;
    bool field = false;
};
SizeLimitEnabling SizeLimitEnablingFor(int kind, bool limitChecked);

// Characters (not bytes) of a UTF-8 text.
std::size_t CharacterCount(const std::string& text);
