#!/usr/bin/python3
"""A local mail server that keeps every message it receives.

    mailsink.py OUTBOX [PORT] [--until-eof]

Listens on 127.0.0.1 (PORT, or a free port when 0, omitted or taken), prints "port N" on the
first line of standard output once it accepts connections, and saves each message as
OUTBOX/NNNN.eml (the bytes received after DATA, dot transparency removed) with its envelope
(HELO name, MAIL FROM, every RCPT TO) in OUTBOX/NNNN.json, both before the reply to the end
of data is sent. Stops on SIGTERM or SIGINT, and with --until-eof also when its standard input
closes (so that a test's server ends with the test, however the test ends).
"""
import asyncio
import json
import pathlib
import signal
import sys

from aiosmtpd.smtp import SMTP


class Keeper:
    def __init__(self, outbox: pathlib.Path):
        self.outbox = outbox
        # Numbering goes on after the highest kept message, so none is ever overwritten.
        numbers = [int(p.stem) for p in outbox.glob("*.eml") if p.stem.isdigit()]
        self.count = max(numbers, default=0)

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        stem = self.outbox / f"{self.count:04d}"
        stem.with_suffix(".eml").write_bytes(envelope.original_content or b"")
        stem.with_suffix(".json").write_text(json.dumps({
            "helo": session.host_name,
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
        }, indent=1))
        print(f"received {stem.with_suffix('.eml')}", file=sys.stderr, flush=True)
        return "250 Message accepted for delivery"


def main() -> None:
    arguments = [a for a in sys.argv[1:] if a != "--until-eof"]
    outbox = pathlib.Path(arguments[0])
    outbox.mkdir(parents=True, exist_ok=True)
    port = int(arguments[1]) if len(arguments) > 1 else 0
    loop = asyncio.new_event_loop()
    keeper = Keeper(outbox)
    def serve(on_port: int):
        return loop.run_until_complete(loop.create_server(
            lambda: SMTP(keeper, hostname="localhost", decode_data=False, data_size_limit=None),
            "127.0.0.1", on_port))

    try:
        server = serve(port)
    except OSError:
        if port == 0:
            raise
        server = serve(0)  # the port asked for is taken: any free one will do
    print(f"port {server.sockets[0].getsockname()[1]}", flush=True)
    for signum in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signum, loop.stop)
    if "--until-eof" in sys.argv[1:]:
        waiting = loop.run_in_executor(None, sys.stdin.read)
        waiting.add_done_callback(lambda _: loop.stop())
    try:
        loop.run_forever()
    finally:
        server.close()
        loop.run_until_complete(server.wait_closed())


if __name__ == "__main__":
    main()
