#!/usr/bin/env python3
# Stands in for the predecessor application in single_instance.test.sh: answers
# every GET on 127.0.0.1:4456 with the predecessor's status line until it is sent
# the default termination signal. The test runs it from a copy placed where the
# predecessor's executable lies inside its application bundle.
import http.server


class StatusPage(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"ZEL OBS Connector 2.0 is running.\n"
        self.send_response(200)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


http.server.HTTPServer(("127.0.0.1", 4456), StatusPage).serve_forever()
