"""Snapshot bundles for the pull tests: ZIP archives made with zipfile, the
version records that describe them, and byte edits that break an archive in
one chosen way.

    files = {"main.tex": b"...", "chapters/one.tex": b"..."}
    bundle = archive(files.items())
    answer = record("algebra-notes", 3, files)

An entry given to `archive` is (name, data), (name, data, external_attr) or
(name, data, external_attr or None, extra field bytes); entries are written
in the order given, deflated unless `stored` is true.
"""

import hashlib
import io
import struct
import zipfile
import zlib

UNIX = 3  # create_system of an entry made on Unix
DIRECTORY_ATTR = 0o040755 << 16
SYMLINK_ATTR = 0o120777 << 16

_LOCAL = struct.Struct("<4s5H3L2H")  # local file header before the name
_CENTRAL = struct.Struct("<4s6H3L5H2L")  # central directory entry before the name
_END = struct.Struct("<4s4H2LH")  # end of central directory record
_ZIP64_EXTRA = 0x0001
_UNICODE_PATH_EXTRA = 0x7075
_CRC_AT = 14  # offset of the CRC-32 in a local header
_CENTRAL_CRC_AT = 16  # ... and in a central directory entry


def hex_digest(data):
    return hashlib.sha256(data).hexdigest()


def combined_hash(files):
    """The hash naming a whole snapshot: for each path in byte order, the path,
    a NUL and the file's raw SHA-256 digest."""
    whole = hashlib.sha256()
    for path in sorted(files, key=str.encode):
        whole.update(path.encode() + b"\0" + hashlib.sha256(files[path]).digest())
    return whole.hexdigest()


def inventory(files):
    return [{"path": p, "bytes": len(d), "sha256": hex_digest(d)} for p, d in files.items()]


def record(work_id, version, files):
    """The version record the service gives for a snapshot holding `files`."""
    return {"work_id": work_id, "version": version, "files": inventory(files),
            "sha256": combined_hash(files)}


def archive(entries, stored=False):
    out = io.BytesIO()
    method = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
    with zipfile.ZipFile(out, "w", compression=method) as zf:
        for name, data, *more in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
            info.compress_type = method
            info.create_system = UNIX
            info.external_attr = more[0] if more and more[0] is not None else 0o644 << 16
            if len(more) > 1:
                info.extra = more[1]
            zf.writestr(info, data)
    return out.getvalue()


def unicode_path(stored, shown):
    """An Info-ZIP Unicode Path extra field that names `shown` for an entry
    stored as `stored` (its CRC-32 is that of the stored name, so readers
    that honour the field take it)."""
    shown = shown.encode()
    return struct.pack("<HHBL", _UNICODE_PATH_EXTRA, 5 + len(shown), 1,
                       zlib.crc32(stored.encode())) + shown


def enormous(name, declared, data=b"0" * 1000):
    """An archive of one deflated entry whose headers declare `declared`
    uncompressed bytes (beyond 4 GiB through ZIP64 fields)."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED) as zf:
        info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
        info.compress_type = zipfile.ZIP_DEFLATED
        info.create_system = UNIX
        with zf.open(info, "w", force_zip64=True) as f:
            f.write(data)
        info.file_size = declared  # what the central directory will say
    return declare_size(out.getvalue(), name, declared)


def _headers(bundle):
    """(name, local header offset, central entry offset) for every entry."""
    end = bundle.rindex(b"PK\x05\x06")
    *_, size, offset, _ = _END.unpack_from(bundle, end)
    at, found = offset, []
    while at < offset + size:
        fields = _CENTRAL.unpack_from(bundle, at)
        name_len, extra_len, comment_len, local = fields[10], fields[11], fields[12], fields[16]
        name = bundle[at + _CENTRAL.size:at + _CENTRAL.size + name_len].decode()
        found.append((name, local, at))
        at += _CENTRAL.size + name_len + extra_len + comment_len
    return found


def _header(bundle, name):
    for entry, local, central in _headers(bundle):
        if entry == name:
            return local, central
    raise KeyError(name)


def _zip64_field(bundle, extra_start, extra_len):
    """Where the data of the ZIP64 extra field begin: the uncompressed size,
    then the compressed size."""
    at = extra_start
    while at < extra_start + extra_len:
        tag, length = struct.unpack_from("<HH", bundle, at)
        if tag == _ZIP64_EXTRA and length >= 16:
            return at + 4
        at += 4 + length
    raise ValueError("no ZIP64 field with both sizes")


def declare_size(bundle, name, size):
    """`bundle` with entry `name` declaring `size` uncompressed bytes in both
    its local header and its central directory entry; a size of 4 GiB or more
    goes into the entry's ZIP64 field, which must be there already."""
    out = bytearray(bundle)
    local, central = _header(bundle, name)
    for at, layout, sizes_at, lengths_at in ((local, _LOCAL, 18, 26), (central, _CENTRAL, 20, 28)):
        compressed, uncompressed = struct.unpack_from("<LL", out, at + sizes_at)
        if size < 0xFFFFFFFF and uncompressed != 0xFFFFFFFF:
            struct.pack_into("<L", out, at + sizes_at + 4, size)
            continue
        name_len, extra_len = struct.unpack_from("<HH", out, at + lengths_at)
        field = _zip64_field(out, at + layout.size + name_len, extra_len)
        if compressed == 0xFFFFFFFF:
            compressed = struct.unpack_from("<Q", out, field + 8)[0]
        struct.pack_into("<LL", out, at + sizes_at, 0xFFFFFFFF, 0xFFFFFFFF)
        struct.pack_into("<QQ", out, field, size, compressed)
    return bytes(out)


def flip_crc(bundle, name):
    """`bundle` with the CRC-32 of entry `name` changed in both headers."""
    out = bytearray(bundle)
    local, central = _header(bundle, name)
    out[local + _CRC_AT] ^= 0xFF
    out[central + _CENTRAL_CRC_AT] ^= 0xFF
    return bytes(out)


def flip_data(bundle, name):
    """`bundle` with the first data byte of entry `name` changed."""
    out = bytearray(bundle)
    local, _ = _header(bundle, name)
    name_len, extra_len = struct.unpack_from("<HH", out, local + 26)
    out[local + _LOCAL.size + name_len + extra_len] ^= 0xFF
    return bytes(out)


def rename(bundle, name, stored):
    """`bundle` with entry `name` stored as the bytes `stored` (of the same
    length) in both its local header and its central directory entry."""
    out = bytearray(bundle)
    assert len(stored) == len(name.encode())
    local, central = _header(bundle, name)
    out[local + _LOCAL.size:local + _LOCAL.size + len(stored)] = stored
    out[central + _CENTRAL.size:central + _CENTRAL.size + len(stored)] = stored
    return bytes(out)
