/*
 * Maps each AdminTextId to its text through a table kept in ascending id order, checked at compile
 * time. Look-ups are a binary search by FindText. The texts are string literals, so the returned
 * pointers stay valid for the whole program and must not be freed. Texts with %s or %d
 * placeholders are returned unformatted, for the caller to fill. The table holds a text for each
 * of the 35 enumerators of AdminTextId, in enumerator order.
 */
#include "resources/AdminStringTable.h"

#include "resources/NumberedTexts.h"

namespace resources {
namespace {

// Sorted by id.
constexpr NumberedText<AdminTextId> kStrings[] = {
    {AdminTextId::Failure, "Failure"},
    {AdminTextId::Warning, "Warning"},
    {AdminTextId::InfoMenu, "&ZelmorAdmin Info..."},
    {AdminTextId::AlreadyRunning, "ZelmorAdmin already running. Please use other instance of this program."},
    {AdminTextId::ReceiveFailed,
     "Problems occurred while receiving the configuration from the Zelmor service. Communication failure."},
    {AdminTextId::SendFailed,
     "Problems occurred while sending the configuration back to the Zelmor service. Communication failure."},
    {AdminTextId::PasswordPrompt, "Password of the Zelmor service on %s:"},
    {AdminTextId::NewCertificate,
     "The Zelmor service on %s shows a certificate that this program has not seen before.\n\n"
     "Fingerprint (SHA-256):\n%s\n\n"
     "Compare it with the fingerprint in the service's log (\"Administration certificate fingerprint\"). "
     "Trust this certificate for %s?"},
    {AdminTextId::ChangedCertificate,
     "The certificate of the Zelmor service on %s has CHANGED. No password has been sent.\n\n"
     "Trusted fingerprint:\n%s\n\nFingerprint shown now:\n%s\n\n"
     "Someone may be posing as the service. Accept the new certificate only when you know that it was "
     "replaced on purpose and its fingerprint matches the one in the service's log. Accept the new certificate?"},
    {AdminTextId::WrongPassword, "The Zelmor service on %s refused the password."},
    {AdminTextId::ConnectFailed, "Connection to the Zelmor service on %s failed: %s"},
    {AdminTextId::ImportRefused,
     "The Zelmor service did not take the configuration: it could not be read or saved there. Its log "
     "says why; its settings are unchanged."},
    {AdminTextId::TooLong,
     "The configuration is too long to be exchanged: %d characters, at most %d fit. Nothing was sent."},
    {AdminTextId::Unreadable, "The configuration received from the Zelmor service could not be read."},
    {AdminTextId::TrustNotSaved, "The trusted certificate could not be remembered: %s"},
    {AdminTextId::NewCertificateCaption, "New certificate"},
    {AdminTextId::ChangedCertificateCaption, "Certificate changed"},
    {AdminTextId::ServiceCaption, "Zelmor service"},
    {AdminTextId::StoreSaid, "The settings store said: %s"},
    {AdminTextId::LocalLogFailed, "Warning: the live log of the local service could not be opened: %s"},
    {AdminTextId::TooLongToFetch,
     "The configuration of the Zelmor service is too long to be fetched: it needs %s chunks, more than "
     "chunk numbers of three digits allow."},
    {AdminTextId::StateNone, "Not connected."},
    {AdminTextId::StateChecking, "Checking the certificate of %s..."},
    {AdminTextId::StateConnected, "Connected to %s."},
    {AdminTextId::StateLost, "Connection to %s lost."},
    {AdminTextId::StateNotTrusted, "Not connected: the certificate of %s is not trusted."},
    {AdminTextId::StateRefused, "Not connected: %s refused the password."},
    {AdminTextId::StateFailed, "Not connected: %s"},
    {AdminTextId::Reconnect, "&Reconnect"},
    {AdminTextId::StateLoggingIn, "Logging in to %s..."},
    {AdminTextId::ImportOutOfBounds,
     "The Zelmor service did not take the configuration: %s Its settings are unchanged."},
    {AdminTextId::CannotStart, "ZelmorAdmin cannot start: %s"},
    {AdminTextId::EditsKept, "Your changes are kept: the configuration sheet opens again with them."},
    {AdminTextId::LocalOverwritten,
     "Changed by another program while the configuration sheet was open, now set to your values: %s"},
    {AdminTextId::StateLocalLost,
     "The service on %s went away (stopped or restarting). The live log goes on by itself once it is back."},
};
// AscendingIds compares each neighbouring pair by the enumerators' numbers. An entry out of order,
// or one listed twice, fails the build instead of making FindText's binary search miss texts. For
// example, EditsKept (6100) must follow CannotStart (6027) even though it is a different kind of
// text.
static_assert(AscendingIds(kStrings), "string table ids must be unique and ascending");

} // namespace

// Returns nullptr only for a number that no enumerator names, cast into AdminTextId. For example,
// static_cast<AdminTextId>(6011): the search lands on ServiceCaption (6013), whose id differs.
const char* LookupAdminString(AdminTextId id)
{
    // FindText takes the table's length from the array type, so new entries need no count kept by
    // hand.
    return FindText(kStrings, id);
}

} // namespace resources
