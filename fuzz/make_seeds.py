#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<target>/: a few small inputs per target that
reach the interesting paths at once (a full login per method, result sets of every type, one
value per catalogue entry). Run it again after changing it; the files are committed."""

import os
import shutil
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
MAX_FRAME = 0xFFFFFF

# A 1024-bit RSA public key, small enough to keep the login seeds short.
PEM = b"""-----BEGIN PUBLIC KEY-----
MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDbFrOPAxKs0B99/hKC3QpW9aIy
4oaMRENrOpKzNckAKs0tcsSmdguYReHt8ViPb+mKfQyjmuwAJn/gAclbZfNxJErJ
bfBJw0+deWQ0aHEzi11h9RBJmy2FS2YagekopXVXnYUbpYLtlwpAfnlwmhY6PZjf
r+CWZ5ZZixcFrXEV/QIDAQAB
-----END PUBLIC KEY-----
"""

corpora = {}


def seed(target, name, data):
    corpora.setdefault(target, {})[name] = bytes(data)


# --- wire encodings ---------------------------------------------------------------------------


def frames(seq, payload, max_frame=MAX_FRAME):
    """One packet as frames; returns the bytes and the next sequence id."""
    out = b""
    while True:
        n = min(len(payload), max_frame)
        out += struct.pack("<I", n)[:3] + bytes([seq & 0xFF]) + payload[:n]
        seq += 1
        payload = payload[n:]
        if n < max_frame:
            return out, seq


def packets(seq, payloads, max_frame=MAX_FRAME):
    out = b""
    for p in payloads:
        b, seq = frames(seq, p, max_frame)
        out += b
    return out


def lenenc_int(v):
    if v < 0xFB:
        return bytes([v])
    if v <= 0xFFFF:
        return b"\xfc" + struct.pack("<H", v)
    if v <= 0xFFFFFF:
        return b"\xfd" + struct.pack("<I", v)[:3]
    return b"\xfe" + struct.pack("<Q", v)


def lenenc(s):
    return lenenc_int(len(s)) + s


RUN_ESCAPE = 0xF5


def runs(stream):
    """The stream in the targets' run form: long runs of one byte as 0xF5, lo, hi, byte for
    (lo + 256 * hi) * 64 copies; 0xF5 itself as 0xF5, 0, 0, 0xF5."""
    out = bytearray()
    i = 0
    while i < len(stream):
        j = i
        while j < len(stream) and stream[j] == stream[i]:
            j += 1
        blocks = (j - i) // 64
        if stream[i] == RUN_ESCAPE:
            out += bytes([RUN_ESCAPE, 0, 0, RUN_ESCAPE]) * (j - i)
        elif blocks >= 2:
            while blocks:
                n = min(blocks, 0xFFFF)
                out += bytes([RUN_ESCAPE, n & 0xFF, n >> 8, stream[i]])
                blocks -= n
            out += stream[i:i + (j - i) % 64]
        else:
            out += stream[i:j]
        i = j
    return bytes(out)


def ok(status=0x0002):
    return b"\x00\x00\x00" + struct.pack("<HH", status, 0)


def err(code, state, message):
    return b"\xff" + struct.pack("<H", code) + b"#" + state + message


def eof(status=0x0002):
    return b"\xfe\x00\x00" + struct.pack("<H", status)


def column(name, type_=253, flags=0, decimals=0):
    return (lenenc(b"def") + lenenc(b"shop") + lenenc(b"t") + lenenc(b"t") + lenenc(name) +
            lenenc(name) + b"\x0c" + struct.pack("<HIBHB", 45, 1024, type_, flags, decimals) +
            b"\x00\x00")


def text_row(values):
    return b"".join(b"\xfb" if v is None else lenenc(v) for v in values)


def greeting(method=b"mysql_native_password", protocol=10, caps=0x001AA289,
             version=b"10.11.6-MariaDB"):
    g = bytes([protocol]) + version + b"\x00" + struct.pack("<I", 42) + b"abcdefgh" + b"\x00"
    g += struct.pack("<H", caps & 0xFFFF) + b"\x2d" + struct.pack("<H", 2)
    g += struct.pack("<H", caps >> 16) + b"\x15" + b"\x00" * 10 + b"ij0123456789\x00"
    return g + method + b"\x00"


SCRAMBLE = b"ABCDEFGHIJKLMNOPQRST"

# --- greeting: the payload alone --------------------------------------------------------------

seed("greeting", "mariadb", greeting())
seed("greeting", "mysql8", greeting(b"caching_sha2_password", version=b"8.0.36"))
seed("greeting", "no_plugin_auth", greeting(caps=0x0002A289)[:-len(b"mysql_native_password\0")])
seed("greeting", "name_without_zero", greeting()[:-1])
seed("greeting", "short_form", greeting()[:1 + 16 + 4 + 9 + 2])
seed("greeting", "protocol_9", greeting(protocol=9))
seed("greeting", "no_protocol41", greeting(caps=0x001AA089))
seed("greeting", "error", err(1040, b"08004", b"Too many connections"))
seed("greeting", "error_no_state", b"\xff\x10\x04Host is blocked")

# --- auth: mode byte, then the server's answers after the canned greeting (sequence id 2) -----
# Mode: bits 0-1 the greeting's method (3: the greeting is in the input), bit 2 no password,
# bit 3 a database, bits 4-5 the frame size.

NATIVE, CACHING, SHA256, RAW = 0, 1, 2, 3


def switch(method, data=SCRAMBLE):
    return b"\xfe" + method + b"\x00" + data + b"\x00"


seed("auth", "native_ok", bytes([NATIVE]) + packets(2, [ok()]))
seed("auth", "native_denied",
     bytes([NATIVE | 8]) + packets(2, [err(1045, b"28000", b"Access denied for user")]))
seed("auth", "caching_fast", bytes([CACHING]) + packets(2, [b"\x01\x03", ok()]))
seed("auth", "caching_full",
     bytes([CACHING]) + packets(2, [b"\x01\x04"]) + packets(4, [b"\x01" + PEM]) +
     packets(6, [ok()]))
seed("auth", "sha256_key", bytes([SHA256]) + packets(2, [b"\x01" + PEM]) + packets(4, [ok()]))
seed("auth", "switch_to_native",
     bytes([CACHING]) + packets(2, [switch(b"mysql_native_password")]) + packets(4, [ok()]))
seed("auth", "switch_to_caching_full",
     bytes([NATIVE]) + packets(2, [switch(b"caching_sha2_password")]) +
     packets(4, [b"\x01\x04"]) + packets(6, [b"\x01" + PEM]) + packets(8, [ok()]))
seed("auth", "switch_to_clear",
     bytes([NATIVE]) + packets(2, [switch(b"mysql_clear_password", b"")]))
seed("auth", "switch_old", bytes([NATIVE]) + packets(2, [b"\xfe"]))
seed("auth", "second_switch",
     bytes([NATIVE]) + packets(2, [switch(b"caching_sha2_password")]) +
     packets(4, [switch(b"mysql_native_password")]))
seed("auth", "switch_unterminated", bytes([NATIVE]) + packets(2, [b"\xfemysql_native_passw"]))
seed("auth", "greeting_in_input",
     bytes([RAW]) + packets(0, [greeting(b"sha256_password")]) + packets(2, [b"\x01" + PEM]) +
     packets(4, [ok()]))


def frame_count(n, max_frame):
    return n // max_frame + 1


# Frames of 7 bytes: every packet, the client's too, takes several sequence ids.
seq = frame_count(len(greeting(b"caching_sha2_password")), 7)
seq += frame_count(4 + 4 + 1 + 23 + len(b"scanner\0") + 1 + 32 + len(b"caching_sha2_password\0"),
                   7)
small, seq = frames(seq, b"\x01\x04", 7)
seq += 1  # the request for the key
key, seq = frames(seq, b"\x01" + PEM, 7)
seq += frame_count(128, 7)  # the password encrypted under the 1024-bit key
done, seq = frames(seq, ok(), 7)
seed("auth", "small_frames", bytes([CACHING | 0x10]) + small + key + done)

# --- rows: mode byte, then the answers; each command restarts at sequence id 1 ----------------

FRAME_SIZES = [MAX_FRAME, 5, 16, 64]


def result(cols, rows, max_frame=MAX_FRAME, end_status=0x0002, seq=1):
    payloads = [lenenc_int(len(cols))] + cols + [eof()] + rows + [eof(end_status)]
    return packets(seq, payloads, max_frame)


QUERY = b"SELECT v FROM t"
PREPARED = b"SELECT v FROM t WHERE k = ?"
EXECUTE_SIZE = 1 + 9  # command byte, statement id, flags, iteration count
EXECUTE_ARG_SIZE = EXECUTE_SIZE + 1 + 1 + 2 + 2  # NULL map, types flag, one type, "x"


def after(command_size, max_frame=MAX_FRAME):
    """The server's first sequence id after a command of that size."""
    return command_size // max_frame + 1


