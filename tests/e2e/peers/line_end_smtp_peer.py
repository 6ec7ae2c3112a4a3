#!/usr/bin/env python3
"""An accepting SMTP server that ends its lines as some real servers do: at a
lone CR as well as at CR LF (mode "cr"), or at a lone LF as well as at CR LF
(mode "lf"). A line "." alone ends the data, so the end of data is also
CR "." CR LF, or LF "." LF. Listens on a free loopback port, writes the port
to PORT_FILE, every command line it receives to FOLDER/commands (one a line)
and each mail it takes to FOLDER/mail.N: the MAIL FROM and RCPT TO arguments
on the first line (separated by blanks), then the data as it arrived, line
ends as they came, the first dot of a line that starts with one removed.

Usage: line_end_smtp_peer.py MODE PORT_FILE FOLDER
"""

import os
import re
import socket
import sys
import threading

LINE_ENDS = {"cr": re.compile(rb"\r\n|\r(?=[^\n])"), "lf": re.compile(rb"\r?\n")}
lock = threading.Lock()


class Lines:
    def __init__(self, conn, mode):
        self.conn = conn
        self.end = LINE_ENDS[mode]
        self.buffer = b""

    def next(self):
        """The next line and its line end; None once the client has gone."""
        while True:
            found = self.end.search(self.buffer)
            if found:
                line = self.buffer[: found.start()]
                self.buffer = self.buffer[found.end() :]
                return line, found.group()
            data = self.conn.recv(65536)
            if not data:
                return None
            self.buffer += data


def record(folder, line):
    with lock, open(os.path.join(folder, "commands"), "ab") as out:
        out.write(line + b"\n")


def save_mail(folder, envelope, data):
    with lock:
        number = sum(1 for name in os.listdir(folder) if name.startswith("mail."))
        path = os.path.join(folder, "mail.%d" % number)
        with open(path + ".tmp", "wb") as out:
            out.write(b" ".join(envelope) + b"\n" + data)
        os.rename(path + ".tmp", path)


def session(conn, mode, folder):
    lines = Lines(conn, mode)
    conn.sendall(b"220 peer ESMTP\r\n")
    envelope = []
    while True:
        got = lines.next()
        if got is None:
            return
        line = got[0]
        record(folder, line)
        verb = line[:4].upper()
        if verb in (b"EHLO", b"HELO", b"RSET", b"NOOP"):
            envelope = [] if verb == b"RSET" else envelope
            conn.sendall(b"250 peer\r\n")
        elif verb == b"MAIL":
            envelope = [line.split(b":", 1)[1].strip()]
            conn.sendall(b"250 2.1.0 Ok\r\n")
        elif verb == b"RCPT":
            envelope.append(line.split(b":", 1)[1].strip())
            conn.sendall(b"250 2.1.5 Ok\r\n")
        elif verb == b"DATA":
            conn.sendall(b"354 End data with <CR><LF>.<CR><LF>\r\n")
            data = b""
            while True:
                got = lines.next()
                if got is None:
                    return
                text, end = got
                if text == b".":
                    break
                data += (text[1:] if text.startswith(b".") else text) + end
            save_mail(folder, envelope, data)
            envelope = []
            conn.sendall(b"250 2.0.0 Ok: queued\r\n")
        elif verb == b"QUIT":
            conn.sendall(b"221 2.0.0 Bye\r\n")
            return
        else:
            conn.sendall(b"502 5.5.2 Error: command not recognized\r\n")


def serve(conn, mode, folder):
    try:
        session(conn, mode, folder)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    mode, port_file, folder = sys.argv[1], sys.argv[2], sys.argv[3]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    with open(port_file + ".tmp", "w") as out:
        out.write(str(listener.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, mode, folder), daemon=True).start()


if __name__ == "__main__":
    main()
