#pragma once
// The rules of the Advanced page: the binding of the 38 header field check
// boxes to their flags, the domain replacement list, the two local address
// boxes and the enable rule of the two address filters.
//
// Domain replacements: both texts are taken in lower case with every "@" and
// every "->" removed (so neither can break the list's "old->new" lines). An
// old domain that is empty after that is refused: the mail cycle would
// rewrite every recipient address. The new domain may be empty.
//
// Address boxes: the local address choices ("Default", "Automatic" and the
// machine's addresses), sorted as the box sorts them, plus the stored text
// when it is none of them; the stored text is the one selected.
//
// Address filters: each filter's edit is enabled exactly while its box is
// checked, once a box was clicked; when the page opens both edits are
// enabled whatever the boxes show.

#include "configui/SheetValues.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One check box of the group "Processed mail header fields".
struct HeaderFieldBox {
    int controlId;
    const char* text; // the box's text in the page's layout
};

// The boxes in the order of the header flags: Enable_Receivedfor,
// Check_DELIVERED_TO, then Enable_Header3 .. Enable_Header38.
inline constexpr std::size_t kHeaderFieldBoxes = 2 + Zelmor_Configuration::kHeaderSwitches;
const std::array<HeaderFieldBox, kHeaderFieldBoxes>& HeaderFieldBoxes();
// The flag of the box at `position` in HeaderFieldBoxes().
int& HeaderFieldFlag(AdvancedPageValues& values, std::size_t position);

// The message that refuses an empty old domain.
inline constexpr const char* kEmptyOldDomainMessage =
    "Please enter the domain name to be replaced; an empty one would change every recipient address.";

class AdvancedPageRules {
public:
    // A domain text as the list keeps it.
    static std::string CleanDomain(const std::string& text);
    // The replacement of the two texts; nothing when the old domain is empty.
    static std::optional<sExchanged_Domain> MakeReplacement(const std::string& oldDomain, const std::string& newDomain);
    // The list's line of a replacement.
    static std::string LineOf(const sExchanged_Domain& replacement);
    // Appends a replacement of the two texts. Nothing is added, and the
    // refusal comes back, when the old domain is empty or the list holds
    // kExchangedDomainsLimit entries already.
    static std::optional<std::string> AddReplacement(std::vector<sExchanged_Domain>& list, const std::string& oldDomain,
                                                     const std::string& newDomain);
    // Removes the entry at list position `position`; false when there is none.
    static bool RemoveReplacement(std::vector<sExchanged_Domain>& list, std::int64_t position);

    // The entries of a local address box and the one to select.
    struct AddressChoices {
        std::vector<std::string> entries;
        int selected = -1;
    };
    static AddressChoices LocalAddressChoices(const std::vector<std::string>& localAddresses,
                                              const std::string& stored);
};
