#!/usr/bin/env python3
"""Scripted mail servers that stall their client, for the stop and time-limit
tests of the service. Listens on a free loopback port, writes the port to
PORT_FILE and every command line it receives to COMMAND_FILE (one a line).

Modes:
  pop3-silent      greets, then never answers
  pop3-drip        a mailbox of one mail whose text it sends one byte a second
  smtp-slow-reply  greets, then answers EHLO (or HELO) with continuation lines, one
                   every INTERVAL seconds, without end
"""

import os
import socket
import sys
import threading
import time

MAIL = b"Subject: dripped\r\n\r\n" + b"body line\r\n" * 200


def record(path, line):
    with open(path, "ab") as out:
        out.write(line + b"\n")


def lines(conn):
    buffer = b""
    while True:
        data = conn.recv(4096)
        if not data:
            return
        buffer += data
        while b"\r\n" in buffer:
            line, buffer = buffer.split(b"\r\n", 1)
            yield line


def pop3_silent(conn, commands, interval):
    conn.sendall(b"+OK ready\r\n")
    for line in lines(conn):
        record(commands, line)


def pop3_drip(conn, commands, interval):
    conn.sendall(b"+OK ready\r\n")
    for line in lines(conn):
        record(commands, line)
        word = line.split(b" ")[0].upper()
        if word in (b"USER", b"PASS", b"DELE", b"NOOP"):
            conn.sendall(b"+OK\r\n")
        elif line.upper() == b"UIDL 1":
            conn.sendall(b"+OK 1 dripped-1\r\n")
        elif line.upper() == b"LIST 1":
            conn.sendall(b"+OK 1 %d\r\n" % len(MAIL))
        elif word == b"UIDL":
            conn.sendall(b"+OK\r\n1 dripped-1\r\n.\r\n")
        elif word == b"LIST":
            conn.sendall(b"+OK\r\n1 %d\r\n.\r\n" % len(MAIL))
        elif word == b"STAT":
            conn.sendall(b"+OK 1 %d\r\n" % len(MAIL))
        elif word == b"RETR":
            conn.sendall(b"+OK\r\n")
            for byte in MAIL:
                conn.sendall(bytes([byte]))
                time.sleep(interval)
            conn.sendall(b".\r\n")
        elif word == b"QUIT":
            conn.sendall(b"+OK bye\r\n")
            return
        else:
            conn.sendall(b"-ERR not here\r\n")


def smtp_slow_reply(conn, commands, interval):
    conn.sendall(b"220 ready\r\n")
    for line in lines(conn):
        record(commands, line)
        if line.split(b" ")[0].upper() in (b"HELO", b"EHLO"):
            number = 0
            while True:
                number += 1
                conn.sendall(b"250-continuation line %d\r\n" % number)
                time.sleep(interval)
        conn.sendall(b"250 ok\r\n")


MODES = {"pop3-silent": pop3_silent, "pop3-drip": pop3_drip, "smtp-slow-reply": smtp_slow_reply}


def serve(conn, mode, commands, interval):
    try:
        MODES[mode](conn, commands, interval)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    mode, port_file, commands = sys.argv[1], sys.argv[2], sys.argv[3]
    interval = float(sys.argv[4]) if len(sys.argv) > 4 else 1.0
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    with open(port_file + ".tmp", "w") as out:
        out.write(str(listener.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, mode, commands, interval), daemon=True).start()


if __name__ == "__main__":
    main()
