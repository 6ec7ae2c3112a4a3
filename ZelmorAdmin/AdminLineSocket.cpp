/*
 * Sets the TLS line socket's close text and prepares a pinned session that ignores the host name.
 */
#include "ZelmorAdmin/AdminLineSocket.h"

AdminLineSocket::AdminLineSocket() : ktTlsLineSocket("the service closed the connection") {}

bool AdminLineSocket::PrepareTls(const std::string&)
{
    return m_Tls.PreparePinned(*this);
}
