#!/usr/bin/python3
"""A local SMTP server for the tests, built on Debian's aiosmtpd.

Run with /usr/bin/python3 and one argument, the path of a JSON configuration file:

  host          address to bind, e.g. "127.0.0.1"
  port          port to bind; 0 picks a free one
  mode          "implicit" (TLS from the first byte), "starttls" (STARTTLS required before any
                mail command) or "plain"
  cert, key     PEM files of the server certificate and key (not needed for "plain")
  spool         JSON-lines file that receives one record per AUTH attempt and per message
  users         [{"name": ..., "password": ...}]
  mechanisms    AUTH mechanisms announced in EHLO, in this order; [] announces no AUTH line.
                PLAIN, LOGIN, CRAM-MD5, CRAM-SHA1, OTP and SKEY are implemented; any other name
                is announced but answered 504.
  refuse_all    refuse every authentication attempt (535), whatever the credentials
  auth_required refuse MAIL before a successful AUTH (530)
  otp           {"algorithm": "md4"|"md5"|"sha1", "sequence": N, "seed": "..."} for OTP
  skey          {"sequence": N, "seed": "..."} for SKEY (always MD4)

When it listens it prints "READY <port>" on stdout. It runs until it gets SIGTERM.

Spool records (one JSON object a line, written and flushed before the server replies):
  {"event": "auth", "mechanism": M, "user": U, "success": bool}
  {"event": "message", "mail_from": ..., "rcpt_tos": [...], "data_b64": base64 of the
   DATA bytes after dot-unstuffing, "auth_mechanism": M or null, "auth_user": U or null,
   "tls": bool, "tls_version": e.g. "TLSv1.2" or null, "ehlo": the name the client greeted
   with}
"""

import asyncio
import base64
import hashlib
import hmac
import json
import os
import signal
import ssl
import struct
import sys
import time

from aiosmtpd.smtp import SMTP, AuthResult, MISSING, syntax

HERE = os.path.dirname(os.path.abspath(__file__))


# --- one-time passwords (RFC 2289), written here independently of the client ---------------

def _md4(data: bytes) -> bytes:
    """MD4 after RFC 1320 (OpenSSL 3 no longer offers it by default)."""
    def f(x, y, z): return (x & y) | (~x & z)
    def g(x, y, z): return (x & y) | (x & z) | (y & z)
    def h(x, y, z): return x ^ y ^ z
    def rotl(v, s): v &= 0xFFFFFFFF; return ((v << s) | (v >> (32 - s))) & 0xFFFFFFFF

    msg = bytearray(data)
    bit_len = (8 * len(data)) & 0xFFFFFFFFFFFFFFFF
    msg.append(0x80)
    while len(msg) % 64 != 56:
        msg.append(0)
    msg += struct.pack("<Q", bit_len)
    a, b, c, d = 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476
    for off in range(0, len(msg), 64):
        x = struct.unpack("<16I", msg[off:off + 64])
        aa, bb, cc, dd = a, b, c, d
        for i in (0, 4, 8, 12):
            a = rotl(a + f(b, c, d) + x[i], 3)
            d = rotl(d + f(a, b, c) + x[i + 1], 7)
            c = rotl(c + f(d, a, b) + x[i + 2], 11)
            b = rotl(b + f(c, d, a) + x[i + 3], 19)
        for i in (0, 1, 2, 3):
            a = rotl(a + g(b, c, d) + x[i] + 0x5A827999, 3)
            d = rotl(d + g(a, b, c) + x[i + 4] + 0x5A827999, 5)
            c = rotl(c + g(d, a, b) + x[i + 8] + 0x5A827999, 9)
            b = rotl(b + g(c, d, a) + x[i + 12] + 0x5A827999, 13)
        for i in (0, 2, 1, 3):
            a = rotl(a + h(b, c, d) + x[i] + 0x6ED9EBA1, 3)
            d = rotl(d + h(a, b, c) + x[i + 8] + 0x6ED9EBA1, 9)
            c = rotl(c + h(d, a, b) + x[i + 4] + 0x6ED9EBA1, 11)
            b = rotl(b + h(c, d, a) + x[i + 12] + 0x6ED9EBA1, 15)
        a, b, c, d = [(v + w) & 0xFFFFFFFF for v, w in ((a, aa), (b, bb), (c, cc), (d, dd))]
    return struct.pack("<4I", a, b, c, d)


def _fold(algorithm: str, data: bytes) -> bytes:
    if algorithm == "md4":
        digest = _md4(data)
    elif algorithm == "md5":
        digest = hashlib.md5(data).digest()
    else:
        # SHA-1: five big-endian words folded to two, written little-endian (RFC 2289 errata).
        w = struct.unpack(">5I", hashlib.sha1(data).digest())
        return struct.pack("<2I", w[0] ^ w[2] ^ w[4], w[1] ^ w[3])
    return bytes(x ^ y for x, y in zip(digest[:8], digest[8:]))


