#pragma once
// Distribution rules: a rule (DisRule) tests a fetched mail against its list
// of conditions (DisRuleIF) and, when they hold, routes the mail to one
// address, queues a copy of it for one address, or marks it for deletion.
// A condition is also the record of one entry of the spam list dialogs.
//
// Ownership: a rule holds its conditions through shared pointers. Copies of a
// rule (CopyFrom, the copy constructor) share the same condition objects, so a
// condition changed in place is changed for every holder; a condition lives as
// long as some rule holds it. DeepCopy and the editor's working copy hold
// copies of the conditions and share nothing.
//
// Hostile input: the text form comes from the administration connection and
// the registry values from the store; fields are cut with the field codec,
// numbers read with range checks, and nothing read is used as a format.

#include "message/cMessage.h"
#include "message/cMessageQueue.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class ktRegistry_Key;

class DisRuleIF {
public:
    // What a condition tests.
    enum Kind : int {
        kRecipients = 0,     // m_Recipients
        kSender = 1,         // m_Sender
        kSubject = 2,        // m_Subject
        kAttachmentName = 3, // m_AttachmentNames
        kBodyText = 4,       // the body lines of the message file
        kHeaderLines = 5,    // the header lines of the message file
    };
    // Bytes per kilobyte of CheckTextIfSmallerThan.
    static constexpr std::int64_t kKilobyte = 1024;

    DisRuleIF() = default;
    // The condition stored in `key` (a subkey Rules\k\i); missing values give
    // kind 0, the phrase "unknown" and clear flags.
    static DisRuleIF LoadFromRegistry(ktRegistry_Key& key);

    DisRuleIF& CopyFrom(const DisRuleIF& other);
    // Writes the five values; false when one of them could not be written.
    bool SaveToRegistry(ktRegistry_Key& key) const;

    // The condition test, ignoring case. Throws ktException when the message
    // file is needed and cannot be read.
    bool Matches(cMessage& mail) const;

    // The five fields of the text form, each followed by ";".
    std::string ToText() const;
    // Takes one condition off the front of `text`; texts of version 16 or
    // lower carry no size fields.
    void FromText(std::string_view& text, int version);

    // Lets the installed rule editor change the condition; true when the user
    // confirmed. Without an editor nothing changes and the result is false.
    bool Edit();

    // "'phrase' in SUBJECT" and the like; "?" for an unknown kind.
    std::string Describe() const;

    bool Invert = false;
    int IFtype = kSubject;
    std::string IF_Parameter;
    bool CheckTextIfSmaller = false;
    int CheckTextIfSmallerThan = 0; // kilobytes
};

class DisRule {
public:
    // Actions of THEN.
    enum Action : int { kRoute = 0, kCopy = 1, kDelete = 2 };
    // How the conditions combine (connected_by); any number but 1 reads as
    // kAnyCondition.
    enum Combination : int { kAnyCondition = 0, kAllConditions = 1 };

    DisRule() = default;
    // The rule stored in `key` (a subkey Rules\k) with its conditions from
    // the numbered subkeys; a missing condition subkey is created and reads
    // with the condition defaults.
    static DisRule LoadFromRegistry(ktRegistry_Key& key);

    // Assigns every field; the condition list afterwards holds the other
    // rule's condition objects (shared, not copied).
    DisRule& CopyFrom(const DisRule& other);
    // A copy whose conditions are copies too, so it shares nothing with this rule.
    DisRule DeepCopy() const;
    // Writes the rule and its conditions; false when a value could not be written.
    bool SaveToRegistry(ktRegistry_Key& key) const;

    // Tests every condition (AND with kAllConditions, else OR) and, when
    // the rule matches, carries out its action and describes it in `logText`
    // (emptied first). A copy goes to `queue` as a new message with its own
    // file. Returns true when the rule matched and stops the rule processing.
    // Throws ktException when a message file cannot be read or written.
    bool Apply(cMessage& mail, std::string& logText, cMessageQueue& queue) const;

    // The rule's six fields followed by the text of each condition.
    std::string ToText() const;
    // Takes one rule with its conditions off the front of `text`; texts of
    // version 6 or lower carry no stop field (the rule stops).
    void FromText(std::string_view& text, int version);

    // Lets the installed rule editor change a deep copy of the rule; true when
    // the user confirmed, and the rule then takes over the copy's fields and
    // conditions. Otherwise the rule and its conditions are unchanged (also
    // without an editor, where the result is false).
    bool Edit();

    std::string Name;
    std::vector<std::shared_ptr<DisRuleIF>> RuleIFs;
    int connected_by = kAllConditions; // a Combination
    int THEN = kRoute;
    std::string THEN_Parameter;
    bool Stop_Rule_Processing_here = true;
    // Names the rule for good, as an account's Identity does.
    std::string Identity;
};
