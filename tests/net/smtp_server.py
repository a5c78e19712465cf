"""A real SMTP server for the SMTP client tests: aiosmtpd on a free port of 127.0.0.1.

Usage: smtp_server.py OUTDIR. Prints the port on the first line of standard output, then
serves until standard input is closed. For every accepted message N it writes OUTDIR/N.json
(HELO name, MAIL FROM, every RCPT TO) and OUTDIR/N.eml (the message bytes exactly as received,
dot transparency removed), both before the reply to the end of data is sent.
"""
import asyncio
import json
import pathlib
import sys

from aiosmtpd.smtp import SMTP


class Recorder:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = self.folder / f"{self.count:04d}"
        base.with_suffix(".json").write_text(json.dumps({
            "helo": session.host_name,
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
        }))
        base.with_suffix(".eml").write_bytes(envelope.original_content)
        return "250 Message accepted for delivery"


async def main():
    folder = pathlib.Path(sys.argv[1])
    loop = asyncio.get_running_loop()
    recorder = Recorder(folder)
    server = await loop.create_server(
        lambda: SMTP(recorder, data_size_limit=None, hostname="test.local"), "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    await loop.run_in_executor(None, sys.stdin.read)
    server.close()


asyncio.run(main())
