#pragma once
// The numbers of the administration program's string-table texts
// (resources/AdminStringTable.cpp), named once for every caller. The numbers
// overlap the service's table (TextId), so the two enumerations are kept apart.

namespace resources {

enum class AdminTextId : int {
    Failure = 4,
    Warning = 9,
    InfoMenu = 101,
    AlreadyRunning = 129,
    ReceiveFailed = 223,
    SendFailed = 224,
    PasswordPrompt = 6000,
    NewCertificate = 6001,
    ChangedCertificate = 6002,
    WrongPassword = 6003,
    ConnectFailed = 6004,
    ImportRefused = 6005,
    TooLong = 6006,
    Unreadable = 6007,
    TrustNotSaved = 6008,
    NewCertificateCaption = 6009,
    ChangedCertificateCaption = 6010,
    ServiceCaption = 6013,
    StoreSaid = 6014,
    LocalLogFailed = 6015,
    TooLongToFetch = 6016,
    StateNone = 6017,
    StateChecking = 6018,
    StateConnected = 6019,
    StateLost = 6020,
    StateNotTrusted = 6021,
    StateRefused = 6022,
    StateFailed = 6023,
    Reconnect = 6024,
    StateLoggingIn = 6025,
    ImportOutOfBounds = 6026,
    CannotStart = 6027,
    EditsKept = 6100,
    LocalOverwritten = 6101,
    StateLocalLost = 6170,
};

} // namespace resources
