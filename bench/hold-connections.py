#!/usr/bin/env python3
"""Opens COUNT keep-alive connections to a server, has each fetch PATH once, then holds them
all open and idle, printing "held COUNT" once they are, until it is ended.

Usage: hold-connections.py PORT COUNT PATH [BASIC-CREDENTIALS]
"""
import resource
import signal
import socket
import sys


def read_answer(connection):
    """Reads one answer with a Content-Length body; False when the server ends the connection."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = connection.recv(65536)
        if not chunk:
            return False
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        chunk = connection.recv(65536)
        if not chunk:
            return False
        body += chunk
    return True


def main():
    port, count, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    credentials = sys.argv[4] if len(sys.argv) > 4 else ""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, count + 64)), hard))
    request = "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n" % path
    if credentials:
        request += "Authorization: Basic %s\r\n" % credentials
    request = (request + "\r\n").encode()
    connections = [socket.create_connection(("127.0.0.1", port)) for _ in range(count)]
    # All requests go out first, so that the server holds every connection at once.
    for connection in connections:
        connection.sendall(request)
    failed = sum(0 if read_answer(connection) else 1 for connection in connections)
    if failed:
        print("note: %d connections ended before their answer" % failed, file=sys.stderr)
    print("held %d" % (count - failed), flush=True)
    signal.pause()


if __name__ == "__main__":
    main()
