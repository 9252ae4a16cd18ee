"""The numbers and record layouts the end-to-end tests read and write: the one Python copy of
what proto/records.h, proto/status.h, proto/rollo_records.h and proto/mainmsg.h say."""
import struct

# Presence codes (proto/status.h).
STATUS_OFFLINE, STATUS_CONNECTING, STATUS_ONLINE, STATUS_AWAY, STATUS_NA = 100, 200, 300, 400, 500
STATUS_QUAKE2, STATUS_SUBSPACE = 600, 615

# Server packets (proto/records.h).
PK_LOGIN, PK_LOGIN_ACCEPTED, PK_ADDRESS_INFO, PK_BUILD, PK_GREETING = 1010, 1020, 1050, 1065, 1070
PK_SIGNED_IN_ELSEWHERE = 1085
# Peer packets.
PK_MESSAGE = 1060
# How an encrypted peer session opens (outside/tether/peerwire.h).
PEER_SESSION_MAGIC = b"\xa7KNS"
PK_FILE_OFFER, PK_FILE_ACCEPTED = 1120, 1124
PK_CHAT_KEY, PK_CHAT_AWAY, PK_CHAT_BACK = 1315, 1320, 1325
PK_XFER_NEXT, PK_XFER_LAST, PK_XFER_ENTRY, PK_XFER_DONE = 1355, 1365, 1375, 1380
# The patch connection (proto/patch/patchwire.h).
PATCH_PORT = 2670
PATCH_CLIENT_UPDATE, PATCH_UPDATE_OFFER = 1070, 1090

# Commands of the main window (proto/mainmsg.h).
CMD_CHAT = 26
CMD_SCAN, CMD_QUAKE_LAUNCH, CMD_SUBSPACE_LAUNCH, CMD_TANARUS_LAUNCH, CMD_QUAKE2_INFO = 37, 39, 41, 45, 49
CMD_FILE = 57

# Directions of a communication log record.
INCOMING, OUTGOING, DIALOG = 0, 1, 2

# Bytes of one file-transfer block.
BLOCK = 2040


def frame(kind, payload=b"", extra=None):
    """One frame as tether sends it; `extra` gives the extended header."""
    if extra is None:
        return b"KV" + struct.pack("<HHH", kind, len(payload), 0) + payload
    return b"KV" + struct.pack("<HHHii", kind, len(payload), 1, extra, 0) + payload


def recv_exact(sock, count):
    """Exactly count bytes from sock; ConnectionError when it closes first."""
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise ConnectionError("the peer closed the connection")
        data += chunk
    return data


def read_frame(sock):
    """(kind, payload) of the next frame on sock, one with the plain 8-byte header."""
    kind, length, _ = struct.unpack("<HHH", recv_exact(sock, 8)[2:])
    return kind, recv_exact(sock, length)


def frame_head(buf):
    """(kind, length, header size) of the frame at the start of buf, or None before 8 bytes."""
    if len(buf) < 8:
        return None
    kind, length, flags = struct.unpack_from("<HHH", buf, 2)
    return kind, length, 16 if flags & 1 else 8


def text_field(s, size):
    b = s.encode("latin-1")[: size - 1]
    return b + b"\0" * (size - len(b))


def user_record(number, nick, email="", first="", last="", address=0):
    """One 604-byte member record (USER_INFO_STRUCT) as list.dat holds it."""
    rec = struct.pack("<I", number) + text_field(email, 51) + text_field(nick, 21)
    rec += text_field(first, 26) + text_field(last, 26)
    rec += b"\0" * 10 + b"\0" * 2 + struct.pack("<i", 0) + struct.pack("<h", 0)
    rec += b"\0" * (31 * 3 + 21 + 76) + struct.pack("<hh", 0, 0) + struct.pack("<I", address)
    rec += b"\0" * (604 - len(rec))
    assert len(rec) == 604
    return rec


def find_record(name, size):
    """A file's find record as a transfer's entry carries it."""
    name = name.encode("latin-1")
    return struct.pack("<I3QII8x", 0x20, 0, 0, 0, 0, size) + name.ljust(260, b"\0") + b"\0" * 16


def events_in(data):
    """(type, sender, text) of each event record of a pending-message file."""
    out, pos = [], 0
    while data and pos + 16 <= len(data):
        kind, length, sender = struct.unpack_from("<HHI", data, pos)
        body = data[pos + 16: pos + 16 + length]
        out.append((kind, sender, body.split(b"\0", 1)[0].decode("latin-1")))
        pos += 16 + length
    return out


def log_texts(data):
    """The texts of a communication log file, oldest first."""
    out, pos = [], 0
    while data and pos + 16 <= len(data):
        length, = struct.unpack_from("<I", data, pos)
        out.append(data[pos + 16: pos + 16 + length].split(b"\0", 1)[0].decode("latin-1"))
        pos += 20 + length
    return out