def otp_value(algorithm: str, passphrase: str, seed: str, count: int) -> bytes:
    value = _fold(algorithm, seed.lower().encode() + passphrase.encode())
    for _ in range(count):
        value = _fold(algorithm, value)
    return value


def _load_words():
    with open(os.path.join(HERE, "rfc2289-words.txt"), encoding="ascii") as f:
        return [w.strip() for w in f if w.strip()]


WORDS = _load_words()


def six_words(value: bytes) -> str:
    n = int.from_bytes(value, "big")
    parity = 0
    for i in range(0, 64, 2):
        parity += (n >> i) & 3
    bits = (n << 2) | (parity & 3)  # 66 bits
    return " ".join(WORDS[(bits >> (66 - 11 * (i + 1))) & 0x7FF] for i in range(6))


def parse_otp_answer(text: str):
    """The 64-bit value of an OTP answer ("hex:..", "word:.." or bare six words/hex)."""
    text = text.strip()
    kind, _, rest = text.partition(":")
    if not rest:
        kind, rest = "", text
    kind = kind.lower()
    if kind in ("", "hex") and all(c in "0123456789abcdefABCDEF \t" for c in rest):
        digits = "".join(rest.split())
        if len(digits) == 16:
            return bytes.fromhex(digits)
    if kind in ("", "word"):
        words = rest.upper().split()
        if len(words) == 6 and all(w in WORDS for w in words):
            bits = 0
            for w in words:
                bits = (bits << 11) | WORDS.index(w)
            value = (bits >> 2).to_bytes(8, "big")
            if six_words(value).split() == words:
                return value
    return None


# --- the server ------------------------------------------------------------------------------

class Spool:
    def __init__(self, path):
        self.file = open(path, "a", encoding="ascii")

    def write(self, record):
        self.file.write(json.dumps(record) + "\n")
        self.file.flush()


