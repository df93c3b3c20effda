"""A scriptable fake of korvane's web service for end-to-end tests.

The service runs inside the pytest process: a ThreadingHTTPServer on
127.0.0.1 with a free port, served from a background thread. Each test
scripts its answers, runs the client, then looks at what arrived.

    service.route("GET", "/api/works/w1x", json={"id": "w1x"})
    service.route("POST", "/api/works", status=201, json={...},
                  headers=[("Set-Cookie", "a=1"), ("Set-Cookie", "b=2")])
    service.session(csrf="token123")          # GET /api/session
    ...
    request = service.requests[0]
    request.method, request.target, request.headers, request.body
    request.header("x-csrf-token")            # case-insensitive
    service.calls() == ["GET /api/session", "POST /api/works"]

`service.origin` is "http://127.0.0.1:PORT" (https:// with TLS), `port` the
port, and `url(target)` the origin followed by target.

Matching. A route is keyed by the method and the raw request target exactly
as sent (path and query, so "/api/works?" and "/api/works" differ; nothing is
decoded or normalised). A request nobody scripted gets 404 with
{"error":"No route for METHOD TARGET"}.

Queued answers. Every route keeps its answers in the order they were added.
An answer with `times=N` serves N requests and is then spent; a request takes
the oldest answer that still has uses. Once those are spent, the route's
permanent answer (one added without `times`; a later one replaces an earlier
one) serves every further request; without one, the 404 above. So

    service.route("GET", "/x", status=503, times=1)
    service.route("GET", "/x", json={"ok": True})

answers 503 once, then 200 forever. `service.pending()` lists limited
answers that were never fully used.

An answer (keyword arguments of `route`):
  status       status code (default 200; 302 with `redirect`); any number,
               e.g. 999, goes out as "HTTP/1.1 999 Unknown".
  reason       the status line's reason phrase (default: the usual one, or
               "Unknown"); "" gives "HTTP/1.1 999 ".
  json         a value sent as compact JSON, with Content-Type:
               application/json unless `headers` names a Content-Type.
  body         bytes sent as they are.
  headers      (name, value) pairs in order; repeated names are separate lines.
  raw_headers  header lines (bytes or str) sent exactly as given, after
               `headers`; the service adds CRLF to each.
  raw_head     the whole head (status line, header lines and the empty line)
               as exact bytes; replaces everything the service would send
               before the body.
  redirect     a Location value (sent as given, relative or absolute); a
               chain is several routes.
  content_length  None (default): the service sends the right one; False:
               none is sent (the body then ends when the connection closes);
               an int: announced as given, whatever the body is.
  chunked      send the body with Transfer-Encoding: chunked.
  trailers     with `chunked`: trailer lines (bytes or str) sent after the
               last chunk; the service adds CRLF to each.
  endless_trailers  with `chunked`: one trailer line (bytes) sent after the
               last chunk again and again, with Connection: close, until the
               client goes away or the service stops.
  size         a body of exactly `size` bytes: `head`, then `fill` repeated
               and cut to length, then `tail`; streamed in 64 KiB pieces,
               never held in memory (40 MB is fine).
  endless      a body of `head` then `fill` forever, with no Content-Length
               and Connection: close (or chunked with `chunked=True`), until
               the client goes away or the service stops.
  truncate     send only the first `truncate` bytes of the body while the
               head announces all of it, then close the connection.
  stall        send only the first `stall` bytes of the body, then nothing
               more, keeping the connection open until the client goes away
               or the service stops.
  drop         close the connection without sending anything.
  reset        close the connection with a TCP RST (SO_LINGER 0), sending
               nothing.
  close        send Connection: close and close after the answer.
  early        answer as soon as the request's head is in: before reading
               its body and without a 100 Continue, with Connection: close.
               The body bytes that arrive after the answer, until the
               client closes, are counted in the request's `unread`.
  unread       read none of the body (nor say 100 Continue) and answer
               nothing, holding the connection until the service stops; the
               request is recorded as soon as its head is in.
  silent       read the whole body, then answer nothing, holding the
               connection until the service stops.
  times        how many requests this answer serves (see above).

A HEAD request gets the head without the body. The connection stays open for
further requests unless the request or the answer says otherwise, or the body
is delimited by the connection's end.

Recorded requests. `service.requests` holds one `Request` per request, in the
order they arrived (recorded before the answer is sent): `method`, `target`,
`version`, `headers` (a list of (name, value) pairs as received, in order),
`body` (bytes, read by Content-Length or decoded from chunked framing),
`chunked`, `unread` (for an `early` answer: the body bytes that came after
it); `header(name)` / `header_values(name)` / `json()`; and, about the
answer: `sent` (body bytes written so far), `outcome` (None while answering,
then "sent", "client gone", "dropped", "reset", "truncated", "held" for an
`unread` or `silent` answer once the service stops, "bad body" for
broken chunked framing, or "rejected" for a request line or header block
http.server refused, which it answers itself) and `done` (a threading.Event set with it).

Expect. A request with Expect: 100-continue gets 100 Continue before its
body is read (unless its answer is `early` or `unread`), as http.server
does. `service.sends_continue = False` makes the service ignore the header,
as some servers and proxies do: it reads the body whenever it comes.

Pace. `service.pace = N` (bytes a second; None, the default, is full
speed) has the service read every request body and write every answer body
at about that rate, in pieces of SLOW_PIECE bytes with a pause after each:
a transfer that takes a person's eye, e.g. for the progress line.

Lifetime. `stop()` shuts the server down, ends open connections and closes
the socket. Every service also stops by itself after `lifetime` seconds
(default 120) and connections idle that long are closed, so no test hangs
forever. Handler threads are daemon threads; errors in them are kept in
`service.errors` instead of printed.

TLS. FakeService(tls=(cert_path, key_path)) serves HTTPS; `origin` then
starts with https:// and `cert_path` names the certificate for clients to
trust. The handshake happens in the connection's own thread, so a client
that rejects the certificate does not disturb others.
"""

