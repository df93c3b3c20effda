#!/usr/bin/env python3
"""A small, real stand-in of the service korvane talks to, for trying
korvane out and for its journey tests.

    python3 sandbox/server.py --port 0 --data /tmp/korvane-sandbox

It prints its origin (http://127.0.0.1:PORT) on standard output once it
listens, keeps its state in DATA/sandbox.sqlite3 and the packages it serves
in DATA/bundles/WORK/VERSION.zip (proposals in DATA/revisions/WORK/ID.zip),
and stops cleanly on SIGINT or SIGTERM. sandbox/README.md lists the routes
and the package rules. Python 3 standard library only.
"""

import argparse
import functools
import hashlib
import hmac
import http.server
import io
import json
import os
import re
import secrets
import signal
import socket
import sqlite3
import sys
import threading
import time
import traceback
import urllib.parse
import zipfile
import zlib

SESSION_COOKIE = "korvane_session"
SESSION_SECONDS = 30 * 24 * 3600

MAX_FILES = 200
MAX_FILE_BYTES = 12 * 1024 * 1024
MAX_EXPANDED_BYTES = 32 * 1024 * 1024
MAX_COMPRESSED_BYTES = 32 * 1024 * 1024
MAX_FORM_BYTES = MAX_COMPRESSED_BYTES + 1024 * 1024  # the package and its text fields
MAX_JSON_BYTES = 1024 * 1024
MAX_COMMENT_BYTES = 64 * 1024

LIST_LIMIT_DEFAULT = 20
LIST_LIMIT_MAX = 100

COMMENT_STATES = ("open", "suspected", "counterexample", "confirmed", "fixed", "closed")
USERNAME = re.compile(r"[a-z0-9][a-z0-9_-]{2,39}")
WORK_ID = r"[a-z0-9][a-z0-9-]{2,79}"
HEX_ID = r"[0-9a-f]{32}"

SCRYPT = {"n": 2 ** 14, "r": 8, "p": 1, "dklen": 32}

# A fixed time for every entry of a served bundle: the same files always
# make the same bytes.
ZIP_TIME = (2000, 1, 1, 0, 0, 0)


class ApiError(Exception):
    """A refusal: the status and the text of the answer's `error` member."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


def now():
    return int(time.time())


def rfc3339(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


# ---------------------------------------------------------------- packages

def combined_hash(files):
    """SHA-256 over every file in byte order of its path: the path in UTF-8,
    a zero byte and the 32 raw bytes of the file's own SHA-256."""
    whole = hashlib.sha256()
    for path in sorted(files, key=lambda p: p.encode("utf-8")):
        whole.update(path.encode("utf-8") + b"\0" + hashlib.sha256(files[path]).digest())
    return whole.hexdigest()


def inventory(files):
    return [{"path": p, "bytes": len(files[p]), "sha256": hashlib.sha256(files[p]).hexdigest()}
            for p in sorted(files, key=lambda p: p.encode("utf-8"))]


_DEVICES = {"CON", "PRN", "AUX", "NUL"} | {f"{d}{i}" for d in ("COM", "LPT") for i in range(1, 10)}
_BAD_CHARACTERS = set('<>"|?*\\:')


def unsafe_reason(path):
    """None when `path` is a safe relative path for a package, else why not."""
    if not path or path.startswith("/"):
        return "absolute or empty"
    for segment in path.split("/"):
        if segment in ("", ".", ".."):
            return "empty, . or .. segment"
        if segment.endswith((".", " ")):
            return "segment ends in a full stop or space"
        if any(ord(c) < 32 or ord(c) == 127 or c in _BAD_CHARACTERS for c in segment):
            return "forbidden character"
        if segment.split(".", 1)[0].upper() in _DEVICES:
            return "reserved device name"
    return None


def read_package(blob):
    """The files of an uploaded ZIP (path -> bytes), or ApiError(400)."""
    if len(blob) > MAX_COMPRESSED_BYTES:
        raise ApiError(400, "Package exceeds 32 MiB compressed")
    try:
        archive = zipfile.ZipFile(io.BytesIO(blob))
        entries = archive.infolist()
    except (zipfile.BadZipFile, zipfile.LargeZipFile, ValueError, OSError, EOFError):
        raise ApiError(400, "Package is not a readable ZIP file")
    for entry in entries:
        if entry.is_dir() and unsafe_reason(entry.filename[:-1]):
            raise ApiError(400, f"Unsafe path in package: {entry.filename}")
    entries = [e for e in entries if not e.is_dir()]  # folders come with their files
    if len(entries) > MAX_FILES:
        raise ApiError(400, f"Package has more than {MAX_FILES} files")
    files, folded, folders, declared = {}, {}, set(), 0
    for entry in entries:
        name = entry.filename
        if unsafe_reason(name):
            raise ApiError(400, f"Unsafe path in package: {name}")
        if entry.create_system == 3 and (entry.external_attr >> 16) & 0o170000 == 0o120000:
            raise ApiError(400, f"Symlink in package: {name}")
        key = name.casefold()
        if key in folded:
            raise ApiError(400, f"Duplicate path in package (ignoring case): {name}")
        folded[key] = name
        # A file in the way of another's folder could not be written out.
        parents = [key[:end] for end in range(len(key)) if key[end] == "/"]
        if key in folders or any(parent in folded for parent in parents):
            raise ApiError(400, f"File and folder of one name in package (ignoring case): {name}")
        folders.update(parents)
        if entry.flag_bits & 0x1:
            raise ApiError(400, f"Encrypted file in package: {name}")
        if entry.file_size > MAX_FILE_BYTES:
            raise ApiError(400, f"Package file exceeds 12 MiB: {name}")
        declared += entry.file_size
        if declared > MAX_EXPANDED_BYTES:
            raise ApiError(400, "Package exceeds 32 MiB expanded")
    total = 0
    for entry in entries:
        try:
            with archive.open(entry) as handle:
                data = handle.read(MAX_FILE_BYTES + 1)
        except (zipfile.BadZipFile, zlib.error, NotImplementedError, RuntimeError, EOFError,
                OSError, ValueError):
            raise ApiError(400, f"Package file is damaged: {entry.filename}")
        if len(data) > MAX_FILE_BYTES:
            raise ApiError(400, f"Package file exceeds 12 MiB: {entry.filename}")
        total += len(data)
        if total > MAX_EXPANDED_BYTES:
            raise ApiError(400, "Package exceeds 32 MiB expanded")
        files[entry.filename] = data
    if "main.tex" not in files:
        raise ApiError(400, "Package has no main.tex")
    return files


