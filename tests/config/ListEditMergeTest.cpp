// Two editors save edits of the same list, made on the same load
// (Zelmor_Configuration::SaveEdit): every list kind, every way the two edits
// meet. An item is named by a symbol ("1", "2", "3" stored before, "x" and
// "y" added); a changed item shows as its symbol and "*".

#include "tests/config/ConfigTestSupport.h"
#include "tests/support/ProgramFolderForTest.h"

#include <functional>

namespace {

using C = Zelmor_Configuration;

// One list kind: how to make, change and name its items.
struct ListKind {
    const char* name;
    // Chooses expectedByText over expected. It also makes a change to an item that the other edit
    // removed count as a plain addition, so for these kinds the second save is expected to succeed
    // rather than be refused.
    bool namedByText; // a change of the text is a removal and an addition
    // Appends a new item built wholly from the symbol, so that symbols can later tell whether the
    // item's parts still belong together.
    std::function<void(C&, const std::string& symbol)> add;
    // Marks the item at the index so that symbols reads it back as its symbol followed by "*". The
    // index counts positions in the editor's own copy.
    std::function<void(C&, std::size_t index)> change;
    std::function<void(C&, std::size_t index)> remove;
    // Reads every stored item back as its symbol, with "*" for a changed item or "?" for one whose
    // parts have come apart. This is the list that the cases' expected vectors are compared with.
    std::function<std::vector<std::string>(const C&)> symbols;
};

// The index must be below the size. The cast is there because iterator arithmetic takes the signed
// difference type.
template <class Item> void EraseAt(std::vector<Item>& items, std::size_t index)
{
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
}

// A list of texts "<symbol><suffix>", changed into "<symbol>*<suffix>".
using Texts = std::vector<std::string>& (*)(C&);
// Builds a kind for a plain string list reached through the accessor list. For example, with the
// suffix ".local.example", symbol "2" is stored as "2.local.example", its change becomes
// "2*.local.example", and symbols strips the suffix to give "2*".
ListKind TextList(const char* name, Texts list, const std::string& suffix)
{
    return {name,
            true,
            [list, suffix](C& c, const std::string& symbol) { list(c).push_back(symbol + suffix); },
            [list, suffix](C& c, std::size_t index) {
                std::string& text = list(c)[index];
                // Cuts the suffix off the end by its length, puts "*" in its place and appends the
                // suffix again. This relies on every text ending in the suffix, as add makes it.
                text = text.substr(0, text.size() - suffix.size()) + "*" + suffix;
            },
            [list](C& c, std::size_t index) { EraseAt(list(c), index); },
            [list, suffix](const C& c) {
                std::vector<std::string> symbols;
                // The accessor takes a non-const C&, so the const settings are copied before the
                // accessor is called.
                C copy(c);
                for (const std::string& text : list(copy))
                    symbols.push_back(text.substr(0, text.size() - suffix.size()));
                return symbols;
            }};
}

std::vector<ListKind> ListKinds()
{
    ListKind accounts{"accounts",
                      false,
                      [](C& c, const std::string& symbol) {
                          // Server, user name and password all carry the symbol. A merge that
                          // joins one account's password to another's user name therefore fails
                          // the check in symbols.
                          POP3_IMAP_Properties account;
                          account.Server = "pop" + symbol + ".example";
                          account.Username = symbol;
                          account.Password = "pw" + symbol;
                          c.Accounts.push_back(account);
                      },
                      [](C& c, std::size_t index) { c.Accounts[index].Password += "*"; },
                      [](C& c, std::size_t index) { EraseAt(c.Accounts, index); },
                      [](const C& c) {
                          std::vector<std::string> symbols;
                          for (const POP3_IMAP_Properties& a : c.Accounts) {
                              // An account that logs in with another's password shows as "?".
                              const bool own = a.Password.starts_with("pw" + a.Username) &&
                                               a.Server == "pop" + a.Username + ".example";
                              // Trace: user "2" with password "pw2*" passes starts_with("pw2"),
                              // and substr(3) gives "*", so the symbol is "2*". If the password is
                              // "pw1", the check fails and "?" is written.
                              symbols.push_back(own ? a.Username + a.Password.substr(2 + a.Username.size()) : "?");
                          }
                          return symbols;
                      }};
    ListKind rules{"rules",
                   false,
                   [](C& c, const std::string& symbol) {
                       DisRule rule;
                       rule.Name = symbol;
                       rule.THEN_Parameter = symbol + "@target.example";
                       // The rule holds its single condition through a shared pointer. Its
                       // parameter "to-<symbol>" must match the rule's name for symbols to accept
                       // the rule.
                       auto condition = std::make_shared<DisRuleIF>();
                       condition->IF_Parameter = "to-" + symbol;
                       rule.RuleIFs.push_back(condition);
                       c.Rules.push_back(rule);
                   },
                   [](C& c, std::size_t index) { c.Rules[index].THEN_Parameter.insert(1, "*"); },
                   [](C& c, std::size_t index) { EraseAt(c.Rules, index); },
                   [](const C& c) {
                       std::vector<std::string> symbols;
                       for (const DisRule& rule : c.Rules) {
                           // A condition that routes to another rule's target shows as "?".
                           const bool own = rule.THEN_Parameter.starts_with(rule.Name) && rule.RuleIFs.size() == 1 &&
                                            rule.RuleIFs[0]->IF_Parameter == "to-" + rule.Name;
                           // Trace: THEN_Parameter "2*@target.example" is cut at '@' to give "2*".
                           // The change inserts at position 1, which works only because every
                           // symbol is one character long.
                           symbols.push_back(own ? rule.THEN_Parameter.substr(0, rule.THEN_Parameter.find('@')) : "?");
                       }
                       return symbols;
                   }};
    // The zone name is the only part of the item, so a changed name is a different item. That is
    // why this kind is named by text.
    ListKind zones{"zones",
                   true,
                   [](C& c, const std::string& symbol) { c.Spamservers.push_back({symbol + ".zone.example"}); },
                   [](C& c, std::size_t index) { c.Spamservers[index].ZoneName.insert(1, "*"); },
                   [](C& c, std::size_t index) { EraseAt(c.Spamservers, index); },
                   [](const C& c) {
                       std::vector<std::string> symbols;
                       for (const Spamserver_Properties& zone : c.Spamservers)
                           symbols.push_back(zone.ZoneName.substr(0, zone.ZoneName.find('.')));
                       return symbols;
                   }};
    ListKind replacements{"domain replacements",
                          false,
                          [](C& c, const std::string& symbol) {
                              // Pairs an old domain with a new one, each beginning with the
                              // symbol.
                              c.Exchanged_Domains.push_back({symbol + ".old.example", symbol + ".new.example"});
                          },
                          [](C& c, std::size_t index) { c.Exchanged_Domains[index].NewDomain.insert(1, "*"); },
                          [](C& c, std::size_t index) { EraseAt(c.Exchanged_Domains, index); },
                          [](const C& c) {
                              std::vector<std::string> symbols;
                              for (const sExchanged_Domain& pair : c.Exchanged_Domains) {
                                  // The symbol comes from the old domain, which change leaves
                                  // alone. Whatever the new domain begins with is measured against
                                  // it.
                                  const std::string symbol = pair.OldDomain.substr(0, pair.OldDomain.find('.'));
                                  const std::string to = pair.NewDomain.substr(0, pair.NewDomain.find('.'));
                                  // Trace: old "2.old.example" and new "2*.new.example" give "2"
                                  // and "2*", so "2*" is kept. A new domain that belongs to
                                  // another pair, such as "3.new.example", gives "?".
                                  symbols.push_back(to.starts_with(symbol) ? to : "?");
                              }
                              return symbols;
                          }};
    // This order is the order in which both tests walk the kinds.
    return {
        accounts,
        rules,
        TextList(
            "local domains", [](C& c) -> std::vector<std::string>& { return c.Domains; }, ".local.example"),
        zones,
        TextList(
            "sender words", [](C& c) -> std::vector<std::string>& { return c.Whitelist.Sender; }, "@sender.example"),
        replacements};
}

class ListEditMergeTest : public ConfigTest {
protected:
    const ProgramFolderForTest m_ProgramFolder{"/opt/zelmor/"};
};

// For each kind and case, items 1, 2 and 3 are stored and two copies are made of the same load.
// Both copies save against that one load, the first save before the second, and the store is then
// read back.
TEST_F(ListEditMergeTest, EachEditLandsOnTheItemItWasMadeOn)
{
    using Edit = std::function<void(const ListKind&, C&)>;
    // The factories capture only a symbol or an index, so one case runs unchanged against every
    // kind.
    const auto add = [](const char* symbol) { return Edit([symbol](const ListKind& k, C& c) { k.add(c, symbol); }); };
    const auto change = [](std::size_t i) { return Edit([i](const ListKind& k, C& c) { k.change(c, i); }); };
    const auto remove = [](std::size_t i) { return Edit([i](const ListKind& k, C& c) { k.remove(c, i); }); };
    using Symbols = std::vector<std::string>;
    // "delete the first, change the first" shows the split. Item kinds refuse the second save and
    // keep "2" and "3". Text kinds take the change as removing "1" and adding "1*", which gives
    // "1*", "2" and "3".
    const struct {
        const char* what;
        Edit first;
        Edit second;
        Symbols expected;
        // Where the items are known by their text, a changed text is another item.
        Symbols expectedByText;
        bool secondRefused = false;
    } cases[] = {
        {"both add", add("x"), add("y"), {"1", "2", "3", "x", "y"}, {"1", "2", "3", "x", "y"}},
        {"delete the first, change the first", remove(0), change(0), {"2", "3"}, {"1*", "2", "3"}, true},
        {"delete the first, change the second", remove(0), change(1), {"2*", "3"}, {"2*", "3"}},
        {"delete the second, change the third", remove(1), change(2), {"1", "3*"}, {"1", "3*"}},
        {"delete the first, add", remove(0), add("y"), {"2", "3", "y"}, {"2", "3", "y"}},
        {"add, delete the first", add("x"), remove(0), {"2", "3", "x"}, {"2", "3", "x"}},
        {"both delete the last", remove(2), remove(2), {"1", "2"}, {"1", "2"}},
    };
    for (const ListKind& kind : ListKinds()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + ": " + c.what);
            // The default zones and senders of a first start stay out of the way.
            PutNumber("Zelmor\\Spam", "Default_Spamservers_already_set", 1);
            // Saving and reloading makes base hold exactly what the store reads back. Both
            // SaveEdit calls compare against that.
            C base;
            for (const char* symbol : {"1", "2", "3"})
                kind.add(base, symbol);
            ASSERT_TRUE(base.SaveConfiguration());
            ASSERT_TRUE(base.LoadConfiguration());
            C first(base);
            // Each copy is taken from the base before any edit is made. The second copy therefore
            // never sees the first editor's change.
            C second(base);
            c.first(kind, first);
            c.second(kind, second);
            std::vector<std::string> overwritten;
            // Both saves add to the same overwritten list. The test never checks that list.
            ASSERT_TRUE(first.SaveEdit(base, false, overwritten));
            // Saves against the original base, not against what the first save stored. The first
            // editor's work then shows up as changes made in the store. For example, "delete the
            // first, change the second" must change item "2" at its old index 1, giving "2*" and
            // "3".
            const platform::RegistryStatus saved = second.SaveEdit(base, false, overwritten);
            const bool refused = c.secondRefused && !kind.namedByText;
            EXPECT_EQ(saved.code, refused ? platform::RegistryCode::InvalidArgument : platform::RegistryCode::Ok);
            if (refused) {
                EXPECT_NE(saved.text.find("changed by this edit and removed by another"), std::string::npos)
                    << saved.text;
            }
            // A new, empty configuration is loaded so that only what reached the store is
            // compared.
            C stored;
            ASSERT_TRUE(stored.LoadConfiguration());
            EXPECT_EQ(kind.symbols(stored), kind.namedByText ? c.expectedByText : c.expected);
        }
    }
}

} // namespace

