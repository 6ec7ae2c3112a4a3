#pragma once
// The data connection of one FTP transfer or listing, on the thread's
// EventLoop: either a listener that the server connects to (active mode) or a
// connection to the server's data port (passive mode).
//
// Hostile input: anyone may connect to the listener and the received bytes
// come from the server. Only a connection from the control connection's peer
// address is accepted (others are closed and the wait goes on), a passive
// connection goes only to that address, every wait ends after `timeout` ms
// without progress, and the channel's whole life (connection and transfer)
// ends `deadline` ms after it was made, however steadily bytes keep dripping in.
//
// Waiting pumps the thread's EventLoop, so the notifications of its other
// sockets (the control connection among them) are served meanwhile; the
// timeout runs on the loop's clock. On failure, FailureText() says why.

#include "common/ktFormat.h"
#include "common/ktTimeout.h"
#include "platform/eventloop/Clock.h"
#include "platform/net/AsyncSocket.h"

#include <cstddef>
#include <string>

class Dialog_with_Logfile_and_Trigger;

class ktFTPDataChannel {
public:
    // `serverAddress` is the dotted address of the control connection's peer;
    // refused connections are noted to `sink` when one is given.
    ktFTPDataChannel(std::string serverAddress, platform::Millis timeout, platform::Millis deadline,
                     Dialog_with_Logfile_and_Trigger* sink);

    // Active mode: listens on every local address and a free port, given in `port`.
    bool Listen(unsigned& port);
    // Active mode: waits for the server's connection.
    bool Accept();
    // Passive mode: starts connecting to the server's address and `port`.
    bool StartConnect(unsigned port);
    // Passive mode: waits until the connection started by StartConnect is made.
    bool WaitConnected();

    // Up to `size` bytes as they arrive: the count, 0 once the server has
    // closed the connection, -1 on a failure or time-out.
    long Receive(char* buffer, std::size_t size);
    // Sends every byte; false on a failure or time-out.
    bool SendAll(const char* data, std::size_t size);
    // Closes the connection and the listener (an orderly close: data that was
    // sent is still delivered).
    void Close();

    const std::string& FailureText() const { return failureText_; }

private:
    // Notes the outcome of a connect, and how the server closed: a reset
    // is told only here, the reads after it see a plain end of data.
    class DataSocket : public platform::AsyncSocket {
    public:
        bool connectDone = false;
        int connectError = 0;
        int closeError = 0;

    protected:
        void OnConnect(int error) override;
        void OnClose(int error) override;
    };

    // Waits for something to happen on the loop; false (with the failure
    // text set) once `timer` or the channel's deadline has run out.
    bool WaitFor(const ktTimeout& timer);
    // False (with the failure text set) once the channel's deadline has run out.
    bool WithinDeadline();
    bool Fail(TextId textId);

    std::string serverAddress_;
    platform::Millis timeout_;
    ktTimeout deadline_;
    Dialog_with_Logfile_and_Trigger* sink_;
    platform::AsyncSocket listener_;
    DataSocket data_;
    std::string failureText_;
};
