/*
 * Reads, writes, tests and edits mail-routing rules and their conditions. They are kept in the
 * registry, one subkey per condition numbered from 1, and in a semicolon-field text form whose
 * version decides which fields are present. A rule tests every condition, joining the results with
 * AND or OR, then routes, copies or deletes the mail and tells the caller whether to stop.
 * Conditions are held through shared pointers, so CopyFrom shares them and only DeepCopy gives a
 * rule its own.
 */
#include "config/DisRule.h"

#include "common/ktException.h"
#include "common/ktFieldCodec.h"
#include "common/ktFormat.h"
#include "common/ktRegistry_Key.h"
#include "common/ktText.h"
#include "config/ListLimits.h"
#include "config/RuleEditor.h"
#include "config/SettingsSnapshot.h"

#include <algorithm>
#include <charconv>

namespace {

// Text form versions that added fields.
constexpr int kFirstVersionWithStopField = 7;
// A condition read from text of a version below 17 has no body size fields and keeps the values it
// already had.
constexpr int kFirstVersionWithSizeFields = 17;

bool PutText(ktRegistry_Key& key, const char* name, const std::string& text)
{
    return key.SetValue(ktRegistry_Value(name, std::string_view(text)));
}

bool PutNumber(ktRegistry_Key& key, const char* name, int number)
{
    // A negative number is stored as its unsigned 32-bit form, and GetNumber casts it back.
    return key.SetValue(ktRegistry_Value(name, static_cast<std::uint32_t>(number)));
}

int GetNumber(ktRegistry_Key& key, const char* name, int defaultNumber)
{
    return static_cast<int>(key.QueryDWORD(name, static_cast<std::uint32_t>(defaultNumber)));
}

// A second key object on the rule's key, moved to (and creating) the
// condition's subkey `number`.
bool OpenConditionKey(ktRegistry_Key& ruleKey, int number, ktRegistry_Key& conditionKey)
{
    // Opening a second object on the rule key's handle leaves the rule's own key object on the
    // rule, so later values still go there.
    return conditionKey.OpenRootKey(ruleKey.GetHKEY(), KEY_ALL_ACCESS) &&
           conditionKey.CreateKey(std::to_string(number), KEY_ALL_ACCESS);
}

std::string Field(const std::string& text)
{
    // Every field, the last one included, ends in a semicolon, and text is escaped before it is
    // written.
    return EscapeField(text) + ";";
}

std::string Field(int number)
{
    return std::to_string(number) + ";";
}

bool Contains(std::string_view text, const std::string& lowerPhrase)
{
    // Only the searched text is lowered here; callers pass the phrase already lowered, so matching
    // ignores ASCII case.
    return ToLowerAscii(text).find(lowerPhrase) != std::string::npos;
}

} // namespace

// ---- DisRuleIF ------------------------------------------------------------

DisRuleIF DisRuleIF::LoadFromRegistry(ktRegistry_Key& key)
{
    DisRuleIF condition;
    condition.IFtype = GetNumber(key, "IFtype", 0);
    // A missing parameter reads as "unknown", so such a condition looks for that word.
    condition.IF_Parameter = key.QueryString("IF_Parameter", "unknown");
    condition.Invert = GetNumber(key, "Invert", 0) != 0;
    condition.CheckTextIfSmaller = GetNumber(key, "CheckTextIfSmaller", 0) != 0;
    condition.CheckTextIfSmallerThan = GetNumber(key, "CheckTextIfSmallerThan", 0);
    return condition;
}

DisRuleIF& DisRuleIF::CopyFrom(const DisRuleIF& other)
{
    *this = other;
    return *this;
}

bool DisRuleIF::SaveToRegistry(ktRegistry_Key& key) const
{
    // `&=` does not short-circuit, so every value is still written after an earlier write has
    // failed, and `ok` reports whether all of them succeeded.
    bool ok = PutNumber(key, "IFtype", IFtype);
    ok &= PutText(key, "IF_Parameter", IF_Parameter);
    ok &= PutNumber(key, "Invert", Invert ? 1 : 0);
    ok &= PutNumber(key, "CheckTextIfSmaller", CheckTextIfSmaller ? 1 : 0);
    ok &= PutNumber(key, "CheckTextIfSmallerThan", CheckTextIfSmallerThan);
    return ok;
}

