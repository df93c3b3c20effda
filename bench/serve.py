"""A minimal local service for the benchmarks. Prints its origin, then serves
until killed:
  GET  /api/works/small                      a small work record
  GET  /api/works/big                        the JSON file given as argument 1
  GET  /api/works/bench-work                 the record of the benchmark work (argument 2's record.json)
  GET  /api/works/bench-work/versions/1/bundle   its bundle.zip
  GET  /api/works/text-work                  the text-heavy work's record (argument 3's record.json)
  GET  /api/works/text-work/versions/1/bundle    its bundle.zip
  GET  /api/works/NAME                       for each folder NAME of argument 4: its record.json
  GET  /api/works/NAME/versions/1/bundle     ... and its bundle.zip
  GET  /api/session                          a CSRF token
  GET  /api/works/worst                      a 36 MiB answer of zeros [0,0,...], the most nodes a byte
  GET  /api/works/worst-files                a 36 MiB work record whose files are [0,0,...]
  POST anything                              read and dropped (an upload sink)
"""

import http.server
import os
import sys

BIG = open(sys.argv[1], "rb").read()
WORK = sys.argv[2] if len(sys.argv) > 2 else None
TEXT_WORK = sys.argv[3] if len(sys.argv) > 3 else None
MORE = sys.argv[4] if len(sys.argv) > 4 else None
SMALL = b'{"work_id":"small","version":3,"title":"A small work","files":[]}'
ROUTES = {
    "/api/works/small": SMALL,
    "/api/works/big": BIG,
    "/api/session": b'{"csrf":"bench"}',
}
LIMIT = 36 * 1024 * 1024
ROUTES["/api/works/worst"] = b"[ " + b"0," * ((LIMIT - 4) // 2) + b"0]"
HEAD = b'{"version":1,"files":['
ROUTES["/api/works/worst-files"] = HEAD + b"0," * ((LIMIT - len(HEAD) - 3) // 2) + b"0]}"
if WORK:
    ROUTES["/api/works/bench-work"] = open(os.path.join(WORK, "record.json"), "rb").read()
    ROUTES["/api/works/bench-work/versions/1/bundle"] = open(os.path.join(WORK, "bundle.zip"), "rb").read()
if TEXT_WORK:
    ROUTES["/api/works/text-work"] = open(os.path.join(TEXT_WORK, "record.json"), "rb").read()
    ROUTES["/api/works/text-work/versions/1/bundle"] = open(os.path.join(TEXT_WORK, "bundle.zip"), "rb").read()
if MORE:
    for name in os.listdir(MORE):
        ROUTES[f"/api/works/{name}"] = open(os.path.join(MORE, name, "record.json"), "rb").read()
        ROUTES[f"/api/works/{name}/versions/1/bundle"] = open(os.path.join(MORE, name, "bundle.zip"), "rb").read()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.answer(ROUTES.get(self.path, SMALL))

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        while length > 0:
            length -= len(self.rfile.read(min(length, 1 << 20)))
        self.answer(b'{"ok":true}')


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(f"http://127.0.0.1:{server.server_address[1]}", flush=True)
server.serve_forever()