class Handler:
    def __init__(self, config, spool):
        self.config = config
        self.spool = spool
        self.passwords = {u["name"]: u["password"] for u in config.get("users", [])}
        self.announced = list(config.get("mechanisms", []))

    # Announce exactly the configured AUTH line.
    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        out = [r for r in responses if not r[4:].upper().startswith("AUTH")]
        auth_allowed = any(r[4:].upper().startswith("AUTH") for r in responses)
        if auth_allowed and self.announced:
            out.insert(len(out) - 1, "250-AUTH " + " ".join(self.announced))
        return out

    async def handle_MAIL(self, server, session, envelope, address, options):
        if self.config.get("auth_required") and not session.authenticated:
            return "530 5.7.0 Authentication required"
        envelope.mail_from = address
        envelope.mail_options.extend(options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        tls = server.transport.get_extra_info("ssl_object") if server.transport else None
        self.spool.write({
            "event": "message",
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "data_b64": base64.b64encode(envelope.original_content).decode(),
            "auth_mechanism": getattr(session, "ruv_mechanism", None),
            "auth_user": getattr(session, "ruv_user", None),
            "tls": tls is not None,
            "tls_version": tls.version() if tls is not None else None,
            "ehlo": session.host_name,
        })
        return "250 OK: queued"

    def check(self, user: str, password: str) -> bool:
        if self.config.get("refuse_all"):
            return False
        return user in self.passwords and hmac.compare_digest(
            self.passwords[user].encode(), password.encode())

    # Each mechanism returns AuthResult; the user it names lands in auth_data.

    def _result(self, server, ok, user):
        server.session.ruv_attempt_user = user
        return AuthResult(success=ok, handled=False, auth_data=user)

    async def _initial(self, server, args, challenge=""):
        if len(args) > 1:
            try:
                return base64.b64decode(args[1], validate=True)
            except Exception:
                return MISSING
        return await server.challenge_auth(challenge)

    async def auth_PLAIN(self, server, args):
        blob = await self._initial(server, args)
        if blob is MISSING:
            return AuthResult(success=False, handled=True)
        parts = blob.split(b"\0")
        if len(parts) != 3:
            return self._result(server, False, None)
        user, password = parts[1].decode(errors="replace"), parts[2].decode(errors="replace")
        return self._result(server, self.check(user, password), user)

    async def auth_LOGIN(self, server, args):
        user = await self._initial(server, args, "Username:")
        if user is MISSING:
            return AuthResult(success=False, handled=True)
        password = await server.challenge_auth("Password:")
        if password is MISSING:
            return AuthResult(success=False, handled=True)
        user = user.decode(errors="replace")
        return self._result(server, self.check(user, password.decode(errors="replace")), user)

    async def _cram(self, server, digest):
        challenge = "<%d.%d@localhost>" % (os.getpid(), time.time_ns())
        blob = await server.challenge_auth(challenge)
        if blob is MISSING:
            return AuthResult(success=False, handled=True)
        user, _, answer = blob.decode(errors="replace").rpartition(" ")
        secret = self.passwords.get(user, "")
        expected = hmac.new(secret.encode(), challenge.encode(), digest).hexdigest()
        ok = (not self.config.get("refuse_all") and user in self.passwords
              and hmac.compare_digest(expected, answer))
        return self._result(server, ok, user)

    async def auth_CRAM__MD5(self, server, args):
        return await self._cram(server, hashlib.md5)

    async def auth_CRAM__SHA1(self, server, args):
        return await self._cram(server, hashlib.sha1)

    async def auth_OTP(self, server, args):
        blob = await self._initial(server, args)
        if blob is MISSING:
            return AuthResult(success=False, handled=True)
        _, _, user = blob.decode(errors="replace").partition("\0")
        otp = self.config.get("otp", {})
        alg, seq, seed = otp.get("algorithm", "md5"), otp.get("sequence", 499), otp.get("seed", "ke1234")
        answer = await server.challenge_auth("otp-%s %d %s ext" % (alg, seq, seed))
        if answer is MISSING:
            return AuthResult(success=False, handled=True)
        value = parse_otp_answer(answer.decode(errors="replace"))
        expected = otp_value(alg, self.passwords.get(user, ""), seed, seq)
        ok = (not self.config.get("refuse_all") and user in self.passwords
              and value is not None and hmac.compare_digest(value, expected))
        return self._result(server, ok, user)

    async def auth_SKEY(self, server, args):
        blob = await self._initial(server, args)
        if blob is MISSING:
            return AuthResult(success=False, handled=True)
        user = blob.decode(errors="replace")
        skey = self.config.get("skey", {})
        seq, seed = skey.get("sequence", 95), skey.get("seed", "Qa58308")
        answer = await server.challenge_auth("%d %s" % (seq, seed))
        if answer is MISSING:
            return AuthResult(success=False, handled=True)
        value = parse_otp_answer(answer.decode(errors="replace"))
        expected = otp_value("md4", self.passwords.get(user, ""), seed, seq)
        ok = (not self.config.get("refuse_all") and user in self.passwords
              and value is not None and hmac.compare_digest(value, expected))
        return self._result(server, ok, user)


class RecordingSMTP(SMTP):
    """Records every AUTH attempt (the mechanism, the user, whether it succeeded) just before
    the final reply to it goes out, so a client that has seen the reply finds the record."""

    def __init__(self, handler, spool, **kwargs):
        super().__init__(handler, **kwargs)
        self._spool = spool
        self._pending_auth = None

    @syntax("AUTH <mechanism>")
    async def smtp_AUTH(self, arg):
        words = arg.split() if arg else []
        already = bool(self.session and self.session.authenticated)
        self._pending_auth = words[0].upper() if words and not already else None
        if self.session:
            self.session.ruv_attempt_user = None
        try:
            await super().smtp_AUTH(arg)
        finally:
            self._pending_auth = None

    async def push(self, status):
        text = status.decode(errors="replace") if isinstance(status, bytes) else str(status)
        if self._pending_auth is not None and not text.startswith("334"):
            mechanism, self._pending_auth = self._pending_auth, None
            success = text.startswith("235")
            user = getattr(self.session, "ruv_attempt_user", None)
            if success:
                self.session.ruv_mechanism = mechanism
                self.session.ruv_user = user
            self._spool.write({"event": "auth", "mechanism": mechanism, "user": user,
                               "success": success})
        await super().push(status)


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        config = json.load(f)
    mode = config.get("mode", "implicit")
    spool = Spool(config["spool"])
    handler = Handler(config, spool)
    implemented = ("PLAIN", "LOGIN", "CRAM-MD5", "CRAM-SHA1", "OTP", "SKEY")
    not_announced = [m for m in implemented if m not in config.get("mechanisms", [])]

    context = None
    if mode != "plain":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(config["cert"], config["key"])

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    def factory():
        kwargs = dict(hostname="localhost", loop=loop, auth_exclude_mechanism=not_announced,
                      auth_require_tls=(mode == "starttls"), data_size_limit=64 << 20)
        if mode == "starttls":
            kwargs.update(tls_context=context, require_starttls=True)
        return RecordingSMTP(handler, spool, **kwargs)

    try:
        server = loop.run_until_complete(loop.create_server(
            factory, host=config.get("host", "127.0.0.1"), port=config.get("port", 0),
            ssl=context if mode == "implicit" else None, reuse_address=True))
    except OSError as e:
        print("FAILED %s" % e, flush=True)
        sys.exit(2)
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    loop.add_signal_handler(signal.SIGINT, loop.stop)
    print("READY %d" % server.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()
    server.close()


if __name__ == "__main__":
    main()
