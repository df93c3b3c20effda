"""A minimal local service for the benchmarks: GET /api/works/small answers a
small work record, GET /api/works/big the file given on the command line.
Prints its origin, then serves until killed."""

import http.server
import sys

BIG = open(sys.argv[1], "rb").read()
SMALL = b'{"work_id":"small","version":3,"title":"A small work","files":[]}'


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        body = BIG if self.path == "/api/works/big" else SMALL
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(f"http://127.0.0.1:{server.server_address[1]}", flush=True)
server.serve_forever()
