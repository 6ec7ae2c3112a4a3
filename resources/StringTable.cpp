#include "resources/StringTable.h"

#include <algorithm>
#include <iterator>

namespace resources {
namespace {

struct Entry {
    int id;
    const char* text;
};

// Sorted by id.
constexpr Entry kStrings[] = {
    {19, "ZelmorSrv service started"},
    {21, "Starting Zelmor"},
    {29, "ZelmorSrv service terminated"},
    {31, "Could not load dial-up library RASAPI32.DLL"},
    {50, "$EX did not answer. [%s]"},
    {68, "Timeout while waiting for message from host."},
    {69, "Connection to host denied."},
    {70, "Timeout while waiting to connect to host."},
    {78, "WARNING: Error reading or writing file %s!"},
    {86, "'%s' found in recipient names"},
    {87, "'%s' in sender name"},
    {88, "Subject contains '%s'"},
    {89, "An attachment name contains '%s'"},
    {93, "Rule '%s' caused the email to be routed to %s."},
    {94, "Rule '%s' caused a copy of the email to be sent to %s."},
    {95, "Rule '%s' caused the email to be deleted."},
    {98, "Connection was unexpectedly closed!"},
    {100, "Text of mail contains '%s'"},
    {200, "Logon failed"},
    {201, "Unable to create socket"},
    {202, "Unable to connect to server"},
    {203, "Unable to open file on local machine"},
    {204, "File error"},
    {205, "Network error"},
    {207, "Messagefile %s could not be opened"},
    {209, "Mail cycle ended ----------------------------------------------------------------------"},
    {210, "Mail cycle started ----------------------------------------------------------------------"},
    {214, "$EX aborted receiving the message after %d bytes. This is probably due to a message size limit in the "
          "virtual SMTP server."},
    {240, "Updated configuration loaded."},
    {241, "Mail header contains '%s'"},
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
};

constexpr bool IsSorted()
{
    for (std::size_t i = 1; i < std::size(kStrings); ++i)
        if (kStrings[i - 1].id >= kStrings[i].id)
            return false;
    return true;
}
static_assert(IsSorted(), "string table ids must be unique and ascending");

} // namespace

const char* LookupString(int id)
{
    auto it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                               [](const Entry& e, int key) { return e.id < key; });
    return it != std::end(kStrings) && it->id == id ? it->text : nullptr;
}

} // namespace resources