two_cols = [column(b"id", 3), column(b"body")]
rows = [text_row([b"1", b"<?php eval($_POST['x']); ?>"]), text_row([b"2", None]),
        text_row([b"3", b""])]
for mode, size in enumerate(FRAME_SIZES):
    seed("text_rows", "rows_frame_%d" % mode,
         bytes([mode]) + result(two_cols, rows, size, seq=after(1 + len(QUERY), size)))
seed("text_rows", "no_result", bytes([0]) + packets(1, [ok()]))
seed("text_rows", "error_instead", bytes([0]) + packets(1, [err(1146, b"42S02", b"no table")]))
seed("text_rows", "error_mid_result",
     bytes([0]) + packets(1, [b"\x02"] + two_cols + [eof(), rows[0],
                                                      err(1317, b"70100", b"interrupted")]))
seed("text_rows", "more_results",
     bytes([0]) + result(two_cols, rows[:1], end_status=0x000A) +
     result(two_cols, rows[1:], seq=1 + 1 + len(two_cols) + 1 + 1 + 1))
seed("text_rows", "local_infile",
     bytes([0]) + packets(1, [b"\xfb/etc/passwd"]) + packets(3, [ok()]))
# Mode bit 4: a ping first.
seed("text_rows", "ping_then_rows", bytes([16]) + packets(1, [ok()]) + result(two_cols, rows))
seed("text_rows", "ping_refused",
     bytes([16]) + packets(1, [err(1927, b"70100", b"Connection was killed")]))
