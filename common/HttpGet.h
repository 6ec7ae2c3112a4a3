#pragma once
// The HTTP client: fetches one document with HTTP/1.0 GET, directly or through
// an HTTP proxy that may ask for Basic credentials. The antivirus signature
// updater fetches its file lists and update files with it.
//
// Hostile input: the reply of the server or proxy (status line, header, body).
// ktHttpReply reads it with limits: kMaxHttpHeaderBytes for the header and
// kMaxHttpBodyBytes (or the caller's smaller limit) for the body, so a reply
// cannot allocate more than these.
//
// Only a complete reply with a success status (2xx) gives a body. Anything
// else fails: a status that is not a success (error pages and redirects are
// never taken for the document), a body cut short of its Content-Length or
// ended by a reset, nothing within the time-out, an unusable reply.
//
// Proxy authentication: when the proxy answers 407 and a proxy user is set,
// the request is sent once more on a new connection with the header
// "Proxy-Authorization: Basic" and the Base64 form of user ":" password. The
// credentials go only to the proxy, never to a server reached directly.
// Nothing is logged; the password never leaves the request to the proxy.
//
// Waiting: runs on the caller's thread and pumps its EventLoop while it waits,
// on the loop's clock. kHttpTimeoutSeconds without data ends a wait, and a
// reply still unfinished kHttpOverallSeconds after its request was sent fails
// as timed out however steadily its bytes keep dripping in.

#include "common/ktHttpReply.h"
#include "platform/Status.h"

#include <cstddef>
#include <string>

// The result text of a failed HttpGet.
inline constexpr const char* kHttpFailed = "<HTTPFAILED>";
// Connect and inactivity time-out of each wait, in seconds.
inline constexpr int kHttpTimeoutSeconds = 60;
// The most time one reply may take in all, in seconds.
inline constexpr int kHttpOverallSeconds = 600;
// The server's port when the host names none.
inline constexpr unsigned kHttpDefaultPort = 80;

// Why a fetch failed: the code, the text, and the errno of a failed connection.
using HttpStatus = platform::Status<HttpFailure>;

struct HttpGetResult {
    HttpStatus failure;
    // The status of the last reply read; 0 when none was.
    int status = 0;
    // The document; empty unless failure is None.
    std::string body;
};

// Fetches a document.
//  host:          the server, "name" or "name:port" (port 80 when none is
//                 named); connected to directly and sent as the Host header.
//  request:       the request line up to the version, e.g. "GET http://host/path"
//                 (the absolute form that proxies need works directly too).
//  bindAddress:   a source-address setting (SourceAddress.h): "Default",
//                 "Automatic" (any case) or "" for any local address, else the
//                 local address to connect from.
//  useProxy:      connect to proxyHost:proxyPort instead of the server.
//  proxyUser:     empty for no proxy authentication.
//  maxBodyBytes:  the largest body taken (at most kMaxHttpBodyBytes); the
//                 download stops at a larger one and fails as TooLarge.
// Never throws for network trouble; the result says what failed.
HttpGetResult HttpFetch(const std::string& host, const std::string& request, const std::string& bindAddress,
                        bool useProxy, const std::string& proxyHost, int proxyPort, const std::string& proxyUser,
                        const std::string& proxyPassword, std::size_t maxBodyBytes = kMaxHttpBodyBytes);

// HttpFetch's body, or kHttpFailed when it failed.
std::string HttpGet(const std::string& host, const std::string& request, const std::string& bindAddress, bool useProxy,
                    const std::string& proxyHost, int proxyPort, const std::string& proxyUser,
                    const std::string& proxyPassword);
