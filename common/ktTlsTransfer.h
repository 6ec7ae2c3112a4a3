#pragma once
// Moving bytes through a TLS session for the byte hooks of a ktSocket
// (ReceiveBytes, SendBytes), with the results the plain socket gives.

#include "platform/net/TlsClient.h"

#include <cstddef>

// Reads up to `length` bytes into `buffer`: the number read, 0 when the
// server ended the session, else -1: with `wouldBlock` set when the socket
// must become readable first, without it when the session failed.
int ReceiveOverTls(platform::TlsClient& tls, char* buffer, std::size_t length, bool& wouldBlock);

// Writes up to `length` bytes of `data`: the number written, else -1, with
// `wouldBlock` set when the socket must become writable first.
int SendOverTls(platform::TlsClient& tls, const char* data, std::size_t length, bool& wouldBlock);