import http
import http.server
import json as json_module
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time

PIECE = 64 * 1024
SLOW_PIECE = 16 * 1024
_UNSET = object()


class Answer:
    """One scripted answer; see the module documentation for the fields."""

    def __init__(self, status=None, *, json=_UNSET, body=None, reason=None, headers=(),
                 raw_headers=(), raw_head=None, redirect=None, content_length=None,
                 chunked=False, trailers=(), endless_trailers=None, size=None, fill=b"x", head=b"",
                 tail=b"", endless=False, truncate=None, stall=None, drop=False, reset=False, close=False,
                 early=False, unread=False, silent=False, times=None):
        if json is not _UNSET and body is not None:
            raise ValueError("give json or body, not both")
        if size is not None and (json is not _UNSET or body is not None or endless):
            raise ValueError("size makes its own body")
        if size is not None and size < len(head) + len(tail):
            raise ValueError("size is smaller than head and tail")
        if (size is not None or endless) and not fill:
            raise ValueError("fill must not be empty")
        if (trailers or endless_trailers) and not chunked:
            raise ValueError("only a chunked body has trailers")
        if times is not None and times < 1:
            raise ValueError("times must be at least 1")
        self.status = status if status is not None else (302 if redirect is not None else 200)
        self.reason = reason
        self.headers = [(str(n), str(v)) for n, v in headers]
        if redirect is not None:
            self.headers.append(("Location", redirect))
        if json is not _UNSET:
            self.body = json_module.dumps(json, separators=(",", ":")).encode()
            if not any(n.lower() == "content-type" for n, _ in self.headers):
                self.headers.append(("Content-Type", "application/json"))
        else:
            self.body = body or b""
        self.raw_headers = [line.encode("latin-1") if isinstance(line, str) else line
                            for line in raw_headers]
        self.raw_head = raw_head
        self.content_length = content_length
        self.chunked = chunked
        self.trailers = [line.encode("latin-1") if isinstance(line, str) else line for line in trailers]
        self.endless_trailers = endless_trailers
        self.size = size
        self.fill = fill
        self.head = head
        self.tail = tail
        self.endless = endless
        self.truncate = truncate
        self.stall = stall
        self.drop = drop
        self.reset = reset
        self.early = early
        self.unread = unread
        self.silent = silent
        self.close = close or early or endless or endless_trailers is not None or truncate is not None or stall is not None or (
            content_length is False and not chunked)
        self.times = times
        self.served = 0

    def length(self):
        """The body's full length, or None for an endless one."""
        if self.endless:
            return None
        return self.size if self.size is not None else len(self.body)

    def pieces(self):
        """The body, in pieces of at most PIECE bytes."""
        if self.size is None and not self.endless:
            for start in range(0, len(self.body), PIECE):
                yield self.body[start:start + PIECE]
            return
        if self.head:
            yield self.head
        block = self.fill * max(1, PIECE // len(self.fill))
        if self.endless:
            while True:
                yield block
        left = self.size - len(self.head) - len(self.tail)
        while left > 0:
            piece = block[:left]
            left -= len(piece)
            yield piece
        if self.tail:
            yield self.tail

    def head_bytes(self):
        if self.raw_head is not None:
            return self.raw_head
        if self.reason is not None:
            reason = self.reason
        else:
            try:
                reason = http.HTTPStatus(self.status).phrase
            except ValueError:
                reason = "Unknown"
        lines = [f"HTTP/1.1 {self.status} {reason}".encode("latin-1")]
        lines += [f"{n}: {v}".encode("latin-1") for n, v in self.headers]
        if self.chunked:
            lines.append(b"Transfer-Encoding: chunked")
        if self.content_length is not None and self.content_length is not False:
            lines.append(b"Content-Length: %d" % self.content_length)
        elif self.content_length is None and not self.chunked and not self.endless:
            bodiless = self.status in (204, 304) or 100 <= self.status < 200
            if not (bodiless and self.length() == 0):
                lines.append(b"Content-Length: %d" % self.length())
        if self.close:
            lines.append(b"Connection: close")
        lines += self.raw_headers
        return b"".join(line + b"\r\n" for line in lines) + b"\r\n"


class Request:
    """One request as the service received it."""

    def __init__(self, method, target, version, headers, body, chunked=False):
        self.method = method
        self.target = target
        self.version = version
        self.headers = headers
        self.body = body
        self.chunked = chunked
        self.unread = 0
        self.sent = 0
        self.outcome = None
        self.done = threading.Event()

    def header_values(self, name):
        return [v for n, v in self.headers if n.lower() == name.lower()]

    def header(self, name, default=None):
        """The first value of header `name` (any case), or `default`."""
        values = self.header_values(name)
        return values[0] if values else default

    def json(self):
        return json_module.loads(self.body)

    def finish(self, outcome):
        if self.outcome is None:
            self.outcome = outcome
        self.done.set()

    def __repr__(self):
        return f"<Request {self.method} {self.target} {len(self.body)} bytes: {self.outcome}>"


class _LineRecorder:
    """Stands in for rfile while http.server reads the header lines."""

    def __init__(self, rfile):
        self.rfile = rfile
        self.lines = []

    def readline(self, limit=-1):
        line = self.rfile.readline(limit)
        self.lines.append(line)
        return line

    def read(self, size=-1):
        return self.rfile.read(size)


def _header_pairs(lines):
    pairs = []
    for line in lines:
        text = line.decode("latin-1").rstrip("\r\n")
        if not text:
            break
        if text[0] in " \t" and pairs:  # an obsolete folded continuation
            name, value = pairs[-1]
            pairs[-1] = (name, (value + " " + text.strip(" \t")).strip(" \t"))
            continue
        name, _, value = text.partition(":")
        pairs.append((name, value.strip(" \t")))
    return pairs


class _ClientGone(Exception):
    pass


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def setup(self):
        self.timeout = self.server.service.lifetime
        super().setup()
        if isinstance(self.connection, ssl.SSLSocket):
            self.connection.do_handshake()

    def handle(self):
        try:
            super().handle()
        except (OSError, _ClientGone):
            self.close_connection = True

    def handle_expect_100(self):
        # Said or not once the answer is known (_go_on).
        self.expects_continue = True
        return True

    def _go_on(self):
        if self.expects_continue and self.server.service.sends_continue:
            self.send_response_only(100)
            self.end_headers()

    def _hold(self, request):
        """Keeps the connection, saying nothing, until the service stops."""
        self.server.service.stopping.wait()
        request.finish("held")
        raise _ClientGone()

    def _count_unread(self, request):
        """Counts what still arrives of the body after an early answer."""
        while True:
            try:
                piece = self.rfile.read1(PIECE)
            except OSError:
                return
            if not piece:
                return
            request.unread += len(piece)

    def handle_one_request(self):
        service = self.server.service
        self.expects_continue = False
        if service.stopping.is_set():
            self.close_connection = True
            return
        self.raw_requestline = self.rfile.readline(65537)
        if not self.raw_requestline:
            self.close_connection = True
            return
        real_rfile, self.rfile = self.rfile, _LineRecorder(self.rfile)
        try:
            parsed = len(self.raw_requestline) <= 65536 and self.parse_request()
        finally:
            recorder, self.rfile = self.rfile, real_rfile
        words = str(self.raw_requestline, "latin-1").rstrip("\r\n").split()
        if not parsed:
            request = Request(words[0] if words else "", words[1] if len(words) > 1 else "",
                              words[2] if len(words) > 2 else "", [], b"")
            service._record(request)
            request.finish("rejected")
            self.close_connection = True
            return
        request = Request(self.command, words[1], self.request_version,
                          _header_pairs(recorder.lines), b"")
        coming = service._answer_for(request.method, request.target, take=False)
        if coming.early or coming.unread:
            service._record(request)
            answer = service._answer_for(request.method, request.target)
            self.close_connection = True
            if answer.unread:
                self._hold(request)
            self.wfile.write(answer.head_bytes() + answer.body)
            self.wfile.flush()
            request.finish("sent")
            self._count_unread(request)
            return
        try:
            self._go_on()
            self._read_body(request)
            failed = None
        except ValueError:
            failed = "bad body"
        except (OSError, _ClientGone):
            failed = "client gone"
        service._record(request)
        if failed:
            request.finish(failed)
            self.close_connection = True
            return
        answer = service._answer_for(request.method, request.target)
        if answer.silent:
            self.close_connection = True
            self._hold(request)
        try:
            self._send(request, answer)
        except (OSError, _ClientGone):
            request.finish("client gone")
            raise
        request.finish("truncated" if answer.truncate is not None else "sent")

    def _read_body(self, request):
        codings = ",".join(request.header_values("Transfer-Encoding")).lower()
        if "chunked" in codings:
            request.chunked = True
            body = bytearray()
            while True:
                line = self.rfile.readline(65537)
                if not line:
                    raise _ClientGone()
                size = int(line.split(b";", 1)[0].strip(), 16)
                if size == 0:
                    break
                body += self._read_exactly(size)
                self.rfile.readline(65537)
                request.body = bytes(body)
            while self.rfile.readline(65537) not in (b"\r\n", b"\n", b""):
                pass  # trailer fields
            request.body = bytes(body)
        elif request.header("Content-Length") is not None:
            request.body = self._read_exactly(int(request.header("Content-Length")))

    def _read_exactly(self, size):
        pace = self.server.service.pace
        if pace is None:
            data = self.rfile.read(size)
        else:
            data = bytearray()
            while len(data) < size:
                piece = self.rfile.read(min(SLOW_PIECE, size - len(data)))
                if not piece:
                    break
                data += piece
                time.sleep(len(piece) / pace)
            data = bytes(data)
        if len(data) < size:
            raise _ClientGone()
        return data

    def _write_body(self, data):
        pace = self.server.service.pace
        if pace is None:
            self.wfile.write(data)
            return
        for start in range(0, len(data), SLOW_PIECE):
            piece = data[start:start + SLOW_PIECE]
            self.wfile.write(piece)
            self.wfile.flush()
            time.sleep(len(piece) / pace)

    def _send(self, request, answer):
        if answer.drop or answer.reset:
            self.close_connection = True
            if answer.reset:
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                           struct.pack("ii", 1, 0))
                self.rfile.close()  # lets close() below release the socket now
                self.connection.close()
            request.finish("reset" if answer.reset else "dropped")
            return
        if answer.close:
            self.close_connection = True
        self.wfile.write(answer.head_bytes())
        if request.method == "HEAD":
            return
        stopping = self.server.service.stopping
        limit = answer.truncate if answer.stall is None else answer.stall
        for piece in answer.pieces():
            if limit is not None:
                piece = piece[:max(0, limit - request.sent)]
                if not piece:
                    break
            if stopping.is_set():
                raise _ClientGone()
            if answer.chunked:
                self._write_body(b"%x\r\n" % len(piece) + piece + b"\r\n")
            else:
                self._write_body(piece)
            request.sent += len(piece)
        if answer.chunked and limit is None:
            self.wfile.write(b"0\r\n" + b"".join(line + b"\r\n" for line in answer.trailers))
            while answer.endless_trailers is not None:
                if stopping.is_set():
                    raise _ClientGone()
                self.wfile.write((answer.endless_trailers + b"\r\n") * max(1, PIECE // len(answer.endless_trailers)))
            self.wfile.write(b"\r\n")
        if answer.stall is not None:
            self.connection.recv(1)  # until the client closes, or the service stops
            raise _ClientGone()


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64

    def __init__(self, service):
        self.service = service
        self.connections = set()
        self.connections_lock = threading.Lock()
        super().__init__(("127.0.0.1", 0), _Handler)

    def server_bind(self):
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    def get_request(self):
        connection, address = self.socket.accept()
        if self.service.ssl_context is not None:
            connection = self.service.ssl_context.wrap_socket(
                connection, server_side=True, do_handshake_on_connect=False)
        with self.connections_lock:
            self.connections.add(connection)
        return connection, address

    def shutdown_request(self, request):
        with self.connections_lock:
            self.connections.discard(request)
        super().shutdown_request(request)

    def handle_error(self, request, client_address):
        self.service.errors.append(repr(sys.exc_info()[1]))


class FakeService:
    """The fake service; see the module documentation."""

    def __init__(self, tls=None, lifetime=120):
        self.lifetime = lifetime
        self.pace = None
        self.sends_continue = True
        self.cert_path = None
        self.ssl_context = None
        if tls is not None:
            self.cert_path, key_path = (str(p) for p in tls)
            self.ssl_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.ssl_context.load_cert_chain(self.cert_path, key_path)
        self.requests = []
        self.errors = []
        self.stopping = threading.Event()
        self.stopped = threading.Event()
        self._lock = threading.Lock()
        self._limited = {}    # (method, target) -> [Answer with times]
        self._permanent = {}  # (method, target) -> Answer
        self._server = _Server(self)
        self.port = self._server.server_address[1]
        scheme = "https" if tls is not None else "http"
        self.origin = f"{scheme}://127.0.0.1:{self.port}"
        self._thread = None
        self._timer = None

    # --- scripting ------------------------------------------------------

    def route(self, method, target, status=None, **answer):
        """Adds an answer for `method` `target`; returns the Answer."""
        made = Answer(status, **answer)
        with self._lock:
            if made.times is None:
                self._permanent[(method, target)] = made
            else:
                self._limited.setdefault((method, target), []).append(made)
        return made

    def session(self, csrf="token123", **answer):
        """Answers GET /api/session with {"csrf": csrf}."""
        return self.route("GET", "/api/session", json={"csrf": csrf}, **answer)

    def pending(self):
        """(method, target) of limited answers with uses left."""
        with self._lock:
            return [key for key, queue in self._limited.items() for a in queue
                    if a.served < a.times]

    def url(self, target):
        return self.origin + target

    def calls(self):
        """"METHOD target" of every request so far, in order."""
        with self._lock:
            return [f"{r.method} {r.target}" for r in self.requests]

    def _answer_for(self, method, target, take=True):
        """The answer the request gets; with `take=False` only a look, which
        leaves it unspent."""
        with self._lock:
            for answer in self._limited.get((method, target), ()):
                if answer.served < answer.times:
                    break
            else:
                answer = self._permanent.get((method, target))
            if answer is None:
                return Answer(404, json={"error": f"No route for {method} {target}"})
            if take:
                answer.served += 1
            return answer

    def _record(self, request):
        with self._lock:
            self.requests.append(request)

    # --- running --------------------------------------------------------

    def start(self):
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.05},
                                        name=f"fake-service-{self.port}", daemon=True)
        self._thread.start()
        self._timer = threading.Timer(self.lifetime, self.stop)
        self._timer.daemon = True
        self._timer.start()
        return self

    def stop(self):
        with self._lock:
            if self.stopping.is_set():
                return
            self.stopping.set()
        if self._timer is not None:
            self._timer.cancel()
        if self._thread is not None:
            self._server.shutdown()
        with self._server.connections_lock:
            connections = list(self._server.connections)
        for connection in connections:
            try:  # the plain socket call, also under TLS: ends blocked reads and writes
                socket.socket.shutdown(connection, socket.SHUT_RDWR)
            except OSError:
                pass
        self._server.server_close()
        if self._thread is not None and self._thread is not threading.current_thread():
            self._thread.join(10)
        self.stopped.set()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
