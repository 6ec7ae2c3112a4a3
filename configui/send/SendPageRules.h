#pragma once
// The enable rule of the outgoing relay page ("Ausgehend"): with the relay
// switched on, the provider's server, its port, the TLS-from-the-start box,
// the relay's own port, the authentication box, the POP-before-SMTP box and
// the two sending choices are enabled, and the user name and password only while authentication is
// checked; with the relay off all of them are disabled.

struct SendEnables {
    bool relay = false;       // server, port, TLS box, own port, authentication box, POP box, sending choices
    bool credentials = false; // user name and password
};

inline SendEnables SendPageEnables(bool relayOn, bool needsAuth)
{
    return {relayOn, relayOn && needsAuth};
}