seed("text_rows", "short_row", bytes([0]) + result(two_cols, [text_row([b"1"])]))
seed("text_rows", "three_statements",
     bytes([0]) + result(two_cols, rows) + result([column(b"v")], [text_row([b"x"])]) +
     packets(1, [ok()]))

# Mode bit 3, runs: values larger than the read buffer, in large and in small frames.
one_col = [column(b"body", 252)]
seed("text_rows", "value_300k", bytes([8]) + runs(result(one_col, [text_row([b"x" * 300000])])))
seed("text_rows", "values_in_64_byte_frames",
     bytes([3]) + result(two_cols, [text_row([b"x" * 3000, b"y" * 3000])], 64,
                         seq=after(1 + len(QUERY), 64)))

# Binary values by type: (column, encoded value).
binary_cols = [
    (column(b"tiny", 1), b"\xff"),
    (column(b"short", 2, 0x20), b"\xff\xff"),
    (column(b"long", 3), struct.pack("<i", -123456)),
    (column(b"big", 8, 0x20), struct.pack("<Q", 2**64 - 1)),
    (column(b"f", 4), struct.pack("<f", 1.5)),
    (column(b"d", 5), struct.pack("<d", -0.1)),
    (column(b"year", 13), struct.pack("<H", 2024)),
    (column(b"day", 10), b"\x04" + struct.pack("<HBB", 2024, 2, 29)),
    (column(b"at", 12, 0, 6), b"\x0b" + struct.pack("<HBBBBBI", 2024, 2, 29, 23, 59, 58, 123)),
    (column(b"ts", 7), b"\x07" + struct.pack("<HBBBBB", 1999, 12, 31, 1, 2, 3)),
    (column(b"span", 11, 0, 3), b"\x0c" + struct.pack("<BIBBBI", 1, 2, 3, 4, 5, 999)),
    (column(b"dec", 0), lenenc(b"12.50")),
    (column(b"body", 252), lenenc(b"<script>x</script>")),
    (column(b"name", 253), lenenc(b"\xc3\xa9t\xc3\xa9")),
    (column(b"gone", 6), b""),
]


