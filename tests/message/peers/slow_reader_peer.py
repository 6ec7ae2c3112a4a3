#!/usr/bin/env python3
"""The receiving end of a slow link, for the mail body transfer tests.

usage: slow_reader_peer.py PORT_FILE BODY_FILE BYTES_PER_SECOND

Listens on a loopback port (written to PORT_FILE once it listens) with a
small receive buffer, takes one connection and reads the text of a DATA in
small reads, paced so that it never takes more than BYTES_PER_SECOND on
average, up to the final line "."; the sender, whose buffers fill, must wait
for the link. It writes the bytes read to BODY_FILE (whole, by rename), answers
"250 2.0.0 queued" and waits for the client to close.
"""

import os
import socket
import sys
import time

READ_SIZE = 256
# Set before listen, so the accepted connection starts with a small window.
RECEIVE_BUFFER = 2048
BODY_END = b"\r\n.\r\n"


def write_whole(path, data):
    temporary = path + ".tmp"
    with open(temporary, "wb") as out:
        out.write(data)
    os.rename(temporary, path)


def main():
    port_file, body_file, rate = sys.argv[1], sys.argv[2], int(sys.argv[3])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, RECEIVE_BUFFER)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    write_whole(port_file, str(listener.getsockname()[1]).encode())
    connection, _ = listener.accept()
    received = bytearray()
    start = time.monotonic()
    while not received.endswith(BODY_END):
        ahead = len(received) / rate - (time.monotonic() - start)
        if ahead > 0:
            time.sleep(ahead)
        part = connection.recv(READ_SIZE)
        if not part:
            break
        received += part
    write_whole(body_file, bytes(received))
    connection.sendall(b"250 2.0.0 queued\r\n")
    while connection.recv(READ_SIZE):
        pass


if __name__ == "__main__":
    main()
