#!/usr/bin/env python3
"""A small account service for the desktop program's tests, over HTTPS.

It answers the five form endpoints and the registration address with the answer keys and
error words the program understands, keeps its accounts in memory, and "mails" sign-up keys
into a mailbox that tests read at GET /test/mailbox?mail_addr=ADDRESS.

    reference_account_service.py CERT KEY

prints "port N" once it listens on 127.0.0.1 (a free port).
"""

import http.server
import ssl
import sys
import threading
import urllib.parse

BASE = "/vn/vnode/api/"
RELAY_BROKER = "relay.example:443"

accounts = {}   # mail -> {"password", "vnhost", "location"}
pending = {}    # mail -> sign-up key
mailbox = {}    # mail -> last key sent
lock = threading.Lock()
key_counter = [0]


def node_for(mail):
    return mail.split("@", 1)[0].replace(".", "-")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, text, status=200):
        body = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/test/mailbox":
            mail = urllib.parse.parse_qs(url.query).get("mail_addr", [""])[0]
            with lock:
                return self.answer(mailbox.get(mail, ""))
        self.answer("not found", 404)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length).decode("utf-8")
        if self.headers.get("Content-Type", "") != "application/x-www-form-urlencoded" \
                or self.headers.get("User-Agent", "") != "Velmora":
            return self.answer("err-bad-request", 400)
        form = {k: v[0] for k, v in urllib.parse.parse_qs(raw, keep_blank_values=True).items()}
        # Every request of the desktop program carries its client tag.
        if form.get("suffix") != "win":
            return self.answer("err-900")
        name = urllib.parse.urlsplit(self.path).path
        if not name.startswith(BASE):
            return self.answer("not found", 404)
        handler = getattr(self, "op_" + name[len(BASE):].replace(".jsp", ""), None)
        if handler is None:
            return self.answer("not found", 404)
        with lock:
            self.answer(handler(form))

    def op_mchk(self, form):
        mail = form.get("mail_addr", "")
        if not mail:
            return "err-001"
        if "@" not in mail or mail.startswith("@"):
            return "err-002"
        if mail in accounts:
            return "err-007"
        key_counter[0] += 1
        key = "KEY%04d" % key_counter[0]
        pending[mail] = key
        mailbox[mail] = key
        return "https://127.0.0.1:%d%sregist.jsp" % (self.server.server_port, BASE)

    def op_regist(self, form):
        mail, password, key = form.get("mail_addr", ""), form.get("password", ""), form.get("mail_key", "")
        if not password or not key:
            return "err-101"
        if key == "EXPIRED":
            return "session-expire"
        if pending.get(mail) != key:
            return "err-100"
        del pending[mail]
        accounts[mail] = {"password": password, "vnhost": node_for(mail), "location": "JP"}
        return "vnhost=%s\negid=relay-%s\nbrk=%s\n" % (node_for(mail).replace(" ", "%20"), node_for(mail), RELAY_BROKER)

    def authorised(self, form, password_field="password"):
        account = accounts.get(form.get("mail_addr", ""))
        return account if account and account["password"] == form.get(password_field) else None

    def op_getegid(self, form):
        account = self.authorised(form)
        if not account:
            return "err-201"
        return "vnhost=%s\negid=relay-%s\nbrk=%s\npassword=relay-secret\n" % (
            account["vnhost"], account["vnhost"], RELAY_BROKER)

    def op_chpass(self, form):
        account = self.authorised(form, "cur_pass")
        if not account or not form.get("new_pass"):
            return "err-301"
        account["password"] = form["new_pass"]
        return "ok"

    def op_chnode(self, form):
        account = self.authorised(form)
        if not account or not form.get("vnhost"):
            return "err-302"
        account["vnhost"] = form["vnhost"]
        return "ok"

    def op_chloc(self, form):
        account = self.authorised(form)
        if not account or not form.get("location"):
            return "err-303"
        account["location"] = form["location"]
        return "ok"


def main():
    cert, key = sys.argv[1], sys.argv[2]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port %d" % server.server_port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
