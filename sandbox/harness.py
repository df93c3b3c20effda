"""The sandbox as a child process, and a small HTTP visitor for it: for
korvane's tests and for scripts that drive the sandbox without korvane.

    with Sandbox(data_dir) as sandbox:
        visitor = Visitor(sandbox.origin)
        status, headers, answer = visitor.call("GET", "/api/session")
"""

import http.client
import json
import pathlib
import secrets
import signal
import subprocess
import sys
import urllib.parse

SERVER = pathlib.Path(__file__).resolve().parent / "server.py"


class Sandbox:
    """sandbox/server.py on a free loopback port, keeping its state in `data`."""

    def __init__(self, data):
        self.data = pathlib.Path(data)
        self.process = None
        self.origin = None

    def start(self):
        self.data.mkdir(parents=True, exist_ok=True)
        log = open(self.data.parent / f"{self.data.name}.log", "ab")
        with log:
            self.process = subprocess.Popen(
                [sys.executable, str(SERVER), "--port", "0", "--data", str(self.data)],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log)
        self.origin = self.process.stdout.readline().decode().strip()
        if not self.origin.startswith("http://"):
            self.process.kill()
            self.process.wait()
            raise RuntimeError(f"the sandbox did not start; see {log.name}")
        return self

    def stop(self, signum=signal.SIGTERM):
        """Stops the server with `signum` and returns its exit status."""
        self.process.send_signal(signum)
        status = self.process.wait(timeout=60)
        self.process.stdout.close()
        return status

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.stop()

    def bundle_path(self, work_id, version):
        """The stored ZIP that the sandbox serves for a version."""
        return self.data / "bundles" / work_id / f"{version}.zip"


def multipart(fields, bundle):
    """(body, content type) of a form with text `fields` and a `bundle` part."""
    boundary = secrets.token_hex(16)
    body = b""
    for name, value in fields.items():
        body += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"{name}\"\r\n\r\n"
                 f"{value}\r\n").encode()
    body += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"bundle\"; "
             f"filename=\"work.zip\"\r\nContent-Type: application/zip\r\n\r\n").encode()
    body += bundle + f"\r\n--{boundary}--\r\n".encode()
    return body, f"multipart/form-data; boundary={boundary}"


class Visitor:
    """A client that keeps the session cookie and the CSRF token as a browser
    page of the service would, sending its Origin with every write."""

    def __init__(self, origin):
        self.origin = origin
        self.address = urllib.parse.urlsplit(origin)
        self.cookie = None
        self.csrf = None

    def call(self, method, path, body=None, content_type="application/json", headers=None):
        """(status, headers, answer): the answer parsed when it is JSON.
        `body` may be bytes or a JSON value; `headers` add to or replace
        (None removes) the Origin, X-CSRF-Token and Cookie headers sent."""
        if method != "GET" and self.csrf is None:
            self.call("GET", "/api/session")
        sent = {"Accept": "application/json"}
        if self.cookie:
            sent["Cookie"] = f"korvane_session={self.cookie}"
        if method != "GET":
            sent.update({"Origin": self.origin, "X-CSRF-Token": self.csrf,
                         "Content-Type": content_type})
        for name, value in (headers or {}).items():
            sent.pop(name, None)
            if value is not None:
                sent[name] = value
        if body is not None and not isinstance(body, bytes):
            body = json.dumps(body).encode()
        connection = http.client.HTTPConnection(self.address.hostname, self.address.port, timeout=60)
        try:
            connection.request(method, path, body=body, headers=sent)
            response = connection.getresponse()
            data = response.read()
        finally:
            connection.close()
        for line in response.headers.get_all("Set-Cookie") or []:
            name, _, rest = line.partition("=")
            if name == "korvane_session":
                self.cookie = rest.split(";", 1)[0] or None
        answer = json.loads(data) if response.headers.get("Content-Type") == "application/json" else data
        if isinstance(answer, dict) and answer.get("csrf") and response.status < 400:
            self.csrf = answer["csrf"]
        return response.status, response.headers, answer

    def register(self, username, password="a long password", **members):
        body = {"username": username, "password": password, "display_name": username.title(),
                "accept_terms": True, **members}
        return self.call("POST", "/api/auth/register", body)

    def upload(self, bundle, path="/api/works", **fields):
        body, content_type = multipart({"change_note": "", "is_demo": "false", **fields}, bundle)
        return self.call("POST", path, body, content_type)