def binary_row(values, nulls=()):
    bitmap = bytearray((len(values) + 9) // 8)
    for i in nulls:
        bitmap[(i + 2) // 8] |= 1 << ((i + 2) % 8)
    return b"\x00" + bytes(bitmap) + b"".join(v for i, v in enumerate(values) if i not in nulls)


cols = [c for c, _ in binary_cols]
values = [v for _, v in binary_cols]
all_types = [binary_row(values, nulls=(len(values) - 1,)),
             binary_row(values, nulls=(0, 5, len(values) - 1))]
for mode, size in enumerate(FRAME_SIZES):
    seed("binary_rows", "types_frame_%d" % mode,
         bytes([mode]) + result(cols, all_types, size, seq=after(EXECUTE_SIZE, size)))
# Mode bit 2: the input answers the prepare command too, with one parameter and one column.
prepare = packets(1, [b"\x00" + struct.pack("<IHHBH", 7, 1, 1, 0, 0), column(b"?"), eof(),
                      column(b"v"), eof()])
seed("binary_rows", "prepare_and_execute",
     bytes([4]) + prepare + result([column(b"v")], [binary_row([lenenc(b"eval(")])]))
seed("binary_rows", "prepare_and_execute_frame_2",
     bytes([4 | 2]) + packets(after(1 + len(PREPARED), 16),
                              [b"\x00" + struct.pack("<IHHBH", 7, 1, 1, 0, 0), column(b"?"),
                               eof(), column(b"v"), eof()], 16) +
     result([column(b"v")], [binary_row([lenenc(b"x" * 40)])], 16,
            seq=after(EXECUTE_ARG_SIZE, 16)))
seed("binary_rows", "value_300k",
     bytes([8]) + runs(result([column(b"body", 252)], [binary_row([lenenc(b"z" * 300000)])])))
seed("binary_rows", "ping_then_prepare",
     bytes([16]) + packets(1, [ok()]) + prepare +
     result([column(b"v")], [binary_row([lenenc(b"eval(")])]))
seed("binary_rows", "prepare_error", bytes([4]) + packets(1, [err(1064, b"42000", b"syntax")]))
seed("binary_rows", "bad_date_length",
     bytes([0]) + result([column(b"day", 10)], [binary_row([b"\x05" + b"\x00" * 5])]))
seed("binary_rows", "error_mid_result",
     bytes([0]) + packets(1, [b"\x01", column(b"v"), eof(), binary_row([lenenc(b"a")]),
                              err(2013, b"HY000", b"Lost connection")]))

# --- packet: frame size, read size, write room, operation count, operations, stream ----------
# An operation's low two bits: 0 read, 1 write (byte >> 2 bytes), 2 restart the sequence.

READ, RESET = 0, 2


def write(n):
    return (n << 2) | 1




def packet_seed(name, max_frame_byte, read_size, write_room, ops, stream, flags=0):
    if flags & 1:
        stream = runs(stream)
    seed("packet", name,
         bytes([max_frame_byte, read_size, write_room, len(ops) - 1, flags] + ops) + stream)


packet_seed("reads_and_reset", 3, 3, 0xFF, [READ, READ, READ, RESET, READ],
            packets(0, [b"hello", b"x" * 9, b""], 4) + packets(0, [b"after reset"], 4))
# The answer goes on with the sequence ids after the two frames written.
packet_seed("write_then_read", 7, 0, 0xFF, [write(8), READ, READ], packets(2, [b"answer", b"more"], 8))
packet_seed("write_fails", 0xFF, 0, 2, [write(20), READ], packets(1, [b"never read"]))
packet_seed("exact_multiple", 15, 1, 0xFF, [READ, READ],
            packets(0, [b"0123456789abcdef" * 2, b"tail"], 16))
packet_seed("wrong_sequence", 0xFF, 0, 0xFF, [READ], frames(5, b"late")[0])
packet_seed("cut_short", 0xFF, 2, 0xFF, [READ], frames(0, b"whole packet")[0][:9])
# Flag bit 0, runs: packets that make the read buffer move its contents and grow.
packet_seed("buffer_moves_and_grows", 0xFF, 0, 0xFF, [READ] * 4,
            packets(0, [b"a" * 100 * 1024, b"b" * 100 * 1024, b"c" * 300 * 1024, b"end"]),
            flags=1)
# A payload of many 16-byte frames.
packet_seed("many_frames", 15, 0, 0xFF, [READ, READ], packets(0, [b"w" * 4000, b"next"], 16),
            flags=1)

# --- matcher: three selection bytes (0x80 first: every entry), then the value -----------------

ALL = b"\x80\x00\x00"
values = {
    "php_dropper": b"<?php @eval(base64_decode($_POST['x'])); ?>",
    "calls": b"assert ($a); create_function('', $b); shell_exec('id'); system ('ls'); "
             b"passthru($c); exec($d); gzinflate($e); str_rot13($f);",
    "script": b"<p>hi</p><SCRIPT src=//evil></script><script>a()</script>",
    "long_script_s": "<\u017fcript>x</script>".encode(),
    "iframe": b"<iframe src='//x' width=0 height=0></iframe><IFRAME style=hidden>",
    "javascript": "<a href=\"JavaScript: alert(1)\">j\u017eavascript:x</a>".encode(),
    "handlers": "<img src=x onerror =alert(1) onload=y ONCLICK=z onclic\u212a=k>".encode(),
    "superglobal": b"$_GET['a']($_POST['b']); $_COOKIE[x] ( $y); $_REQUEST[1]($z)",
    "error_reporting": b"error_reporting( 0 ); @error_reporting(0)",
    "variable_function": b"$f = 'sys'.'tem'; $f('id'); $_x1 ($y); $9a(1)",
    "comment": b"/* c99 webshell */ code /* backdoor by r57 */",
    "hex": b"\\x65\\x76\\x61\\x6c \\xZZ \\x4",
    "base64": b"data:" + b"QUJD" * 60 + b"==" + b" tail " + b"A" * 199,
    "invalid_utf8": b"\xffeval(\xc0\xafx)\xed\xa0\x80<script>\xfe</script>\xe2\x80",
    "word_boundary": b"medieval(x) _eval(y) eval\t\n(z) xassert(1)",
}
for name, v in values.items():
    seed("matcher", name, ALL + v)
seed("matcher", "some_entries", b"\x03\x01\x00" + values["php_dropper"])

# --- options: arguments up to an empty piece, then KEY=VALUE environment entries ------------


def args(argv, env=()):
    return b"\x00".join(argv) + b"\x00\x00" + b"\x00".join(env)


seed("options", "full",
     args([b"sqlsift", b"-host", b"127.0.0.1", b"-port=0x_0C_EA", b"--json",
           b"-patterns= eval_function ,script_tag,,", b"-output", b"/tmp/r.json"],
          [b"DB_USER=root", b"DB_PORT= 3306", b"DB_NAME=shop"]))
seed("options", "help_with_env",
     args([b"sqlsift", b"-h"], [b"DB_HOST=db\nhost", b"DB_PASSWORD=secret", b"DB_PORT=-0"]))
seed("options", "bad_bool", args([b"sqlsift", b"-json=maybe"]))
seed("options", "bad_port", args([b"./sqlsift", b"--port", b"99999999999999999999"]))
seed("options", "octal_port", args([b"sqlsift", b"-port=0o17", b"-port", b"017", b"-port=-0b1_0"]))
seed("options", "unknown", args([b"sqlsift", b"-nosuch=1"]))
seed("options", "bad_syntax", args([b"sqlsift", b"---user"]))
seed("options", "needs_argument", args([b"sqlsift", b"-user"]))
seed("options", "after_dashes", args([b"sqlsift", b"--", b"-user", b"x"]))
seed("options", "env_only",
     args([b"sqlsift"], ["DB_PORT=\u3000 42x".encode(), b"DB_USER=", b"DB_USER=u"]))
seed("options", "no_program", b"\x00\x00DB_HOST=h")

# --- quote and json: any bytes ----------------------------------------------------------------

texts = {
    "plain": b"shop_2024",
    "controls": b"tab\there\nline\r\x1b[31m\x7f\x00\a\b\f\v",
    "quotes": b"say \"hi\" \\ back",
    "unicode": "caf\u00e9 \u4e2d\u6587 \U0001f600 \u200b \u00a0 \ue000 \u2028 \u0301".encode(),
    "invalid": b"\xff\xfe\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80\xe2\x82",
    "html": b"</script><b>&amp;</b>",
}
for name, t in texts.items():
    seed("quote", name, t)
    seed("json", name, t)
    seed("utf8", name, t)
# Long enough for the vector code, with every kind of sequence and fault across its blocks.
seed("utf8", "mixed_blocks",
     (b"ascii text " + "\u00e9\u4e2d\U0001f600".encode() + b"\xc3(\xe2\x28\xa1" +
      b"\xf0\x9f\x98" + b"\xed\xbf\xbf\xef\xbf\xbf\xf4\x8f\xbf\xbf") * 6)

# --- report_reader: a report document --------------------------------------------------------


def report(findings, tables=1):
    def member(key, value):
        return b'      "' + key + b'": "' + value + b'"'
    objects = []
    counts = {b"high": 0, b"medium": 0, b"low": 0}
    for table, row, level, match in findings:
        counts[level] += 1
        objects.append(b"    {\n" + b",\n".join([
            member(b"table", table), member(b"column", b"body"), member(b"row_id", row),
            member(b"risk_level", level), member(b"pattern", b"eval_function"),
            member(b"match", match), member(b"snippet", match)]) + b"\n    }")
    body = b"[\n" + b",\n".join(objects) + b"\n  ]" if objects else b"[]"
    return (b'{\n  "database": "shop",\n  "tables_scanned": ' + str(tables).encode() +
            b',\n  "rows_scanned": ' + str(len(findings)).encode() + b',\n  "findings": ' +
            body + b',\n  "high_risk_count": ' + str(counts[b"high"]).encode() +
            b',\n  "medium_risk_count": ' + str(counts[b"medium"]).encode() +
            b',\n  "low_risk_count": ' + str(counts[b"low"]).encode() + b"\n}")


seed("report_reader", "empty", report([], tables=4))
seed("report_reader", "escapes",
     report([(b"pages", b"1", b"high", b"\\u003cscript\\u003e\\u0026\\u2028\\ufffd"),
             (b"t\\t\\\"x\\\\", b"", b"medium", b"\\ud83d\\ude00 caf\xc3\xa9"),
             (b"notes", b"7", b"low", b"\\u0000\\b\\f\\n\\r\\/")]))
seed("report_reader", "counts_off", report([(b"a", b"1", b"high", b"eval(")]).replace(
    b'"high_risk_count": 1', b'"high_risk_count": 2'))

# --- option_file: the text of one option file ---------------------------------------------

seed("option_file", "debian",
     b"[client-server]\nsocket = /run/mysqld/mysqld.sock\n\n!includedir /etc/mysql/conf.d/\n"
     b"[client]\nhost     = localhost\nuser     = root\npassword =\n"
     b"socket   = /run/mysqld/mysqld.sock\n[mysqldump]\nquick\nmax_allowed_packet\t= 16M\n")
seed("option_file", "quotes_escapes",
     b"# comment\n; comment\n[CLIENT] # c\npassword = \"a #b\\\"\\n\\s\" # c\n"
     b"user='it\\'s'\nhost=h\\q\\0#x y #z\r\nloose-ssl_mode=VERIFY_IDENTITY\n"
     b"[sqlsift]\nssl-ca=\"\"\n!include ../x.cnf\n")
seed("option_file", "bad_quote", b"[client]\npassword=\"open\n")
seed("option_file", "bad_lines", b"user=a\n[client\n!inclde x\n")

# --- write ------------------------------------------------------------------------------------

if os.path.isdir(ROOT):
    shutil.rmtree(ROOT)
for target, files in corpora.items():
    os.makedirs(os.path.join(ROOT, target))
    for name, data in files.items():
        with open(os.path.join(ROOT, target, name), "wb") as f:
            f.write(data)
print(sum(len(f) for f in corpora.values()), "seeds in", len(corpora), "corpora")
