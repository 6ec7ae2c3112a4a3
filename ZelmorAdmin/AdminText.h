#pragma once
// The administration program's texts: its own string table
// (resources/AdminStringTable.cpp), formatted printf-style like every other
// text of the system (at most kMaxFormattedLength bytes).

#include <string>

// Formats the administration program's text `id` with the values; "" when
// the table lacks the id.
std::string AdminText(int id, ...);

// The numbers of the texts.
namespace admintext {
inline constexpr int kFailure = 4;
inline constexpr int kWarning = 9;
inline constexpr int kInfoMenu = 101;
inline constexpr int kAlreadyRunning = 129;
inline constexpr int kReceiveFailed = 223;
inline constexpr int kSendFailed = 224;
inline constexpr int kPasswordPrompt = 6000;
inline constexpr int kNewCertificate = 6001;
inline constexpr int kChangedCertificate = 6002;
inline constexpr int kWrongPassword = 6003;
inline constexpr int kConnectFailed = 6004;
inline constexpr int kImportRefused = 6005;
inline constexpr int kTooLong = 6006;
inline constexpr int kUnreadable = 6007;
inline constexpr int kTrustNotSaved = 6008;
inline constexpr int kNewCertificateCaption = 6009;
inline constexpr int kChangedCertificateCaption = 6010;
inline constexpr int kServiceCaption = 6013;
inline constexpr int kStoreSaid = 6014;
inline constexpr int kLocalLogFailed = 6015;
inline constexpr int kTooLongToFetch = 6016;
inline constexpr int kStateNone = 6017;
inline constexpr int kStateChecking = 6018;
inline constexpr int kStateConnected = 6019;
inline constexpr int kStateLost = 6020;
inline constexpr int kStateNotTrusted = 6021;
inline constexpr int kStateRefused = 6022;
inline constexpr int kStateFailed = 6023;
inline constexpr int kReconnect = 6024;
inline constexpr int kStateLoggingIn = 6025;
inline constexpr int kImportOutOfBounds = 6026;
} // namespace admintext
