#!/usr/bin/env python3
"""Client side of the SMTP listener tests: a good dialogue through smtplib
(two mails on one connection), then malformed and out-of-order commands on a
raw socket. Writes each reply line it got to OUT_FILE, one a line, and ends.

With a mode and lines after OUT_FILE, a raw dialogue of those lines (each
sent with CR LF added, so a line may hold a bare CR or LF) instead:
  talk  reads the greeting, then one reply after each line but those starting
        with "~" (mail text; the "~" is not sent);
  cut   talks up to DATA, then sends the rest in one segment with the end of
        the stream and reads no reply: a client cut off after its last line.

Usage: smtp_listener_client.py PORT OUT_FILE [talk|cut LINE...]
"""

import smtplib
import socket
import sys

port, out_file = int(sys.argv[1]), sys.argv[2]
lines = []


def raw_dialogue(mode, commands):
    raw = socket.create_connection(("127.0.0.1", port), timeout=10)
    stream = raw.makefile("rb")
    lines.append(stream.readline().decode().rstrip())
    tail = []
    if mode == "cut":
        cut = commands.index("DATA") + 1
        commands, tail = commands[:cut], commands[cut:]
    for command in commands:
        text = command[1:] if command.startswith("~") else command
        raw.sendall(text.encode("latin-1") + b"\r\n")
        if not command.startswith("~"):
            lines.append(stream.readline().decode().rstrip())
    if tail:
        # Corked, the text and the end of the stream leave in one segment: the
        # listener reads the close together with the final line.
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
        raw.sendall(b"".join(c.lstrip("~").encode("latin-1") + b"\r\n" for c in tail))
        raw.shutdown(socket.SHUT_WR)
    raw.close()
    with open(out_file, "w") as out:
        out.write("\n".join(lines) + "\n")


if len(sys.argv) > 3:
    raw_dialogue(sys.argv[3], sys.argv[4:])
    sys.exit(0)

client = smtplib.SMTP("127.0.0.1", port, timeout=10)
code, text = client.ehlo()
lines.append("ehlo %d %s" % (code, text.decode()))
lines.append("helo %d" % client.helo("client.example")[0])
first = b"Subject: one\r\n\r\n..two dots\r\n. dot and blank\r\nQUIT\r\n"
client.sendmail("a@corp.example", ["x@out.example", "y@out.example"], first)
client.sendmail("", ["z@out.example"], b"Subject: two\r\n\r\nbody\r\n")
lines.append("quit %d" % client.quit()[0])

raw = socket.create_connection(("127.0.0.1", port), timeout=10)
stream = raw.makefile("rb")
lines.append("greeting " + stream.readline().decode().rstrip())
for command in [b"MAIL FROM:<a@b.example>", b"helo x", b"HELO again", b"EHLO again", b"RCPT TO:<c@d.example>",
                b"DATA", b"VRFY x", b"mail from:<a@b.example>", b"RCPT TO: c@d.example", b"rcpt to:<c@d.example>",
                b"DATA", b"line", b".", b"MAIL FROM:<a@b.example>", b"RCPT TO:<c@d.example>", b"DATA", b"unfinished"]:
    raw.sendall(command + b"\r\n")
    if command not in (b"line", b"unfinished"):
        lines.append(command.decode() + " -> " + stream.readline().decode().rstrip())
raw.close()

with open(out_file, "w") as out:
    out.write("\n".join(lines) + "\n")
