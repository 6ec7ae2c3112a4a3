#!/usr/bin/env python3
"""Helpers of bench/cycle-vs-fetchmail.sh.

  generate DIR N SEED [ZIP]  N mails of 2-200 KB (a tenth with an attachment) as files;
                             with ZIP (a size in KB) each mail carries a zip of about
                             that size as an attachment instead
  fill MAILDIR SOURCE        copies the mails of SOURCE into MAILDIR/new
  convert DUMPS DIR          turns the dump files of Postfix's smtp-sink into one
                             file per mail in DIR: X-Envelope-From, X-Envelope-To
                             lines, then the mail as received (CR LF lines, the
                             dot-stuffing removed)
  check SOURCE DIR           tells whether every source mail (any mail set: they
                             are matched by a digest of their content) arrived
                             exactly once, its body byte-identical and its header
                             lines in order
  minclient POPPORT SMTPPORT USER PASSWORD RCPT
                             a minimal pipelined POP3-to-SMTP mover (the reference)
  avfolder DIR [SET]         writes DIR/AV/bench.ndb, a signature database of one
                             harmless pattern that no generated mail holds, and
                             DIR/chkavlist2.xml, the file list that matches it;
                             with SET (a folder avset made) the databases of SET
                             go into DIR/AV and the list as well
  avset DIR HASHES PATTERNS  writes DIR/bench.hdb, HASHES hash signatures
                             (md5:size:name of random data), and DIR/bench2.ndb,
                             PATTERNS body signatures (random hex bodies that no
                             generated mail holds)

Only loopback addresses are used.
"""

import base64
import hashlib
import io
import os
import random
import socket
import sys
import zipfile
import zlib

# Header lines the connector may add to a mail on its way (allowed by check).
ADDED_HEADERS = (b"received:", b"x-zelmor-", b"message-id:", b"x-original-from:")


def zip_of_size(rng, words, kilobytes):
    """A zip of about `kilobytes` KB: one deflated member of text."""
    text = []
    length = 0
    while length < kilobytes * 3500:  # text of this kind deflates to about 3.5 bytes in 10
        line = b" ".join(rng.choice(words) for _ in range(12))
        text.append(line)
        length += len(line) + 1
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("report.txt", b"\n".join(text))
    return buffer.getvalue()