def build_bundle(files):
    """The ZIP the service serves for `files`: deflated, names in byte order."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for path in sorted(files, key=lambda p: p.encode("utf-8")):
            info = zipfile.ZipInfo(path, date_time=ZIP_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            info.external_attr = 0o100644 << 16
            archive.writestr(info, files[path])
    return out.getvalue()


def _braced(text, start):
    """The text inside the braces that open at text[start], or None."""
    if start >= len(text) or text[start] != "{":
        return None
    depth = 0
    for i in range(start, len(text)):
        if text[i] == "{" and (i == 0 or text[i - 1] != "\\"):
            depth += 1
        elif text[i] == "}" and text[i - 1] != "\\":
            depth -= 1
            if depth == 0:
                return text[start + 1:i]
    return None


def describe(files):
    """Title, type and field read from main.tex: the \\title{...}, the
    \\documentclass and a `% field: NAME` comment line."""
    text = files["main.tex"].decode("utf-8", errors="replace")
    text = "\n".join(line for line in text.splitlines() if not line.lstrip().startswith("%")
                     or line.lstrip().lower().startswith("% field:"))
    title = None
    match = re.search(r"\\title\s*(?:\[[^\]]*\])?\s*(?=\{)", text)
    if match:
        title = _braced(text, match.end())
    title = " ".join(re.sub(r"\\\\|\\[a-zA-Z]+\*?|[{}~]", " ", title).split()) if title else ""
    kind = re.search(r"\\documentclass\s*(?:\[[^\]]*\])?\s*\{\s*([A-Za-z0-9_-]+)\s*\}", text)
    field = re.search(r"^\s*%\s*field:\s*(.+?)\s*$", text, re.MULTILINE | re.IGNORECASE)
    return {
        "title": title or "Untitled",
        "type": kind.group(1).lower() if kind else "",
        "field": field.group(1).lower() if field else "",
    }


def new_work_id(title):
    slug = re.sub(r"[^a-z0-9]+", "-", title.lower()).strip("-")[:40].strip("-") or "work"
    return f"{slug}-{secrets.token_hex(3)}"


def diff(old, new):
    """What changed between two inventories (lists of path/bytes/sha256)."""
    before = {f["path"]: f["sha256"] for f in old}
    after = {f["path"]: f["sha256"] for f in new}
    order = lambda paths: sorted(paths, key=lambda p: p.encode("utf-8"))
    return {
        "added": order(after.keys() - before.keys()),
        "removed": order(before.keys() - after.keys()),
        "changed": order(p for p in after.keys() & before.keys() if after[p] != before[p]),
        "unchanged": len([p for p in after.keys() & before.keys() if after[p] == before[p]]),
    }


# ------------------------------------------------------------------- store

SCHEMA = """
CREATE TABLE IF NOT EXISTS users (
  username TEXT PRIMARY KEY, display_name TEXT NOT NULL, password TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sessions (
  token_hash TEXT PRIMARY KEY, username TEXT, csrf TEXT NOT NULL, expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS works (
  work_id TEXT PRIMARY KEY, owner TEXT NOT NULL, latest INTEGER NOT NULL,
  archived INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS versions (
  work_id TEXT NOT NULL, version INTEGER NOT NULL, author TEXT NOT NULL,
  change_note TEXT NOT NULL, is_demo INTEGER NOT NULL, title TEXT NOT NULL, type TEXT NOT NULL,
  field TEXT NOT NULL, files TEXT NOT NULL, sha256 TEXT NOT NULL, resolves TEXT NOT NULL,
  revision_id TEXT, created_at INTEGER NOT NULL, PRIMARY KEY (work_id, version));
CREATE TABLE IF NOT EXISTS collaborators (
  work_id TEXT NOT NULL, username TEXT NOT NULL, added_at INTEGER NOT NULL,
  PRIMARY KEY (work_id, username));
CREATE TABLE IF NOT EXISTS revisions (
  revision_id TEXT PRIMARY KEY, work_id TEXT NOT NULL, base_version INTEGER NOT NULL,
  proposer TEXT NOT NULL, title TEXT NOT NULL, change_note TEXT NOT NULL, is_demo INTEGER NOT NULL,
  files TEXT NOT NULL, sha256 TEXT NOT NULL, status TEXT NOT NULL, merged_version INTEGER,
  created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS comments (
  comment_id TEXT PRIMARY KEY, work_id TEXT NOT NULL, version INTEGER NOT NULL,
  author TEXT NOT NULL, members TEXT NOT NULL, state TEXT NOT NULL,
  created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
"""


class Store:
    """The SQLite database and the package files under the data directory.
    One connection serves every thread; the lock makes each use of it,
    and each check-then-write, one step."""

    def __init__(self, data):
        self.data = os.path.abspath(data)
        os.makedirs(self.data, exist_ok=True)
        self.lock = threading.RLock()
        self.db = sqlite3.connect(os.path.join(self.data, "sandbox.sqlite3"),
                                  check_same_thread=False, isolation_level=None)
        self.db.row_factory = sqlite3.Row
        self.db.execute("PRAGMA journal_mode=WAL")
        self.db.executescript(SCHEMA)

    def close(self):
        with self.lock:
            self.db.close()

    def one(self, sql, *args):
        with self.lock:
            return self.db.execute(sql, args).fetchone()

    def all(self, sql, *args):
        with self.lock:
            return self.db.execute(sql, args).fetchall()

    def run(self, sql, *args):
        with self.lock:
            self.db.execute(sql, args)

    def transaction(self):
        return _Transaction(self)

    def bundle_path(self, work_id, version):
        return os.path.join(self.data, "bundles", work_id, f"{version}.zip")

    def revision_path(self, work_id, revision_id):
        return os.path.join(self.data, "revisions", work_id, f"{revision_id}.zip")

    @staticmethod
    def write_file(path, data):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        temporary = f"{path}.{secrets.token_hex(4)}.tmp"
        with open(temporary, "wb") as out:
            out.write(data)
            out.flush()
            os.fsync(out.fileno())
        os.replace(temporary, path)


class _Transaction:
    def __init__(self, store):
        self.store = store

    def __enter__(self):
        self.store.lock.acquire()
        self.store.db.execute("BEGIN IMMEDIATE")
        return self.store

    def __exit__(self, kind, value, trace):
        try:
            self.store.db.execute("COMMIT" if kind is None else "ROLLBACK")
        finally:
            self.store.lock.release()


def hash_password(password):
    salt = secrets.token_bytes(16)
    digest = hashlib.scrypt(password.encode("utf-8"), salt=salt, **SCRYPT)
    return f"scrypt${SCRYPT['n']}${SCRYPT['r']}${SCRYPT['p']}${salt.hex()}${digest.hex()}"


def check_password(password, stored):
    _, n, r, p, salt, digest = stored.split("$")
    got = hashlib.scrypt(password.encode("utf-8"), salt=bytes.fromhex(salt), n=int(n), r=int(r),
                         p=int(p), dklen=len(digest) // 2)
    return hmac.compare_digest(got.hex(), digest)


@functools.lru_cache(maxsize=1)
def nobody():
    """A stored hash for unknown names, so that a login takes as long either way."""
    return hash_password(secrets.token_hex(16))


# ----------------------------------------------------------------- service

class Request:
    """What a route sees: the handler, the path's parts, the query and the
    session (a Row or None)."""

    def __init__(self, handler, params, query, session):
        self.handler = handler
        self.params = params
        self.query = query
        self.session = session
        self.set_cookie = None

    @property
    def store(self):
        return self.handler.server.store

    @property
    def user(self):
        return self.session["username"] if self.session is not None else None

    def require_user(self):
        if self.user is None:
            raise ApiError(401, "Login required")
        return self.user

    def origin(self):
        return "http://" + (self.handler.headers.get("Host") or "")

    def body(self):
        return self.handler.read_body()

    def json(self, limit=MAX_JSON_BYTES):
        data = self.body()
        if len(data) > limit:
            raise ApiError(413, "Request body too large")
        if not data.strip():
            return {}
        try:
            value = json.loads(data.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            raise ApiError(400, "Request body is not valid JSON")
        if not isinstance(value, dict):
            raise ApiError(400, "Request body must be a JSON object")
        return value

    def form(self):
        return parse_multipart(self.body(), self.handler.headers.get("Content-Type", ""))


def header_parameters(value):
    """('type', {name: value}) from a header such as Content-Type."""
    head, _, rest = value.partition(";")
    params = {}
    i = 0
    while i < len(rest):
        match = re.compile(r"\s*;?\s*([!#$%&'*+.^_`|~0-9A-Za-z-]+)\s*=\s*").match(rest, i)
        if not match:
            break
        name, i = match.group(1).lower(), match.end()
        if i < len(rest) and rest[i] == '"':
            i += 1
            text = []
            while i < len(rest) and rest[i] != '"':
                if rest[i] == "\\" and i + 1 < len(rest):
                    i += 1
                text.append(rest[i])
                i += 1
            i += 1
            params[name] = "".join(text)
        else:
            end = rest.find(";", i)
            end = len(rest) if end < 0 else end
            params[name] = rest[i:end].strip()
            i = end
    return head.strip().lower(), params


def parse_multipart(body, content_type):
    """{name: (filename or None, bytes)} from a multipart/form-data body."""
    kind, params = header_parameters(content_type)
    boundary = params.get("boundary", "")
    if kind != "multipart/form-data" or not boundary:
        raise ApiError(400, "Expected a multipart/form-data body")
    pieces = (b"\r\n" + body).split(b"\r\n--" + boundary.encode("latin-1"))
    if len(pieces) < 2 or pieces[0].strip() or not pieces[-1].startswith(b"--"):
        raise ApiError(400, "Malformed multipart body")
    parts = {}
    for piece in pieces[1:-1]:
        head, found, content = piece.partition(b"\r\n\r\n")
        if not found:
            raise ApiError(400, "Malformed multipart body")
        disposition = ""
        for line in head.decode("latin-1").split("\r\n"):
            name, _, value = line.partition(":")
            if name.strip().lower() == "content-disposition":
                disposition = value
        kind, fields = header_parameters(disposition)
        if kind != "form-data" or "name" not in fields:
            raise ApiError(400, "Malformed multipart body")
        if fields["name"] in parts:
            raise ApiError(400, f"Repeated form field: {fields['name']}")
        parts[fields["name"]] = (fields.get("filename"), content)
    return parts


def text_field(form, name, required=False):
    if name not in form:
        if required:
            raise ApiError(400, f"{name} is required")
        return ""
    try:
        value = form[name][1].decode("utf-8")
    except UnicodeDecodeError:
        raise ApiError(400, f"{name} is not UTF-8 text")
    if required and not value.strip():
        raise ApiError(400, f"{name} is required")
    return value


def flag_field(form, name):
    value = text_field(form, name) or "false"
    if value not in ("true", "false"):
        raise ApiError(400, f"{name} must be true or false")
    return value == "true"


def number(text, name, minimum=1):
    if not re.fullmatch(r"[0-9]{1,12}", text or "") or int(text) < minimum:
        raise ApiError(400, f"{name} must be an integer of at least {minimum}")
    return int(text)


def package_of(form):
    if "bundle" not in form:
        raise ApiError(400, "bundle is required")
    return read_package(form["bundle"][1])


# Records

def user_record(store, username):
    row = store.one("SELECT username, display_name FROM users WHERE username = ?", username)
    return {"username": row["username"], "display_name": row["display_name"]} if row else None


def find_work(req):
    work = req.store.one("SELECT * FROM works WHERE work_id = ?", req.params["work"])
    if work is None:
        raise ApiError(404, "Work not found")
    return work


def find_version(req, work, version):
    row = req.store.one("SELECT * FROM versions WHERE work_id = ? AND version = ?",
                        work["work_id"], version)
    if row is None:
        raise ApiError(404, f"Version {version} of {work['work_id']} not found")
    return row


def is_collaborator(store, work, username):
    return username is not None and store.one(
        "SELECT 1 FROM collaborators WHERE work_id = ? AND username = ?",
        work["work_id"], username) is not None


def version_record(work, row):
    return {
        "work_id": row["work_id"],
        "version": row["version"],
        "latest_version": work["latest"],
        "title": row["title"],
        "type": row["type"],
        "field": row["field"],
        "owner": work["owner"],
        "author": row["author"],
        "change_note": row["change_note"],
        "resolves": json.loads(row["resolves"]),
        "revision_id": row["revision_id"],
        "is_demo": bool(row["is_demo"]),
        "archived": bool(work["archived"]),
        "created_at": rfc3339(row["created_at"]),
        "files": json.loads(row["files"]),
        "sha256": row["sha256"],
    }


def work_summary(work, latest):
    return {
        "work_id": work["work_id"],
        "title": latest["title"],
        "type": latest["type"],
        "field": latest["field"],
        "owner": work["owner"],
        "latest_version": work["latest"],
        "is_demo": bool(latest["is_demo"]),
        "archived": bool(work["archived"]),
        "created_at": rfc3339(work["created_at"]),
        "updated_at": rfc3339(latest["created_at"]),
    }


def revision_record(row, with_files=True):
    record = {
        "revision_id": row["revision_id"],
        "work_id": row["work_id"],
        "base_version": row["base_version"],
        "proposer": row["proposer"],
        "title": row["title"],
        "change_note": row["change_note"],
        "is_demo": bool(row["is_demo"]),
        "status": row["status"],
        "merged_version": row["merged_version"],
        "sha256": row["sha256"],
        "created_at": rfc3339(row["created_at"]),
        "updated_at": rfc3339(row["updated_at"]),
    }
    if with_files:
        record["files"] = json.loads(row["files"])
    return record


def comment_record(row):
    record = json.loads(row["members"])
    record.update({
        "comment_id": row["comment_id"],
        "work_id": row["work_id"],
        "version": row["version"],
        "author": row["author"],
        "state": row["state"],
        "created_at": rfc3339(row["created_at"]),
        "updated_at": rfc3339(row["updated_at"]),
    })
    return record


# Sessions and accounts

def start_session(req, username):
    """A new session (and token) for `username` or an anonymous visitor,
    replacing the current one."""
    if req.session is not None:
        req.store.run("DELETE FROM sessions WHERE token_hash = ?", req.session["token_hash"])
    token = secrets.token_urlsafe(32)
    csrf = secrets.token_urlsafe(32)
    token_hash = hashlib.sha256(token.encode()).hexdigest()
    req.store.run("INSERT INTO sessions VALUES (?, ?, ?, ?)", token_hash, username, csrf,
                  now() + SESSION_SECONDS)
    req.session = req.store.one("SELECT * FROM sessions WHERE token_hash = ?", token_hash)
    req.set_cookie = (f"{SESSION_COOKIE}={token}; HttpOnly; SameSite=Lax; Path=/; "
                      f"Max-Age={SESSION_SECONDS}")
    return csrf


def get_session(req):
    if req.session is None:
        start_session(req, None)
    return 200, {"csrf": req.session["csrf"],
                 "user": user_record(req.store, req.user) if req.user else None}


def register(req):
    body = req.json()
    username, password = body.get("username"), body.get("password")
    display_name = body.get("display_name", username)
    if body.get("accept_terms") is not True:
        raise ApiError(400, "You must accept the terms of use and the privacy policy")
    if not isinstance(username, str) or not USERNAME.fullmatch(username):
        raise ApiError(400, "Username must be 3 to 40 of a-z, 0-9, _ and -, "
                            "starting with a letter or digit")
    if not isinstance(password, str) or not 8 <= len(password) <= 1024:
        raise ApiError(400, "Password must be 8 to 1024 characters")
    if not isinstance(display_name, str) or not display_name.strip() or len(display_name) > 100:
        raise ApiError(400, "Display name must be 1 to 100 characters")
    stored = hash_password(password)
    with req.store.transaction() as store:
        if store.one("SELECT 1 FROM users WHERE username = ?", username):
            raise ApiError(409, "Username is taken")
        store.run("INSERT INTO users VALUES (?, ?, ?, ?)", username, display_name.strip(), stored,
                  now())
    csrf = start_session(req, username)
    return 201, {"user": user_record(req.store, username), "csrf": csrf}


def login(req):
    body = req.json()
    username, password = body.get("username"), body.get("password")
    if not isinstance(username, str) or not isinstance(password, str):
        raise ApiError(400, "username and password are required")
    row = req.store.one("SELECT password FROM users WHERE username = ?", username)
    good = check_password(password, row["password"] if row else nobody())
    if row is None or not good:
        raise ApiError(401, "Invalid username or password")
    csrf = start_session(req, username)
    return 200, {"user": user_record(req.store, username), "csrf": csrf}


def logout(req):
    if req.session is not None:
        req.store.run("DELETE FROM sessions WHERE token_hash = ?", req.session["token_hash"])
    req.set_cookie = f"{SESSION_COOKIE}=; HttpOnly; SameSite=Lax; Path=/; Max-Age=0"
    return 200, {"ok": True}


# Works and versions

def validate_bundle(req):
    files = package_of(req.form())
    return 200, {"valid": True, **describe(files), "files": inventory(files),
                 "sha256": combined_hash(files)}


def create_work(req):
    user = req.require_user()
    form = req.form()
    note = text_field(form, "change_note").strip() or "Initial publication"
    demo = flag_field(form, "is_demo")
    files = package_of(form)
    about = describe(files)
    bundle = build_bundle(files)
    with req.store.transaction() as store:
        work_id = new_work_id(about["title"])
        while store.one("SELECT 1 FROM works WHERE work_id = ?", work_id):
            work_id = new_work_id(about["title"])
        store.write_file(store.bundle_path(work_id, 1), bundle)
        stamp = now()
        store.run("INSERT INTO works VALUES (?, ?, 1, 0, ?)", work_id, user, stamp)
        insert_version(store, work_id, 1, user, note, demo, about, files, [], None, stamp)
    return 201, latest_record(req.store, work_id)


def insert_version(store, work_id, version, author, note, demo, about, files, resolves,
                   revision_id, stamp):
    store.run("INSERT INTO versions VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              work_id, version, author, note, int(demo), about["title"], about["type"],
              about["field"], json.dumps(inventory(files)), combined_hash(files),
              json.dumps(resolves), revision_id, stamp)
    store.run("UPDATE works SET latest = ? WHERE work_id = ?", version, work_id)


def latest_record(store, work_id, version=None):
    work = store.one("SELECT * FROM works WHERE work_id = ?", work_id)
    row = store.one("SELECT * FROM versions WHERE work_id = ? AND version = ?", work_id,
                    version or work["latest"])
    return version_record(work, row)


def read_work(req):
    work = find_work(req)
    return 200, version_record(work, find_version(req, work, work["latest"]))


def read_version(req):
    work = find_work(req)
    return 200, version_record(work, find_version(req, work, int(req.params["version"])))


def push_version(req):
    user = req.require_user()
    work = find_work(req)
    if user != work["owner"] and not is_collaborator(req.store, work, user):
        raise ApiError(403, "Only the owner or a collaborator may push a version")
    form = req.form()
    base = number(text_field(form, "base_version", required=True), "base_version")
    note = text_field(form, "change_note", required=True).strip()
    demo = flag_field(form, "is_demo")
    resolves = re.findall(r"[^\s,]+", text_field(form, "resolves"))
    for comment_id in resolves:
        if not re.fullmatch(HEX_ID, comment_id) or not req.store.one(
                "SELECT 1 FROM comments WHERE work_id = ? AND comment_id = ?",
                work["work_id"], comment_id):
            raise ApiError(400, f"resolves names no comment of this work: {comment_id}")
    files = package_of(form)
    about = describe(files)
    bundle = build_bundle(files)
    with req.store.transaction() as store:
        latest = store.one("SELECT latest FROM works WHERE work_id = ?", work["work_id"])["latest"]
        if base != latest:
            raise ApiError(409, f"Stale base version; latest is {latest}")
        version = latest + 1
        store.write_file(store.bundle_path(work["work_id"], version), bundle)
        stamp = now()
        insert_version(store, work["work_id"], version, user, note, demo, about, files, resolves,
                       None, stamp)
        for comment_id in resolves:
            store.run("UPDATE comments SET state = 'fixed', updated_at = ? WHERE comment_id = ?",
                      stamp, comment_id)
    return 201, latest_record(req.store, work["work_id"], version)


def history(req):
    work = find_work(req)
    rows = req.store.all("SELECT * FROM versions WHERE work_id = ? ORDER BY version DESC",
                         work["work_id"])
    versions = []
    for row in rows:
        record = version_record(work, row)
        record["file_count"] = len(record.pop("files"))
        versions.append(record)
    return 200, {"work_id": work["work_id"], "latest_version": work["latest"],
                 "versions": versions}


def bundle(req):
    work = find_work(req)
    row = find_version(req, work, int(req.params["version"]))
    try:
        with open(req.store.bundle_path(work["work_id"], row["version"]), "rb") as stored:
            return 200, stored.read()
    except FileNotFoundError:
        raise ApiError(404, "Bundle not found")


def citation(req):
    work = find_work(req)
    version = int(req.params.get("version") or work["latest"])
    row = find_version(req, work, version)
    owner = user_record(req.store, work["owner"])
    year = time.gmtime(row["created_at"]).tm_year
    url = f"{req.origin()}/works/{work['work_id']}/versions/{version}"
    key = re.sub(r"[^a-z0-9]", "", work["work_id"]) + f"v{version}"
    bibtex = (f"@misc{{{key},\n  author = {{{owner['display_name']}}},\n"
              f"  title = {{{row['title']}}},\n  year = {{{year}}},\n"
              f"  note = {{Version {version}, SHA-256 {row['sha256']}}},\n"
              f"  howpublished = {{\\url{{{url}}}}}\n}}\n")
    text = f"{owner['display_name']} ({year}). {row['title']}. Version {version}. {url}"
    return 200, {"work_id": work["work_id"], "version": version, "title": row["title"],
                 "authors": [owner["display_name"]], "year": year, "url": url,
                 "sha256": row["sha256"], "bibtex": bibtex, "text": text}


def compare(req):
    work = find_work(req)
    old = number(req.query.get("from", ""), "from")
    new = number(req.query.get("to", ""), "to")
    before = json.loads(find_version(req, work, old)["files"])
    after = json.loads(find_version(req, work, new)["files"])
    return 200, {"work_id": work["work_id"], "from": old, "to": new, **diff(before, after)}


def list_works(req):
    query = req.query
    offset = number(query.get("offset", "0"), "offset", minimum=0)
    limit = number(query.get("limit", str(LIST_LIMIT_DEFAULT)), "limit")
    if limit > LIST_LIMIT_MAX:
        raise ApiError(400, f"limit must be at most {LIST_LIMIT_MAX}")
    demo = query.get("demo", "")
    if demo not in ("", "show", "hide"):
        raise ApiError(400, "demo must be show or hide")
    sql = ("SELECT w.*, v.title, v.type, v.field, v.is_demo, v.created_at AS updated "
           "FROM works w JOIN versions v ON v.work_id = w.work_id AND v.version = w.latest "
           "WHERE w.archived = 0")
    args = []
    for name in ("type", "field"):
        if query.get(name):
            sql += f" AND v.{name} = ?"
            args.append(query[name].lower())
    if demo == "hide":
        sql += " AND v.is_demo = 0"
    rows = req.store.all(sql + " ORDER BY v.created_at DESC, w.work_id", *args)
    page = rows[offset:offset + limit]
    return 200, {"works": [work_summary(r, {**dict(r), "created_at": r["updated"]}) for r in page],
                 "total": len(rows), "offset": offset, "limit": limit}


def my_works(req):
    user = req.require_user()
    rows = req.store.all(
        "SELECT w.*, v.title, v.type, v.field, v.is_demo, v.created_at AS updated, "
        "CASE WHEN w.owner = ? THEN 'owner' ELSE 'collaborator' END AS role "
        "FROM works w JOIN versions v ON v.work_id = w.work_id AND v.version = w.latest "
        "WHERE w.owner = ? OR w.work_id IN (SELECT work_id FROM collaborators WHERE username = ?) "
        "ORDER BY v.created_at DESC, w.work_id", user, user, user)
    works = [{**work_summary(r, {**dict(r), "created_at": r["updated"]}), "role": r["role"]}
             for r in rows]
    return 200, {"username": user, "works": works}


def owner_only(req, work, action):
    user = req.require_user()
    if user != work["owner"]:
        raise ApiError(403, f"Only the owner may {action}")
    return user


def patch_work(req):
    work = find_work(req)
    owner_only(req, work, "archive a work")
    body = req.json()
    if not isinstance(body.get("archived"), bool):
        raise ApiError(400, "archived must be true or false")
    req.store.run("UPDATE works SET archived = ? WHERE work_id = ?", int(body["archived"]),
                  work["work_id"])
    return 200, latest_record(req.store, work["work_id"])


# Revisions

def find_revision(req, work):
    row = req.store.one("SELECT * FROM revisions WHERE revision_id = ? AND work_id = ?",
                        req.params["revision"], work["work_id"])
    if row is None:
        raise ApiError(404, "Revision not found")
    return row


def propose(req):
    user = req.require_user()
    work = find_work(req)
    form = req.form()
    base = number(text_field(form, "base_version", required=True), "base_version")
    find_version(req, work, base)
    title = text_field(form, "title", required=True).strip()
    note = text_field(form, "change_note", required=True).strip()
    demo = flag_field(form, "is_demo")
    files = package_of(form)
    revision_id = secrets.token_hex(16)
    with req.store.transaction() as store:
        store.write_file(store.revision_path(work["work_id"], revision_id), build_bundle(files))
        stamp = now()
        store.run("INSERT INTO revisions VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'open', NULL, ?, ?)",
                  revision_id, work["work_id"], base, user, title, note, int(demo),
                  json.dumps(inventory(files)), combined_hash(files), stamp, stamp)
    return 201, revision_record(find_revision_by_id(req.store, revision_id))


def find_revision_by_id(store, revision_id):
    return store.one("SELECT * FROM revisions WHERE revision_id = ?", revision_id)


def list_revisions(req):
    work = find_work(req)
    rows = req.store.all("SELECT * FROM revisions WHERE work_id = ? ORDER BY created_at, rowid",
                         work["work_id"])
    return 200, {"work_id": work["work_id"],
                 "revisions": [revision_record(r, with_files=False) for r in rows]}


def read_revision(req):
    work = find_work(req)
    row = find_revision(req, work)
    base = find_version(req, work, row["base_version"])
    return 200, {**revision_record(row),
                 "diff": diff(json.loads(base["files"]), json.loads(row["files"]))}


def merge(req):
    work = find_work(req)
    owner = owner_only(req, work, "merge a revision")
    revision_id = req.params["revision"]
    with req.store.transaction() as store:
        row = find_revision(req, work)
        if row["status"] != "open":
            raise ApiError(409, f"Revision is {row['status']}, not open")
        latest = store.one("SELECT latest FROM works WHERE work_id = ?", work["work_id"])["latest"]
        if row["base_version"] != latest:
            raise ApiError(409, f"Stale base version; latest is {latest}")
        with open(store.revision_path(work["work_id"], revision_id), "rb") as stored:
            data = stored.read()
        archive = zipfile.ZipFile(io.BytesIO(data))
        files = {name: archive.read(name) for name in archive.namelist()}
        version = latest + 1
        store.write_file(store.bundle_path(work["work_id"], version), data)
        stamp = now()
        note = f"{row['title']}: {row['change_note']} (revision by {row['proposer']}, merged by {owner})"
        insert_version(store, work["work_id"], version, row["proposer"], note,
                       bool(row["is_demo"]), describe(files), files, [], revision_id, stamp)
        store.run("UPDATE revisions SET status = 'merged', merged_version = ?, updated_at = ? "
                  "WHERE revision_id = ?", version, stamp, revision_id)
    record = latest_record(req.store, work["work_id"], version)
    record["revision"] = revision_record(find_revision_by_id(req.store, revision_id),
                                         with_files=False)
    return 201, record


def close_revision(req):
    user = req.require_user()
    work = find_work(req)
    with req.store.transaction() as store:
        row = find_revision(req, work)
        if user not in (work["owner"], row["proposer"]):
            raise ApiError(403, "Only the owner or the proposer may close a revision")
        if row["status"] != "open":
            raise ApiError(409, f"Revision is {row['status']}, not open")
        store.run("UPDATE revisions SET status = 'closed', updated_at = ? WHERE revision_id = ?",
                  now(), row["revision_id"])
    return 200, revision_record(find_revision_by_id(req.store, row["revision_id"]))


# Comments

RESERVED_COMMENT_MEMBERS = ("comment_id", "work_id", "version", "author", "state", "created_at",
                            "updated_at")


def add_comment(req):
    user = req.require_user()
    work = find_work(req)
    body = req.json(limit=MAX_COMMENT_BYTES)
    version = body.get("version")
    if not isinstance(version, int) or isinstance(version, bool) or version < 1:
        raise ApiError(400, "version must be a positive integer")
    find_version(req, work, version)
    members = {k: v for k, v in body.items() if k not in RESERVED_COMMENT_MEMBERS}
    comment_id = secrets.token_hex(16)
    stamp = now()
    req.store.run("INSERT INTO comments VALUES (?, ?, ?, ?, ?, 'open', ?, ?)", comment_id,
                  work["work_id"], version, user, json.dumps(members), stamp, stamp)
    return 201, comment_record(find_comment_by_id(req.store, comment_id))


def find_comment_by_id(store, comment_id):
    return store.one("SELECT * FROM comments WHERE comment_id = ?", comment_id)


def list_comments(req):
    work = find_work(req)
    rows = req.store.all("SELECT * FROM comments WHERE work_id = ? ORDER BY created_at, rowid",
                         work["work_id"])
    return 200, {"work_id": work["work_id"], "comments": [comment_record(r) for r in rows]}


def set_comment_state(req):
    user = req.require_user()
    work = find_work(req)
    row = req.store.one("SELECT * FROM comments WHERE comment_id = ? AND work_id = ?",
                        req.params["comment"], work["work_id"])
    if row is None:
        raise ApiError(404, "Comment not found")
    state = req.json().get("state")
    if state not in COMMENT_STATES:
        raise ApiError(400, "state must be one of " + ", ".join(COMMENT_STATES))
    if user not in (work["owner"], row["author"]) and not is_collaborator(req.store, work, user):
        raise ApiError(403, "Only the owner, a collaborator or the author may change a comment")
    req.store.run("UPDATE comments SET state = ?, updated_at = ? WHERE comment_id = ?", state, now(),
                  row["comment_id"])
    return 200, comment_record(find_comment_by_id(req.store, row["comment_id"]))


# Collaborators

def collaborators_answer(store, work):
    rows = store.all("SELECT c.username, u.display_name, c.added_at FROM collaborators c "
                     "JOIN users u ON u.username = c.username WHERE c.work_id = ? "
                     "ORDER BY c.username", work["work_id"])
    return {"work_id": work["work_id"], "owner": work["owner"],
            "collaborators": [{"username": r["username"], "display_name": r["display_name"],
                               "added_at": rfc3339(r["added_at"])} for r in rows]}


def list_collaborators(req):
    work = find_work(req)
    owner_only(req, work, "see the collaborators")
    return 200, collaborators_answer(req.store, work)


def change_collaborator(req):
    work = find_work(req)
    owner_only(req, work, "change the collaborators")
    body = req.json()
    username, remove = body.get("username"), body.get("remove", False)
    if not isinstance(username, str) or not isinstance(remove, bool):
        raise ApiError(400, "username (text) and remove (true or false) are expected")
    if user_record(req.store, username) is None:
        raise ApiError(404, "User not found")
    if username == work["owner"]:
        raise ApiError(400, "The owner is not a collaborator")
    if remove:
        req.store.run("DELETE FROM collaborators WHERE work_id = ? AND username = ?",
                      work["work_id"], username)
    else:
        req.store.run("INSERT OR IGNORE INTO collaborators VALUES (?, ?, ?)", work["work_id"],
                      username, now())
    return 200, collaborators_answer(req.store, work)


W = rf"/api/works/(?P<work>{WORK_ID})"
V = r"/versions/(?P<version>[1-9][0-9]{0,11})"
ROUTES = [
    ("GET", r"/api/session", get_session),
    ("POST", r"/api/auth/register", register),
    ("POST", r"/api/auth/login", login),
    ("POST", r"/api/auth/logout", logout),
    ("POST", r"/api/bundles/validate", validate_bundle),
    ("GET", r"/api/works", list_works),
    ("POST", r"/api/works", create_work),
    ("GET", r"/api/me/works", my_works),
    ("GET", W, read_work),
    ("PATCH", W, patch_work),
    ("GET", W + "/versions", history),
    ("POST", W + "/versions", push_version),
    ("GET", W + V, read_version),
    ("GET", W + V + "/bundle", bundle),
    ("GET", W + V + "/citation", citation),
    ("GET", W + "/citation", citation),
    ("GET", W + "/compare", compare),
    ("GET", W + "/revisions", list_revisions),
    ("POST", W + "/revisions", propose),
    ("GET", W + rf"/revisions/(?P<revision>{HEX_ID})", read_revision),
    ("POST", W + rf"/revisions/(?P<revision>{HEX_ID})/merge", merge),
    ("POST", W + rf"/revisions/(?P<revision>{HEX_ID})/close", close_revision),
    ("GET", W + "/comments", list_comments),
    ("POST", W + "/comments", add_comment),
    ("PATCH", W + rf"/comments/(?P<comment>{HEX_ID})", set_comment_state),
    ("GET", W + "/collaborators", list_collaborators),
    ("POST", W + "/collaborators", change_collaborator),
]
ROUTES = [(method, re.compile(pattern), handler) for method, pattern, handler in ROUTES]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KorvaneSandbox/1"
    _body = None
    # The client asked to be told to send its body (Expect: 100-continue),
    # and has not been told yet.
    _awaiting_go_ahead = False

    def handle_expect_100(self):
        # Said only when a route reads the body: a refusal before that (no
        # login, a body too large) is the answer, and the body never comes.
        self._awaiting_go_ahead = True
        return True

    def do_GET(self):
        self.dispatch("GET")

    def do_POST(self):
        self.dispatch("POST")

    def do_PATCH(self):
        self.dispatch("PATCH")

    def do_PUT(self):
        self.dispatch("PUT")

    def do_DELETE(self):
        self.dispatch("DELETE")

    def log_message(self, format, *args):
        if not self.server.quiet:
            super().log_message(format, *args)

    def read_body(self):
        """The request body, read once; 413 past the largest form."""
        if self._body is None:
            if self.headers.get("Transfer-Encoding"):
                self.close_connection = True
                raise ApiError(411, "Content-Length required")
            try:
                length = int(self.headers.get("Content-Length") or 0)
            except ValueError:
                length = -1
            if length < 0:
                self.close_connection = True
                raise ApiError(400, "Bad Content-Length")
            if length > MAX_FORM_BYTES:
                self.close_connection = True
                raise ApiError(413, "Request body too large")
            if self._awaiting_go_ahead:
                self._awaiting_go_ahead = False
                self.send_response_only(100)
                self.end_headers()
            self._body = self.rfile.read(length)
        return self._body

    def session(self):
        cookies = {}
        for line in self.headers.get_all("Cookie") or []:
            for pair in line.split(";"):
                name, _, value = pair.strip().partition("=")
                cookies.setdefault(name, value)
        token = cookies.get(SESSION_COOKIE)
        if not token:
            return None
        token_hash = hashlib.sha256(token.encode()).hexdigest()
        return self.server.store.one("SELECT * FROM sessions WHERE token_hash = ? AND expires_at > ?",
                                     token_hash, now())

    def check_write(self, session):
        """A write must come from the service's own origin with the session's token."""
        origin = (self.headers.get("Origin") or "").lower()
        own = "http://" + (self.headers.get("Host") or "").lower()
        token = self.headers.get("X-CSRF-Token") or ""
        if (not self.headers.get("Host") or origin != own or session is None or not token
                or not hmac.compare_digest(token.encode(), session["csrf"].encode())):
            raise ApiError(403, "CSRF check failed")

    def dispatch(self, method):
        self._body = None
        set_cookie = None
        try:
            url = urllib.parse.urlsplit(self.path)
            query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
            matched = [(m, p.fullmatch(url.path), h) for m, p, h in ROUTES]
            matched = [(m, found, h) for m, found, h in matched if found]
            if not matched:
                raise ApiError(404, "Not found")
            chosen = [(found, h) for m, found, h in matched if m == method]
            if not chosen:
                raise ApiError(405, "Method not allowed")
            found, route = chosen[0]
            session = self.session()
            if method != "GET":
                self.check_write(session)
            req = Request(self, found.groupdict(), query, session)
            try:
                status, answer = route(req)
            finally:
                set_cookie = req.set_cookie
        except ApiError as refusal:
            status, answer = refusal.status, {"error": refusal.message}
        except Exception:
            traceback.print_exc(file=sys.stderr)
            status, answer = 500, {"error": "Internal error"}
        if self._body is None and self._awaiting_go_ahead:
            # The body was never asked for: the client sends none, or only
            # after a wait; the connection ends with this answer.
            self.close_connection = True
        if not self.close_connection and self._body is None:
            self.discard_body()
        if isinstance(answer, bytes):
            self.answer(status, answer, "application/zip", set_cookie)
        else:
            text = json.dumps(answer, ensure_ascii=False, indent=None).encode("utf-8")
            self.answer(status, text, "application/json", set_cookie)

    def discard_body(self):
        """Reads a body that no route read, so that the connection can go on."""
        try:
            self.read_body()
        except ApiError:
            self.close_connection = True

    def answer(self, status, body, content_type, set_cookie):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("X-Content-Type-Options", "nosniff")
        if set_cookie:
            self.send_header("Set-Cookie", set_cookie)
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, store, quiet):
        self.store = store
        self.quiet = quiet
        if ":" in address[0]:
            self.address_family = socket.AF_INET6
        super().__init__(address, Handler)


def main(argv=None):
    parser = argparse.ArgumentParser(description="A local stand-in of korvane's service.")
    parser.add_argument("--port", type=int, required=True, help="port to listen on; 0 picks a free one")
    parser.add_argument("--data", required=True, help="directory for the database and packages")
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on (127.0.0.1)")
    parser.add_argument("--quiet", action="store_true", help="do not log requests on stderr")
    options = parser.parse_args(argv)

    store = Store(options.data)
    server = Server((options.host, options.port), store, options.quiet)
    stop = threading.Event()
    for signum in (signal.SIGINT, signal.SIGTERM):
        signal.signal(signum, lambda *_: stop.set())
    worker = threading.Thread(target=server.serve_forever, args=(0.05,), name="serve",
                              daemon=True)
    worker.start()
    host, port = server.server_address[:2]
    host = f"[{host}]" if ":" in host else host
    print(f"http://{host}:{port}", flush=True)
    while not stop.wait(3600):
        pass
    server.shutdown()
    server.server_close()
    worker.join()
    store.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
