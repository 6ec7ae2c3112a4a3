#include "resources/AdminStringTable.h"

#include "resources/NumberedTexts.h"

namespace resources {
namespace {

// Sorted by id.
constexpr NumberedText kStrings[] = {
    {4, "Failure"},
    {9, "Warning"},
    {101, "&ZelmorAdmin Info..."},
    {129, "ZelmorAdmin already running. Please use other instance of this program."},
    {223, "Problems occured while receiving the configuration from the Zelmor service. Communication failure."},
    {224, "Problems occured while sending  the configuration back to the Zelmor service. Communication failure."},
    {6000, "Password of the Zelmor service on %s:"},
    {6001, "The Zelmor service on %s shows a certificate that this program has not seen before.\n\n"
           "Fingerprint (SHA-256):\n%s\n\n"
           "Compare it with the fingerprint in the service's log (\"Administration certificate fingerprint\"). "
           "Trust this certificate for %s?"},
    {6002, "The certificate of the Zelmor service on %s has CHANGED. No password has been sent.\n\n"
           "Trusted fingerprint:\n%s\n\nFingerprint shown now:\n%s\n\n"
           "Someone may be posing as the service. Accept the new certificate only when you know that it was "
           "replaced on purpose and its fingerprint matches the one in the service's log. Accept the new certificate?"},
    {6003, "The Zelmor service on %s refused the password."},
    {6004, "Connection to the Zelmor service on %s failed: %s"},
    {6005, "The Zelmor service did not take the configuration: it could not be read or saved there. Its log "
           "says why; its settings are unchanged."},
    {6006, "The configuration is too long to be exchanged: %d characters, at most %d fit into chunks with "
           "three-digit numbers. Nothing was sent."},
    {6007, "The configuration received from the Zelmor service could not be read."},
    {6008, "The trusted certificate could not be remembered: %s"},
    {6009, "New certificate"},
    {6010, "Certificate changed"},
    {6013, "Zelmor service"},
    {6014, "The settings store said: %s"},
    {6015, "Warning: the live log of the local service could not be opened: %s"},
    {6016, "The configuration of the Zelmor service is too long to be fetched: it needs %s chunks, more than "
           "chunk numbers of three digits allow."},
    {6017, "Not connected."},
    {6018, "Checking the certificate of %s..."},
    {6019, "Connected to %s."},
    {6020, "Connection to %s lost."},
    {6021, "Not connected: the certificate of %s is not trusted."},
    {6022, "Not connected: %s refused the password."},
    {6023, "Not connected: %s"},
    {6024, "&Reconnect"},
    {6025, "Logging in to %s..."},
    {6026, "The Zelmor service did not take the configuration: %s Its settings are unchanged."},
};
static_assert(AscendingIds(kStrings), "string table ids must be unique and ascending");

} // namespace

const char* LookupAdminString(int id)
{
    return FindText(kStrings, id);
}

} // namespace resources
