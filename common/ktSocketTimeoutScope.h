#pragma once
// Sets a socket's time-out for one wait and restores the one before when the
// scope ends (for example the longer wait for the reply to a whole mail's
// text).

#include "common/ktSocket.h"

class ktSocketTimeoutScope {
public:
    ktSocketTimeoutScope(ktSocket& socket, int seconds) : m_Socket(socket), m_nSaved(socket.m_nTimeout)
    {
        m_Socket.m_nTimeout = seconds;
    }
    ~ktSocketTimeoutScope() { m_Socket.m_nTimeout = m_nSaved; }
    ktSocketTimeoutScope(const ktSocketTimeoutScope&) = delete;
    ktSocketTimeoutScope& operator=(const ktSocketTimeoutScope&) = delete;

private:
    ktSocket& m_Socket;
    int m_nSaved;
};
