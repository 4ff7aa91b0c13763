"""Reads a host's product files directly, without vxmodinstall: the
placeholder blocks and the records they hold, and a snapshot of every file
(product and state directory) to tell whether a run wrote anything."""

import hashlib
import os

AREA = 2592  # the record area at the start of each placeholder block
STATE_DIR = ".vxmodinstall"


def block_text():
    slots = []
    for slot in range(256):
        slots.append("VORLAXEN_INSTALLER_REPLACE_%04x%s" % (slot, "_" if slot < 255 else ""))
    return "".join(slots).encode()


BLOCK = block_text()
TAIL = BLOCK[AREA:]  # what an installed block still holds behind its record


def fields_of(record):
    """The six texts that vxmodinstall writes for a record given as the
    module takes it (accctl a bool)."""
    return (
        record["instance"],
        str(record["port"]),
        record["admin"],
        record["insthome"],
        record["daemonhome"],
        "Y" if record["accctl"] else "N",
    )


def blocks_of(data):
    """Each placeholder block of a file's bytes: "pristine", or the tuple of
    the six texts its record area starts with."""
    found = []
    pos = data.find(TAIL)
    while pos >= 0:
        start = pos - AREA
        if start >= 0:
            area = data[start:pos]
            if area == BLOCK[:AREA]:
                found.append("pristine")
            else:
                texts = area.split(b"\0")
                found.append(tuple(t.decode("utf-8", "surrogateescape") for t in texts[:6]))
        pos = data.find(TAIL, pos + len(TAIL))
    return found


def product_files(root):
    """The product's files under root (the state directory left out) that
    hold at least one block, as paths relative to root."""
    files = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d != STATE_DIR)
        for name in sorted(filenames):
            path = os.path.join(dirpath, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                if blocks_of(f.read()):
                    files.append(os.path.relpath(path, root))
    return files


def records(root):
    """{relative path: [block, ...]} for every product file under root."""
    out = {}
    for rel in product_files(root):
        with open(os.path.join(root, rel), "rb") as f:
            out[rel] = blocks_of(f.read())
    return out


def holds(root, record):
    """The files under root of which some block does not hold record (empty
    when every block of every file does), with what they hold."""
    want = fields_of(record)
    return {rel: blocks for rel, blocks in records(root).items() if any(b != want for b in blocks)}


def snapshot(root):
    """{relative path: (mtime_ns, size, sha256)} for every file under root,
    the state directory's backups and journal included."""
    snap = {}
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for name in filenames:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            digest = ""
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
            snap[os.path.relpath(path, root)] = (st.st_mtime_ns, st.st_size, digest)
    return snap


def snapshot_changes(before, after):
    """Readable lines naming each file added, removed or changed."""
    lines = []
    for rel in sorted(set(before) | set(after)):
        if rel not in after:
            lines.append("removed " + rel)
        elif rel not in before:
            lines.append("added " + rel)
        elif before[rel] != after[rel]:
            b, a = before[rel], after[rel]
            what = []
            if b[0] != a[0]:
                what.append("mtime")
            if b[1:] != a[1:]:
                what.append("bytes")
            lines.append("%s %s" % ("/".join(what), rel))
    return lines


def backups(root):
    """{relative path: sha256} of the backups in the state directory."""
    snap = snapshot(os.path.join(root, STATE_DIR)) if os.path.isdir(os.path.join(root, STATE_DIR)) else {}
    return {rel: v[2] for rel, v in snap.items() if rel.startswith("backup/")}


def journal_pending(root):
    return os.path.exists(os.path.join(root, STATE_DIR, "journal"))