def zip_with_id(zip_bytes, n):
    """`zip_bytes` with a small member more that names mail `n`."""
    buffer = io.BytesIO(zip_bytes)
    with zipfile.ZipFile(buffer, "a", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("mail.txt", b"mail %d\n" % n)
    return buffer.getvalue()


def generate(folder, count, seed, zip_kb=0):
    rng = random.Random(seed)
    os.makedirs(folder, exist_ok=True)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(500)]
    for n in range(count):
        # 2 KB to 200 KB, most mails small: about 58 MB for 2,000 mails.
        size = int(2_000 * 100 ** (rng.random() ** 1.9))
        header = (
            b"Return-Path: <sender%d@provider.example>\n"
            b"Received: from mx.provider.example (mx.provider.example [198.51.100.%d])\n"
            b"\tby pop.provider.example; Mon, 14 Dec 2026 08:00:00 +0000\n"
            b"From: Sender %d <sender%d@provider.example>\n"
            b"To: user%d@corp.example\n"
            b"Subject: Benchmark mail %d\n"
            b"Date: Mon, 14 Dec 2026 08:00:00 +0000\n"
            b"Message-ID: <bench%d.%d@provider.example>\n"
            b"X-Bench-Id: %d\n"
            b"MIME-Version: 1.0\n" % (n, n % 250 + 1, n, n, n % 50, n, n, seed, n)
        )
        body_lines = []
        length = 0
        while length < size:
            line = b" ".join(rng.choice(words) for _ in range(rng.randint(5, 14)))
            if rng.random() < 0.02:
                line = b"." + line  # dot-stuffing must round-trip
            body_lines.append(line)
            length += len(line) + 1
        text = b"\n".join(body_lines) + b"\n"
        if zip_kb and n == 0:
            attached = zip_of_size(rng, words, zip_kb)
        if zip_kb or n % 10 == 0:
            boundary = b"bench-boundary-%d" % n
            # With zips: the same member in each, and a small one that makes
            # each mail's zip its own.
            blob = base64.encodebytes(zip_with_id(attached, n) if zip_kb else rng.randbytes(size // 2))
            mail = (
                header
                + b"Content-Type: multipart/mixed; boundary=\"" + boundary + b"\"\n\n"
                + b"--" + boundary + b"\nContent-Type: text/plain\n\n" + text
                + b"--" + boundary + b"\nContent-Type: application/octet-stream\n"
                + b"Content-Disposition: attachment; filename=\"data%d.bin\"\n" % n
                + b"Content-Transfer-Encoding: base64\n\n" + blob
                + b"--" + boundary + b"--\n"
            )
        else:
            mail = header + b"Content-Type: text/plain\n\n" + text
        with open(os.path.join(folder, "%06d.eml" % n), "wb") as f:
            f.write(mail)


def fill(maildir, source):
    for sub in ("new", "cur", "tmp"):
        os.makedirs(os.path.join(maildir, sub), exist_ok=True)
    for name in sorted(os.listdir(source)):
        with open(os.path.join(source, name), "rb") as f:
            data = f.read()
        with open(os.path.join(maildir, "new", "1765700000.%s.bench" % name[:-4]), "wb") as f:
            f.write(data)


def convert(dumps, folder):
    os.makedirs(folder, exist_ok=True)
    for n, name in enumerate(sorted(os.listdir(dumps))):
        with open(os.path.join(dumps, name), "rb") as f:
            lines = f.read().split(b"\n")
        envelope, i = b"", 0
        while i < len(lines) and not lines[i].startswith(b"Received: from "):
            if lines[i].startswith(b"X-Mail-Args: "):
                envelope += b"X-Envelope-From: " + strip_brackets(lines[i][13:]) + b"\r\n"
            elif lines[i].startswith(b"X-Rcpt-Args: "):
                envelope += b"X-Envelope-To: " + strip_brackets(lines[i][13:]) + b"\r\n"
            i += 1
        # smtp-sink's own three-line Received header, then the mail; it ends
        # the file with an empty line of its own (and the split adds one more).
        mail = lines[i + 3:-2]
        with open(os.path.join(folder, "%07d.eml" % n), "wb") as f:
            f.write(envelope + b"".join(line + b"\r\n" for line in mail))


def strip_brackets(address):
    return address.strip().split(b" ")[0].strip(b"<>")


def split_mail(data):
    """Header lines (LF removed, CR kept off) and the body bytes of a CR LF mail."""
    end = data.find(b"\r\n\r\n")
    if end < 0:
        return data.split(b"\r\n"), b""
    return data[:end].split(b"\r\n"), data[end + 4:]


def crlf_mail(data):
    """The mail with CR LF line ends and a final line break, as it travels by SMTP."""
    data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    return data if data.endswith(b"\r\n") or not data else data + b"\r\n"


def original_lines(header):
    """The header lines less those the connector may add (and their continuations)."""
    kept, added = [], False
    for line in header:
        if line.lower().startswith(ADDED_HEADERS) or (added and line[:1] in (b" ", b"\t")):
            added = True
        else:
            kept.append(line)
            added = False
    return kept


def content_key(header, body):
    """A digest of the mail's body and of the header lines the connector leaves as they are."""
    digest = hashlib.sha256(body)
    for line in original_lines(header):
        digest.update(b"\0" + line)
    return digest.digest()


def check(source, received):
    # Keyed by content, so any mail set can be checked; identical mails share
    # a key and must arrive as often as they are in the set.
    originals, wanted = {}, {}
    for name in sorted(os.listdir(source)):
        with open(os.path.join(source, name), "rb") as f:
            header, body = split_mail(crlf_mail(f.read()))
        key = content_key(header, body)
        originals[key] = header
        wanted[key] = wanted.get(key, 0) + 1
    seen = {}
    damaged = 0
    for name in sorted(os.listdir(received)):
        with open(os.path.join(received, name), "rb") as f:
            lines = f.read().split(b"\r\n")
        while lines and lines[0].startswith(b"X-Envelope-"):
            lines.pop(0)
        header, body = split_mail(b"\r\n".join(lines))
        key = content_key(header, body)
        if key not in originals or not in_order(originals[key], header):
            damaged += 1
            continue
        seen[key] = seen.get(key, 0) + 1
    total = sum(wanted.values())
    once = sum(min(seen.get(k, 0), n) for k, n in wanted.items())
    doubled = sum(max(seen.get(k, 0) - n, 0) for k, n in wanted.items())
    intact = once == total and damaged == 0 and doubled == 0
    state = "intact" if intact else "NOT intact (%d damaged, %d doubled)" % (damaged, doubled)
    print("%d/%d %s" % (once, total, state))
    return 0 if intact else 1


def in_order(original, received):
    """Every original header line arrives, in order; between them only lines the connector adds."""
    i = 0
    added = False
    for line in received:
        if i < len(original) and line == original[i]:
            i += 1
            added = False
        elif line.lower().startswith(ADDED_HEADERS) or (added and line[:1] in (b" ", b"\t")):
            added = True
        else:
            return False
    return i == len(original)


def minclient(pop_port, smtp_port, user, password, rcpt):
    pop = socket.create_connection(("127.0.0.1", pop_port))
    smtp = socket.create_connection(("127.0.0.1", smtp_port))
    for s in (pop, smtp):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    pin, sin = pop.makefile("rb"), smtp.makefile("rb")
    pin.readline()
    sin.readline()
    pop.sendall(b"USER %s\r\nPASS %s\r\nSTAT\r\n" % (user.encode(), password.encode()))
    pin.readline(), pin.readline()
    count = int(pin.readline().split()[1])
    smtp.sendall(b"EHLO bench\r\n")
    while sin.readline()[3:4] == b"-":
        pass
    for i in range(1, count + 1):
        pop.sendall(b"RETR %d\r\n" % i)
        pin.readline()
        lines = []
        while True:
            line = pin.readline()
            if line == b".\r\n":
                break
            lines.append(line)
        smtp.sendall(b"MAIL FROM:<bench@provider.example>\r\nRCPT TO:<%s>\r\nDATA\r\n" % rcpt.encode())
        sin.readline(), sin.readline(), sin.readline()
        smtp.sendall(b"".join(lines) + b".\r\n")
        sin.readline()
    # The deletions and the end in one write.
    pop.sendall(b"".join(b"DELE %d\r\n" % i for i in range(1, count + 1)) + b"QUIT\r\n")
    for _ in range(count + 1):
        pin.readline()
    smtp.sendall(b"QUIT\r\n")
    sin.readline()
    return count


def avset(folder, hashes, patterns):
    rng = random.Random(11)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "bench.hdb"), "w") as f:
        for n in range(hashes):
            data = rng.randbytes(rng.randint(64, 4096))
            f.write("%s:%d:Zelmor.Bench.Hash.%d\n" % (hashlib.md5(data).hexdigest(), len(data), n))
    # Random bytes with the high bit set somewhere: the generated mails are
    # ASCII, so none holds a body.
    with open(os.path.join(folder, "bench2.ndb"), "w") as f:
        for n in range(patterns):
            body = bytes([0x80 | rng.randrange(128)]) + rng.randbytes(rng.randint(11, 31))
            f.write("Zelmor.Bench.Body.%d:0:*:%s\n" % (n, body.hex()))


