"""What the file end-to-end test and the transfer benchmark share: files queued on a client
through a file list that its send-files dialog loads when it opens."""
import os
import struct


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def queue_files(client, files):
    """Writes the files under the client's src folder and a file list that the send-files
    dialog loads when it opens (no add-files box)."""
    src = os.path.join(client.folder, "src")
    os.makedirs(src, exist_ok=True)
    paths = []
    for name, data in files:
        with open(os.path.join(src, name), "wb") as f:
            f.write(data)
        paths.append(windows_path(os.path.join(src, name)))
    header = struct.pack("<I", 257) + b"files".ljust(1504, b"\0")
    with open(os.path.join(client.folder, "offer.kfl"), "wb") as f:
        f.write(header + b"".join(p.encode("latin-1") + b"\r\n" for p in paths))
    ini = os.path.join(client.folder, "KAV.ini")
    with open(ini, "a", newline="") as f:
        f.write(f"[Xfer]\r\nSAdd=1\r\nSLoad=1\r\nLastListPath={windows_path(client.folder)}\\\r\n"
                f"LastListFile=offer.kfl\r\n")