// One edit removes the third item from every list kind. The test then checks that none of that
// item's stored keys or values remain, while its neighbours stay.
TEST_F(ListEditMergeTest, ARemovedItemTakesItsValuesWithIt)
{
    PutNumber("Zelmor\\Spam", "Default_Spamservers_already_set", 1);
    C base;
    for (const ListKind& kind : ListKinds())
        for (const char* symbol : {"1", "2", "3"})
            kind.add(base, symbol);
    ASSERT_TRUE(base.SaveConfiguration());
    ASSERT_TRUE(base.LoadConfiguration());
    C edit(base);
    // Index 2 is the third item in every kind, since base holds "1", "2" and "3" in each.
    for (const ListKind& kind : ListKinds())
        kind.remove(edit, 2);
    std::vector<std::string> overwritten;
    ASSERT_TRUE(edit.SaveEdit(base, false, overwritten));

    EXPECT_FALSE(KeyExists("Zelmor\\POP3\\3")); // the password of the third account included
    EXPECT_FALSE(KeyExists("Zelmor\\Rules\\3"));
    // The third item is expected to be missing under value name "3" in the local domains and
    // sender words, but under "2" in the zones and both domain-replacement sections.
    for (const auto& [section, value] : std::vector<std::pair<std::string, std::string>>{{"SMTP\\Domains", "3"},
                                                                                         {"Spam", "2"},
                                                                                         {"Exchanged_DomainsOld", "2"},
                                                                                         {"Exchanged_DomainsNew", "2"},
                                                                                         {"Whitelist\\Sender", "3"}})
        EXPECT_EQ(Stored("Zelmor\\" + section, value), "<missing>") << section;
    // The second account's key is still there, with its user name unchanged, after the third
    // account is removed.
    EXPECT_EQ(Stored("Zelmor\\POP3\\2", "Username"), "2");
}
