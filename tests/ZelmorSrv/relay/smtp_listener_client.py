#!/usr/bin/env python3
"""Client side of the SMTP listener tests: a good dialogue through smtplib
(two mails on one connection), then malformed and out-of-order commands on a
raw socket. Writes each reply line it got to OUT_FILE, one a line, and ends.

Usage: smtp_listener_client.py PORT OUT_FILE
"""

import smtplib
import socket
import sys

port, out_file = int(sys.argv[1]), sys.argv[2]
lines = []

client = smtplib.SMTP("127.0.0.1", port, timeout=10)
lines.append("ehlo %d" % client.ehlo()[0])
lines.append("helo %d" % client.helo("client.example")[0])
first = b"Subject: one\r\n\r\n..two dots\r\n. dot and blank\r\nQUIT\r\n"
client.sendmail("a@corp.example", ["x@out.example", "y@out.example"], first)
client.sendmail("", ["z@out.example"], b"Subject: two\r\n\r\nbody\r\n")
lines.append("quit %d" % client.quit()[0])

raw = socket.create_connection(("127.0.0.1", port), timeout=10)
stream = raw.makefile("rb")
lines.append("greeting " + stream.readline().decode().rstrip())
for command in [b"MAIL FROM:<a@b>", b"helo x", b"HELO again", b"RCPT TO:<c@d>", b"DATA", b"VRFY x",
                b"mail from:<a@b>", b"RCPT TO: c@d", b"rcpt to:<c@d>", b"DATA", b"line", b".",
                b"MAIL FROM:<a@b>", b"RCPT TO:<c@d>", b"DATA", b"unfinished"]:
    raw.sendall(command + b"\r\n")
    if command not in (b"line", b"unfinished"):
        lines.append(command.decode() + " -> " + stream.readline().decode().rstrip())
raw.close()

with open(out_file, "w") as out:
    out.write("\n".join(lines) + "\n")
