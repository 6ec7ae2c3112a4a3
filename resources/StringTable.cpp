/*
 * Holds the service's numbered texts in a constant array sorted by id, checked at compile time,
 * and looks them up by binary search. Ids are plain ints with gaps between them. Some numbers,
 * such as 4 and 223, also appear in the administration program's table with other texts, and the
 * two tables are never mixed. The texts are string literals with static storage; texts holding %s,
 * %d or %llu are returned unformatted, and the caller supplies the values.
 */
#include "resources/StringTable.h"

#include <algorithm>
#include <iterator>

namespace resources {
namespace {

// One row of the table: the id that the search compares and the text that is returned.
struct Entry {
    // The key; each id may appear once, and rows must ascend by it.
    int id;
    // Points at a string literal, so it is valid for the whole program and is never freed.
    const char* text;
};

// Sorted by id.
constexpr Entry kStrings[] = {
    {4, "Failure"},
    {15, "Zelmor Configuration"},
    {19, "ZelmorSrv service started"},
    {21, "Starting Zelmor"},
    {29, "ZelmorSrv service terminated"},
    {30, "Mail Retrieval triggered"},
    {31, "Could not load dial-up library RASAPI32.DLL"},
    {32, "Internet dial-up failed"},
    {34, "No POP3 or IMAP Hosts defined - please configure Zelmor first!"},
    {36, "Could not reach pop3 host %s - connection error message: %s"},
    {37, "POP3 Host did not acknowlege username and returned following error: %s"},
    {38, "POP3 Host did not acknowlege password and returned following error: %s"},
    {40, "No Messages on Host."},
    {42, "POP3 Host did not accept RETRieve command and returned following error: %s"},
    {43, "Deleting mail on host"},
    {44, "POP3 Host did not accept DELEte command  and returned following error: %s"},
    {46, "Mail retrieval failed, reason: "},
    {47, "Internet connection hang-up failed!"},
    {49, "No $EX/SMTP-Server defined - please configure Zelmor first!"},
    {50, "$EX did not answer. [%s]"},
    {51, "$EX returned the following error message after the HELO command: %s"},
    {52, "Mail from %s...\n"},
    {53, "Sender was denied by $EX filtering"},
    {54, "... has no local recipients. Forwarding to postmaster."},
    {55, "$EX did not accept the sender and returned the following error message: %s"},
    {56, "... is forwarded to %s\n"},
    {57, "$EX did not accept the recipient and returned the following error message: %s"},
    {58, "$EX did not accept the email text and returned the following error message after the DATA command: %s"},
    {59, "$EX returned the following error message after the data / end-of-mail marker: %s"},
    {60, "Mail transfer to $EX finished."},
    {61, "Mail transfer to $EX failed, reason: "},
    {62, "Loading %d untransfered Messages from temporary storage"},
    {63, "Error while loading temp messages"},
    {68, "Timeout while waiting for message from host."},
    {69, "Connection to host denied."},
    {70, "Timeout while waiting to connect to host."},
    {71, "Connected to Zelmor service on %s, port %d."},
    {72, "... same Message ID [%s] already sent to %s - dropping this copy."},
    {74, "The POSTMASTER setting on the GENERAL tab seems to be incomplete.\n"
         "Since this setting is very important for the correct functioning of this software\n"
         "it is recommended to enter a valid email address there now."},
    {75, "Configuration incomplete"},
    {78, "WARNING: Error reading or writing file %s!"},
    {85, "Reading msg %d (%d bytes)\n"},
    {86, "'%s' found in recipient names"},
    {87, "'%s' in sender name"},
    {88, "Subject contains '%s'"},
    {89, "An attachment name contains '%s'"},
    {90, "The name of the rule is too short!"},
    {91, "Please define at least one condition!"},
    {92, "NOT"},
    {93, "Rule '%s' caused the email to be routed to %s."},
    {94, "Rule '%s' caused a copy of the email to be sent to %s."},
    {95, "Rule '%s' caused the email to be deleted."},
    {98, "Connection was unexpectedly closed!"},
    {100, "Text of mail contains '%s'"},
    {102, "Tag email always as spam, if:"},
    {103, "Tag email always as NOT spam, if:"},
    {106, "ERROR: $EX refused to accept this email because it was too large. Message was stored under %s."},
    {200, "Logon failed"},
    {201, "Unable to create socket"},
    {202, "Unable to connect to server"},
    {203, "Unable to open file on local machine"},
    {204, "File error"},
    {205, "Network error"},
    {206, "OS did not return enough RAM for storage of the current email. (%d bytes were requested)"},
    {207, "Messagefile %s could not be opened"},
    {208, "Message was removed from the queue!"},
    {209, "Mail cycle ended ----------------------------------------------------------------------"},
    {210, "Mail cycle started ----------------------------------------------------------------------"},
    {214, "$EX aborted receiving the message after %d bytes. This is probably due to a message size limit in the "
          "virtual SMTP server."},
    {219, "Converting old messages.tmp file..."},
    {223, "%d emails found on the server, %d already downloaded."},
    {230, "... to unknown %s is rerouted to %s\n"},
    {233, "Warning: Usage of local IP %s not possible. Using %s instead."},
    {234, "Mail Transfer to $EX Server %s [%s] triggered"},
    {235, "Error during imap communication at the %s command. Error message from imap host: %s"},
    {237, "Could not reach $EX SMTP server - check IP port 25 is not blocked by a firewall or antivirus product!"},
    {238, "Connection to POP3/IMAP host %s on port %d was denied!"},
    {240, "Updated configuration loaded."},
    {241, "Mail header contains '%s'"},
    {242, "No recipient of this mail was accepted by $EX."},
    {244, "Retry delivery"},
    {245, "Delete Email"},
    {246, "Move to BADMAIL"},
    {247, "Reroute"},
    {248, "-> will retry delivery in next mail cycle."},
    {249, "-> is deleted."},
    {250, "-> is moved to BADMAIL folder."},
    {251, "-> is rerouted to %s."},
    {252, "Recipient \"%s\" was blocked by $EX as unknown user. Error: %s "},
    {253, "Use \"unknown-sender@zelmor.example\" instead"},
    {254, "-> replaced sender with \"unknown-sender@zelmor.example\"."},
    {255, "Mail without specified sender..."},
    {256, "Retrieving mail from %s [%s]..."},
    {261, "Reading %d new messages from PICKUP folder"},
    {263, "Mail from <%s> to <%s> subject: %s..."},
    {900, "failed to convert %s to an integer"},
    {901, "failed to convert %s to a boolean"},
    {5000, "Line from host too long, connection closed."},
    {5001, "Timeout while sending data to host."},
    {5002, "Data connection from %s refused: it does not come from the server."},
    {5003, "Transfer incomplete: %llu of %llu bytes received."},
    {5004, "The data connection broke off before the transfer was complete."},
    {5005, "Timeout while waiting on the data connection."},
    {5006, "Command not sent: a name or password holds a line break."},
    {5007, "Directory listing too long."},
    {5008, "Reply from host not understood."},
    {5009, "Reply from host too long."},
    {5100, "Secure connection to host failed: %s"},
    {5101, "Certificate of host not accepted: %s"},
    {5102, "Secure connection could not be prepared: %s"},
    {5200, "Live log socket %s could not be opened: %s"},
    {5201, "WARNING: the settings could not be loaded or stored: %s"},
    {5300, "Administration login from %s refused: wrong password (%d failed logins in a row)."},
    {5301, "Administrator logged in from %s."},
    {5302, "Administration port %d not opened: no administration password is set. Set one with \"ZelmorSrv "
           "-password\", then restart the service."},
    {5303, "Administration port %d could not be opened: %s"},
    {5304, "Administration certificate could not be used: %s"},
    {5305, "Administration certificate fingerprint (SHA-256): %s"},
    {5306, "Discovery port %d could not be opened: %s"},
    {5307, "Configuration from the administration connection of %s refused: the text could not be read."},
    {5600, "The reply of $EX has more than %d lines."},
    {5601, "Command not sent: the %s command holds a line break."},
    {5602, "ERROR: %s has no local recipients and no postmaster address is set - the mail stays queued."},
    {5603, "ERROR: %s could not be copied into the folder %s - the mail stays queued."},
    {5604, "WARNING: %s could not be copied into the export folder: %s"},
    {5920, "The name of the rule is too long: at most %d characters are allowed!"},
    {5921, "Please enter the address to which the email is routed or copied!"},
    {5922, "The file %s could not be read: %s"},
    {5923, "The file %s is larger than %d MB and was not imported."},
    {5924, "The file %s could not be written: %s"},
};

// Runs at compile time over the whole table and is false as soon as any neighbouring pair does not
// strictly ascend.
constexpr bool IsSorted()
{
    // Starts at 1 to compare each row with the one before; a one-row table has no pair and passes.
    for (std::size_t i = 1; i < std::size(kStrings); ++i)
        if (kStrings[i - 1].id >= kStrings[i].id)
            return false;
    // For example, rows 38 then 40 pass; 40 listed twice gives 40 >= 40, and the check fails.
    return true;
}
// std::lower_bound needs the rows ordered by id. An unordered or repeated id would let
// LookupString miss or pick a text, so the build fails instead.
static_assert(IsSorted(), "string table ids must be unique and ascending");

} // namespace

// Returns the text numbered `id`, or nullptr when the table has none.
const char* LookupString(int id)
{
    // The comparator takes (row, key), as lower_bound passes them, and finds the first row whose
    // id is not below `id`.
    auto it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                               [](const Entry& e, int key) { return e.id < key; });
    // The id must match exactly. For example, 41 lands on row 42 and gives nullptr, 6000 runs past
    // the last row (5924) and gives nullptr, and -1 lands on row 4 and gives nullptr.
    return it != std::end(kStrings) && it->id == id ? it->text : nullptr;
}

} // namespace resources