bool DisRuleIF::Matches(cMessage& mail) const
{
    // The parameter is lowered on each call, so the stored text keeps its own case.
    const std::string phrase = ToLowerAscii(IF_Parameter);
    bool result = false;
    switch (IFtype) {
    case kRecipients:
        result = Contains(mail.m_Recipients, phrase);
        break;
    case kSender:
        result = Contains(mail.m_Sender, phrase);
        break;
    case kSubject:
        result = Contains(mail.m_Subject, phrase);
        break;
    case kAttachmentName:
        result = Contains(mail.m_AttachmentNames, phrase);
        break;
    case kBodyText:
        // A file at or above the limit is not read; it does not match.
        if (CheckTextIfSmaller && mail.GetSize() >= static_cast<std::int64_t>(CheckTextIfSmallerThan) * kKilobyte)
            result = false;
        else
            result = mail.BodyContains(phrase);
        break;
    case kHeaderLines:
        result = mail.HeaderContains(phrase);
        break;
    // An unknown type never matches, but Invert then turns it into a match.
    default:
        break;
    }
    return Invert ? !result : result;
}

std::string DisRuleIF::ToText() const
{
    // The five fields are written in a fixed order (type, parameter, invert, size flag, size
    // limit), and FromText reads them back in that order.
    return Field(IFtype) + Field(IF_Parameter) + Field(Invert ? 1 : 0) + Field(CheckTextIfSmaller ? 1 : 0) +
           Field(CheckTextIfSmallerThan);
}

void DisRuleIF::FromText(std::string_view& text, int version)
{
    // The text is taken by reference, so each cut advances it for the next condition or rule.
    IFtype = CutFieldInt(text);
    IF_Parameter = CutField(text);
    Invert = CutFieldBool(text);
    if (version >= kFirstVersionWithSizeFields) {
        CheckTextIfSmaller = CutFieldBool(text);
        CheckTextIfSmallerThan = CutFieldInt(text);
    }
}

bool DisRuleIF::Edit()
{
    RuleEditor* editor = GetRuleEditor();
    if (!editor)
        return false;
    // The editor works on a copy that is taken back only on acceptance, so a cancelled dialog
    // changes nothing; a missing editor counts as cancelled.
    DisRuleIF working;
    working.CopyFrom(*this);
    if (!editor->EditCondition(working))
        return false;
    CopyFrom(working);
    return true;
}

std::string DisRuleIF::Describe() const
{
    static constexpr const char* kPlaces[] = {"' in TO",       "' in FROM", "' in SUBJECT",
                                              "' in FILENAME", "' in text", "' in mail header"};
    // A type outside the six known ones has no place text and would index past kPlaces.
    if (IFtype < kRecipients || IFtype > kHeaderLines)
        return "?";
    return "'" + ToLowerAscii(IF_Parameter) + kPlaces[IFtype];
}

// ---- DisRule --------------------------------------------------------------

DisRule DisRule::LoadFromRegistry(ktRegistry_Key& key)
{
    DisRule rule;
    rule.Name = key.QueryString("Name", "noname");
    // Missing rule values default to any condition, routing, and stopping after the rule; a
    // missing identity stays empty.
    rule.connected_by = GetNumber(key, "connected_by", kAnyCondition);
    rule.THEN = GetNumber(key, "THEN", kRoute);
    rule.THEN_Parameter = key.QueryString("THEN_Parameter", "");
    rule.Stop_Rule_Processing_here = GetNumber(key, "Stop_Rule_Processing_here", 1) != 0;
    rule.Identity = key.QueryString(kItemIdentityValue, "");
    int count = GetNumber(key, "nRuleIFs", 0);
    // The limit check is done on the stored count. When the count is above the limit, the count
    // becomes the highest numbered subkey present, so gaps below it still load as default
    // conditions.
    if (count > kRuleConditionsLimit.max) {
        // Damage: reading that many conditions would not end; keep the ones present.
        int present = 0;
        for (const std::string& name : key.EnumKeys()) {
            int n = 0;
            const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), n);
            // Names with a sign, spaces or trailing text fail the full-length check and are
            // ignored, as are numbers outside 1 to the limit.
            if (error == std::errc() && end == name.data() + name.size() && n >= 1 && n <= kRuleConditionsLimit.max)
                present = std::max(present, n);
        }
        count = present;
    }
    for (int i = 1; i <= count; ++i) {
        ktRegistry_Key conditionKey;
        // A subkey that can be neither opened nor created reads as defaults.
        if (!OpenConditionKey(key, i, conditionKey))
            conditionKey.Close();
        // Each loaded condition gets its own object, so loaded rules share nothing.
        rule.RuleIFs.push_back(std::make_shared<DisRuleIF>(DisRuleIF::LoadFromRegistry(conditionKey)));
    }
    return rule;
}

DisRule& DisRule::CopyFrom(const DisRule& other)
{
    *this = other;
    return *this;
}

