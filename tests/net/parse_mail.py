"""Reads a message the way a mail reader does (Python's email parser) and writes what it
finds as JSON on standard output: the decoded header values, and for every leaf part its
content type, transfer encoding, file name and decoded payload (written to OUTDIR/part<N>).

Usage: parse_mail.py MESSAGE OUTDIR
"""
import email
import email.policy
import json
import pathlib
import sys

message = email.message_from_bytes(pathlib.Path(sys.argv[1]).read_bytes(),
                                   policy=email.policy.default)
out = pathlib.Path(sys.argv[2])
parts = []
for number, part in enumerate(message.walk()):
    if part.is_multipart():
        continue
    payload = part.get_payload(decode=True) or b""
    path = out / f"part{number}"
    path.write_bytes(payload)
    parts.append({
        "content_type": part.get_content_type(),
        "charset": part.get_content_charset(),
        "encoding": part.get("Content-Transfer-Encoding", ""),
        "filename": part.get_filename(),
        "payload": str(path),
        "defects": [type(d).__name__ for d in part.defects],
    })
print(json.dumps({
    "headers": [[name, str(value)] for name, value in message.items()],
    "multipart": message.is_multipart(),
    "boundary": message.get_boundary(),
    "defects": [type(d).__name__ for d in message.defects],
    "parts": parts,
}))
