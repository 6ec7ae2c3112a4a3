#!/usr/bin/env python3
"""A company mail server on a slow link, for the delivery tests: an accepting
SMTP server with a small receive buffer that reads the text of each DATA at
most BYTES_PER_SECOND, so that the client's socket holds most of a large mail
long after it has written it. Serves one session after another on a free
loopback port and writes the port to PORT_FILE.

With STALL_AT > 0, the first session stops reading for STALL_SECONDS once it
has read STALL_AT bytes of the text, then reads on; later sessions do not
stall. Each mail taken whole (up to its final ".") is written to
FOLDER/mail.N before the 250 goes out, as a real server queues it, whether or
not the client is still there to hear the reply; the end of session N is
marked by the file FOLDER/ended.N.

Usage: slow_smtp_peer.py PORT_FILE FOLDER BYTES_PER_SECOND [STALL_AT STALL_SECONDS]
"""

import itertools
import os
import socket
import sys
import time

READ_SIZE = 4096
# Set before listen, so the accepted connection starts with a small window.
RECEIVE_BUFFER = 4096
BODY_END = b"\r\n.\r\n"


def write_whole(path, data):
    with open(path + ".tmp", "wb") as out:
        out.write(data)
    os.rename(path + ".tmp", path)


class Session:
    def __init__(self, conn, rate, stall_at, stall_seconds):
        self.conn = conn
        self.rate = rate
        self.stall_at = stall_at
        self.stall_seconds = stall_seconds
        self.buffer = b""

    def line(self):
        while b"\r\n" not in self.buffer:
            data = self.conn.recv(READ_SIZE)
            if not data:
                return None
            self.buffer += data
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line

    def text(self):
        """The text of a DATA up to its final line, read at the rate."""
        text, self.buffer = self.buffer, b""
        start = time.monotonic()
        while not text.endswith(BODY_END):
            if self.stall_at and len(text) >= self.stall_at:
                time.sleep(self.stall_seconds)
                self.stall_at = 0
                start = time.monotonic() - len(text) / self.rate
            ahead = len(text) / self.rate - (time.monotonic() - start)
            if ahead > 0:
                time.sleep(ahead)
            data = self.conn.recv(READ_SIZE)
            if not data:
                return None
            text += data
        return text


def serve(conn, folder, session):
    conn.sendall(b"220 slow ESMTP\r\n")
    while True:
        line = session.line()
        if line is None:
            return
        verb = line[:4].upper()
        if verb == b"DATA":
            conn.sendall(b"354 go ahead\r\n")
            text = session.text()
            if text is None:
                return
            number = sum(1 for name in os.listdir(folder) if name.startswith("mail."))
            write_whole(os.path.join(folder, "mail.%d" % number), text)
            conn.sendall(b"250 2.0.0 queued\r\n")
        elif verb == b"QUIT":
            conn.sendall(b"221 2.0.0 bye\r\n")
            return
        else:
            conn.sendall(b"250 ok\r\n")


def main():
    port_file, folder, rate = sys.argv[1], sys.argv[2], int(sys.argv[3])
    stall_at = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    stall_seconds = float(sys.argv[5]) if len(sys.argv) > 5 else 0.0
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, RECEIVE_BUFFER)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    write_whole(port_file, str(listener.getsockname()[1]).encode())
    for number in itertools.count():
        conn, _ = listener.accept()
        try:
            serve(conn, folder, Session(conn, rate, stall_at, stall_seconds))
        except OSError:
            pass
        finally:
            conn.close()
        write_whole(os.path.join(folder, "ended.%d" % number), b"")
        stall_at = 0


if __name__ == "__main__":
    main()
