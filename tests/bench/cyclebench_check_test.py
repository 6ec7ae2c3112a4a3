#!/usr/bin/env python3
"""The intact check of bench/cycle-vs-fetchmail.sh on a mail set of a user's own.

Usage: cyclebench_check_test.py PATH/TO/cyclebench.py
"""

import io
import os
import sys
import tempfile
import unittest
from contextlib import redirect_stdout

# The bench's script, imported from its own folder.
sys.path.insert(0, os.path.dirname(os.path.abspath(sys.argv.pop(1))))
import cyclebench  # noqa: E402

# Mails as a user's Maildir holds them: LF lines, no X-Bench-Id header.
PLAIN = b"From: a@example.org\nTo: b@example.org\nSubject: one\n\nHello\n.dotted line\n"
RECEIVED_BEFORE = (b"Received: from relay\n\tby mx; Mon, 14 Dec 2026 08:00:00 +0000\n"
                   b"From: c@example.org\nSubject: two\n\nSecond\n")
NO_ID = b"From: d@example.org\nSubject: three\n\nThird\n"
# What the sink got: CR LF, envelope lines first, and the headers the
# connector adds.
ENVELOPE = b"X-Envelope-From: a@example.org\r\nX-Envelope-To: b@example.org\r\n"
ADDED = b"Received: from pop.example by zelmor\r\n\tfor <b@example.org>\r\nX-ZELMOR-Account: 1\r\n"


def delivered(mail, added=ADDED):
    return ENVELOPE + added + mail.replace(b"\n", b"\r\n")


def with_message_id(mail):
    header, body = mail.split(b"\n\n", 1)
    return header + b"\nMessage-ID: <added@zelmor>\n\n" + body


class IntactCheck(unittest.TestCase):
    def run_check(self, source, received):
        with tempfile.TemporaryDirectory() as root:
            for folder, mails in (("source", source), ("received", received)):
                os.makedirs(os.path.join(root, folder))
                for n, mail in enumerate(mails):
                    with open(os.path.join(root, folder, "%03d" % n), "wb") as f:
                        f.write(mail)
            out = io.StringIO()
            with redirect_stdout(out):
                cyclebench.check(os.path.join(root, "source"), os.path.join(root, "received"))
            return out.getvalue().strip()

    def test_cases(self):
        cases = [
            ("every mail once, in another order",
             [PLAIN, RECEIVED_BEFORE, NO_ID],
             [delivered(NO_ID), delivered(PLAIN), delivered(with_message_id(RECEIVED_BEFORE))],
             "3/3 intact"),
            ("the same mail twice in the set arrives twice",
             [PLAIN, PLAIN], [delivered(PLAIN), delivered(PLAIN)], "2/2 intact"),
            ("a changed body", [PLAIN, NO_ID],
             [delivered(PLAIN), delivered(NO_ID.replace(b"Third", b"third"))],
             "1/2 NOT intact (1 damaged, 0 doubled)"),
            ("a dropped header line", [PLAIN],
             [delivered(PLAIN.replace(b"Subject: one\n", b""))], "0/1 NOT intact (1 damaged, 0 doubled)"),
            ("a mail delivered twice", [PLAIN, NO_ID],
             [delivered(PLAIN), delivered(PLAIN), delivered(NO_ID)], "2/2 NOT intact (0 damaged, 1 doubled)"),
            ("a mail missing", [PLAIN, NO_ID], [delivered(NO_ID)], "1/2 NOT intact (0 damaged, 0 doubled)"),
        ]
        for name, source, received, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.run_check(source, received), expected)


if __name__ == "__main__":
    unittest.main()