def avfolder(folder, signature_set=None):
    pattern = b"ZELMOR-BENCH-HARMLESS-PATTERN-3d81"
    databases = {"bench.ndb": b"Zelmor.Bench.Pattern:0:*:" + pattern.hex().encode() + b"\n"}
    if signature_set:
        for name in sorted(os.listdir(signature_set)):
            with open(os.path.join(signature_set, name), "rb") as f:
                databases[name] = f.read()
    os.makedirs(os.path.join(folder, "AV"), exist_ok=True)
    entries = []
    for name, database in sorted(databases.items()):
        with open(os.path.join(folder, "AV", name), "wb") as f:
            f.write(database)
        crc = zlib.crc32(database)
        if crc >= 0x80000000:
            crc -= 0x100000000
        entries.append("<%s>%d</%s>" % (name, crc, name))
    with open(os.path.join(folder, "chkavlist2.xml"), "w") as f:
        f.write("<Zelmor_AV_Files><AV>%s</AV></Zelmor_AV_Files>\n" % "".join(entries))


if __name__ == "__main__":
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "generate":
        generate(args[0], int(args[1]), int(args[2]), int(args[3]) if len(args) > 3 else 0)
    elif cmd == "fill":
        fill(args[0], args[1])
    elif cmd == "convert":
        convert(args[0], args[1])
    elif cmd == "check":
        sys.exit(check(args[0], args[1]))
    elif cmd == "avset":
        avset(args[0], int(args[1]), int(args[2]))
    elif cmd == "avfolder":
        avfolder(args[0], args[1] if len(args) > 1 else None)
    elif cmd == "minclient":
        print(minclient(int(args[0]), int(args[1]), args[2], args[3], args[4]))
    else:
        sys.exit("unknown command " + cmd)
