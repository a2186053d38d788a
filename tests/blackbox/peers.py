"""Loopback peers for the channels of the service under test."""

import socket
import threading
import time


class ListeningPeer:
    """A TCP server on loopback that the service's TCP client channel
    connects to.  Keeps the newest connection and everything it received."""

    def __init__(self):
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(8)
        self.port = self.server.getsockname()[1]
        self.connection = None
        self.received = bytearray()
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        self.server.settimeout(0.05)
        while self.running:
            try:
                conn, _ = self.server.accept()
                conn.settimeout(0.05)
                self.connection = conn
            except OSError:
                pass
            conn = self.connection
            if conn is None:
                continue
            try:
                while True:
                    data = conn.recv(65536)
                    if not data:
                        self.connection = None
                        break
                    with self.lock:
                        self.received += data
            except (socket.timeout, BlockingIOError):
                pass
            except OSError:
                self.connection = None

    def data(self):
        with self.lock:
            return bytes(self.received)

    def send(self, data: bytes):
        deadline = time.monotonic() + 10
        while self.connection is None and time.monotonic() < deadline:
            time.sleep(0.01)
        self.connection.sendall(data)

    def close(self):
        self.running = False
        self.thread.join(5)
        if self.connection:
            self.connection.close()
        self.server.close()


def connect(port, timeout=10.0):
    """Connects to the service's TCP server channel, retrying until it
    listens."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=5)
        except OSError:
            if time.monotonic() >= deadline:
                raise
            time.sleep(0.02)


def recv_until(conn, predicate, timeout=10.0):
    """Reads from a socket until predicate(data) holds."""
    data = bytearray()
    deadline = time.monotonic() + timeout
    conn.settimeout(0.05)
    while not predicate(bytes(data)) and time.monotonic() < deadline:
        try:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
        except socket.timeout:
            pass
    return bytes(data)
