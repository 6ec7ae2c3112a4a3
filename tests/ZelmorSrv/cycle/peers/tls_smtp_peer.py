#!/usr/bin/env python3
"""A scripted SMTP server with TLS for the relay sender's tests. Serves one
session after another on a free loopback port, writes the port to PORT_FILE
and every line it receives to LOG_FILE as "clear LINE" or "tls LINE" (an
AUTH PLAIN line decoded as "AUTH PLAIN user password"; mail text is not
logged, only "DATA n bytes").

Usage: tls_smtp_peer.py PORT_FILE LOG_FILE CERT KEY MODE [AUTH_REPLY]
Modes:
  starttls        offers STARTTLS in clear
  no-starttls     offers no STARTTLS
  refuse-tls      offers STARTTLS and refuses it (454)
  inject          agrees to STARTTLS and sends a line in clear right after
  implicit        TLS from the first byte
AUTH_REPLY: the answer to AUTH (default "235 2.7.0 Authentication successful").
"""

import base64
import os
import socket
import ssl
import sys


def log(path, secure, line):
    with open(path, "ab") as out:
        out.write((b"tls " if secure else b"clear ") + line + b"\n")


class Lines:
    def __init__(self, conn):
        self.conn = conn
        self.buffer = b""

    def next(self):
        while b"\r\n" not in self.buffer:
            data = self.conn.recv(65536)
            if not data:
                return None
            self.buffer += data
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line


def session(conn, context, log_file, mode, auth_reply):
    secure = mode == "implicit"
    if secure:
        conn = context.wrap_socket(conn, server_side=True)
    lines = Lines(conn)
    conn.sendall(b"220 peer ESMTP\r\n")
    while True:
        line = lines.next()
        if line is None:
            return
        verb = line[:4].upper()
        if verb == b"AUTH":
            words = line.split(b" ")
            user, password = base64.b64decode(words[2]).split(b"\0")[1:3]
            log(log_file, secure, b"AUTH PLAIN " + user + b" " + password)
        else:
            log(log_file, secure, line)
        if verb == b"EHLO":
            offer = not secure and mode != "no-starttls"
            conn.sendall(b"250-peer\r\n" + (b"250-STARTTLS\r\n" if offer else b"") + b"250 AUTH PLAIN\r\n")
        elif verb == b"STAR":
            if mode == "refuse-tls":
                conn.sendall(b"454 4.7.0 TLS not available\r\n")
                continue
            conn.sendall(b"220 2.0.0 Ready to start TLS\r\n" + (b"250 injected\r\n" if mode == "inject" else b""))
            try:
                conn = context.wrap_socket(conn, server_side=True)
            except (ssl.SSLError, OSError):
                return
            secure = True
            lines = Lines(conn)
        elif verb == b"AUTH":
            conn.sendall(auth_reply.encode() + b"\r\n")
        elif verb == b"DATA":
            conn.sendall(b"354 go ahead\r\n")
            size = 0
            while True:
                text = lines.next()
                if text is None:
                    return
                if text == b".":
                    break
                size += len(text) + 2
            log(log_file, secure, b"DATA %d bytes" % size)
            conn.sendall(b"250 2.0.0 queued\r\n")
        elif verb == b"QUIT":
            conn.sendall(b"221 bye\r\n")
            return
        else:
            conn.sendall(b"250 ok\r\n")


def main():
    port_file, log_file, cert, key, mode = sys.argv[1:6]
    auth_reply = sys.argv[6] if len(sys.argv) > 6 else "235 2.7.0 Authentication successful"
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    with open(port_file + ".tmp", "w") as out:
        out.write(str(listener.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    while True:
        conn, _ = listener.accept()
        try:
            session(conn, context, log_file, mode, auth_reply)
        except (ssl.SSLError, OSError):
            pass
        finally:
            conn.close()


if __name__ == "__main__":
    main()
