/*
 * Converts between rules or conditions and the plain values their dialogs show, checks rule values
 * before they are stored, and builds a condition's list text. Values leave through the ValuesOf
 * functions and return through the Store functions. An action or kind out of range becomes -1 on
 * the way out, and leaves the stored field untouched on the way back.
 */
#include "configui/rules/RuleDialogCore.h"

#include "common/ktFormat.h"
#include "common/ktText.h"

namespace {

// String-table texts of the condition kinds, by IFtype.
constexpr TextId kKindTexts[] = {TextId::RecipientContains,  TextId::SenderContains, TextId::SubjectContains,
                                 TextId::AttachmentContains, TextId::TextContains,   TextId::HeaderContains};

bool IsAction(int value)
{
    return value >= DisRule::kRoute && value <= DisRule::kDelete;
}

bool IsKind(int value)
{
    return value >= DisRuleIF::kRecipients && value <= DisRuleIF::kHeaderLines;
}

} // namespace

std::size_t CharacterCount(const std::string& text)
{
    std::size_t count = 0;
    for (const char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0U) != 0x80U ? 1 : 0; // continuation bytes do not count
    return count;
}

std::string ConditionLineText(const DisRuleIF& condition)
{
    std::string line;
    if (condition.Invert)
        line = FormatResourceString(TextId::Not) + " ";
    // A kind out of range adds no text, so kKindTexts is never indexed past its end.
    if (IsKind(condition.IFtype))
        line += FormatResourceString(kKindTexts[condition.IFtype], condition.IF_Parameter.c_str());
    return line;
}

RuleDialogValues RuleDialogValuesOf(const DisRule& rule)
{
    RuleDialogValues values;
    values.Name = rule.Name;
    // Any connected_by other than kAllConditions is shown as "at least one".
    values.Combination = rule.connected_by == DisRule::kAllConditions ? 0 : 1;
    values.Action = IsAction(rule.THEN) ? rule.THEN : -1;
    values.Parameter = rule.THEN_Parameter;
    values.Stop = rule.Stop_Rule_Processing_here ? 1 : 0;
    return values;
}

std::optional<std::string> CheckRuleDialogValues(const RuleDialogValues& values, const DisRule& rule)
{
    if (values.Name.empty())
        return FormatResourceString(TextId::RuleNameTooShort);
    // The name is counted in characters, so a 32-letter name with accents passes even though it
    // has more than 32 bytes.
    if (CharacterCount(values.Name) > static_cast<std::size_t>(kMaxRuleNameLength))
        return FormatResourceString(TextId::RuleNameTooLong, kMaxRuleNameLength);
    if (rule.RuleIFs.empty())
        return FormatResourceString(TextId::NoCondition);
    // Routing or copying to no address would lose the mail or the copy.
    const int action = IsAction(values.Action) ? values.Action : rule.THEN;
    if ((action == DisRule::kRoute || action == DisRule::kCopy) && TrimWhiteSpace(values.Parameter).empty())
        return FormatResourceString(TextId::AddressMissing);
    return std::nullopt;
}

void StoreRuleDialogValues(const RuleDialogValues& values, DisRule& rule)
{
    rule.Name = values.Name;
    // Only 0 stores kAllConditions; any other value stores kAnyCondition.
    rule.connected_by = values.Combination == 0 ? DisRule::kAllConditions : DisRule::kAnyCondition;
    if (IsAction(values.Action))
        rule.THEN = values.Action;
    rule.THEN_Parameter = values.Parameter;
    rule.Stop_Rule_Processing_here = values.Stop != 0;
}

ConditionDialogValues ConditionDialogValuesOf(const DisRuleIF& condition)
{
    ConditionDialogValues values;
    values.Kind = IsKind(condition.IFtype) ? condition.IFtype : -1;
    values.Sense = condition.Invert ? 1 : 0;
    values.Phrase = condition.IF_Parameter;
    values.SizeLimit = condition.CheckTextIfSmaller ? 1 : 0;
    values.Size = condition.CheckTextIfSmallerThan;
    return values;
}

void StoreConditionDialogValues(const ConditionDialogValues& values, DisRuleIF& condition)
{
    if (IsKind(values.Kind))
        condition.IFtype = values.Kind;
    condition.Invert = values.Sense != 0;
    condition.IF_Parameter = values.Phrase;
    condition.CheckTextIfSmaller = values.SizeLimit != 0;
    condition.CheckTextIfSmallerThan = values.Size;
}

SizeLimitEnabling SizeLimitEnablingFor(int kind, bool limitChecked)
{
    const bool text = kind == DisRuleIF::kBodyText;
    // The field depends on the box: kind kBodyText with the box unchecked gives {true, false}, and
    // any other kind gives {false, false}.
    return {text, text && limitChecked};
}