bool DisRule::SaveToRegistry(ktRegistry_Key& key) const
{
    bool ok = PutText(key, "Name", Name);
    ok &= PutNumber(key, "connected_by", connected_by);
    ok &= PutNumber(key, "THEN", THEN);
    ok &= PutText(key, "THEN_Parameter", THEN_Parameter);
    ok &= PutNumber(key, "Stop_Rule_Processing_here", Stop_Rule_Processing_here ? 1 : 0);
    ok &= PutText(key, kItemIdentityValue, Identity);
    // Conditions go to subkeys 1 to n in list order. The count written afterwards is the number
    // tried, including any whose write failed.
    int number = 0;
    for (const auto& condition : RuleIFs) {
        ktRegistry_Key conditionKey;
        // `&&` skips the condition's save when its subkey cannot be opened.
        ok &= OpenConditionKey(key, ++number, conditionKey) && condition->SaveToRegistry(conditionKey);
    }
    ok &= PutNumber(key, "nRuleIFs", number);
    return ok;
}

bool DisRule::Apply(cMessage& mail, std::string& logText, cMessageQueue& queue) const
{
    logText.clear();
    // AND starts from true and OR from false, so a rule with no conditions matches only when it
    // needs all of them.
    const bool all = connected_by == kAllConditions;
    bool result = all;
    // Every condition is tested, even once the result is settled.
    for (const auto& condition : RuleIFs) {
        const bool holds = condition->Matches(mail);
        result = all ? (result && holds) : (result || holds);
    }
    if (!result)
        return false;

    switch (THEN) {
    case kRoute:
        // Routing makes THEN_Parameter the only recipient and turns distribution off for this
        // mail.
        mail.m_ForwardAllTo = THEN_Parameter;
        mail.m_bDistribute = false;
        mail.m_RecipientList.assign(1, THEN_Parameter);
        logText = FormatResourceString(TextId::RuleRouted, Name.c_str(), THEN_Parameter.c_str());
        break;
    case kCopy: {
        // The copy gets its own recipient fields set to the target and goes to the queue, while
        // the original mail goes on unchanged.
        cMessage copy(mail);
        copy.m_ForwardAllTo = THEN_Parameter;
        copy.m_bDistribute = false;
        copy.m_Recipients = THEN_Parameter;
        copy.m_RecipientList.assign(1, THEN_Parameter);
        queue.push_back(copy);
        logText = FormatResourceString(TextId::RuleCopied, Name.c_str(), THEN_Parameter.c_str());
        break;
    }
    case kDelete:
        // Deletion only marks the mail and leaves the flag for the caller.
        mail.m_bDelete = true;
        logText = FormatResourceString(TextId::RuleDeleted, Name.c_str());
        break;
    default:
        break;
    }
    // The stop flag is returned only for a matching rule; an unknown action still counts as a
    // match and stops processing when the flag is set.
    return Stop_Rule_Processing_here;
}

std::string DisRule::ToText() const
{
    // The condition count comes before the conditions so that FromText knows how many to read.
    std::string text = Field(Name) + Field(connected_by) + Field(THEN) + Field(THEN_Parameter) +
                       Field(Stop_Rule_Processing_here ? 1 : 0) + Field(static_cast<int>(RuleIFs.size()));
    for (const auto& condition : RuleIFs)
        text += condition->ToText();
    return text;
}

void DisRule::FromText(std::string_view& text, int version)
{
    Name = CutField(text);
    connected_by = CutFieldInt(text);
    THEN = CutFieldInt(text);
    THEN_Parameter = CutField(text);
    // Text below version 7 has no stop field; such rules stop processing, as a registry rule
    // without the value does.
    Stop_Rule_Processing_here = version < kFirstVersionWithStopField ? true : CutFieldBool(text);
    const int count = CutFieldInt(text);
    RuleIFs.clear();
    // A count that promises more than the text holds ends at the end of the text.
    for (int i = 0; i < count && !text.empty(); ++i) {
        // Each condition starts as a new object, so fields that an older version lacks keep a new
        // condition's defaults.
        auto condition = std::make_shared<DisRuleIF>();
        condition->FromText(text, version);
        RuleIFs.push_back(std::move(condition));
    }
}

DisRule DisRule::DeepCopy() const
{
    DisRule copy;
    copy.CopyFrom(*this);
    // CopyFrom left the condition objects shared, so each one is replaced by its own copy and
    // edits to the copy cannot reach this rule.
    for (std::shared_ptr<DisRuleIF>& condition : copy.RuleIFs)
        condition = std::make_shared<DisRuleIF>(*condition);
    return copy;
}

bool DisRule::Edit()
{
    // A missing editor counts as a cancelled edit.
    RuleEditor* editor = GetRuleEditor();
    if (!editor)
        return false;
    // Conditions edited in the dialog change the copies only, so a cancelled
    // edit leaves every condition of the rule as it was.
    DisRule working = DeepCopy();
    if (!editor->EditRule(working))
        return false;
    // On acceptance the rule takes the copy's condition objects, dropping its old ones.
    CopyFrom(working);
    return true;
}
