"""Loopback peers for the channels of the service under test."""

import os
import select
import selectors
import shutil
import socket
import subprocess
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


def receive(conn, size=65536):
    """What a readable socket has: bytes, b"" once the connection has
    ended (closed or failed), None when nothing came after all."""
    try:
        return conn.recv(size)
    except (BlockingIOError, InterruptedError, socket.timeout):
        return None
    except OSError:
        return b""


class RecordingListener:
    """A TCP server on loopback for the service's TCP client channel that
    serves every connection it accepts and keeps the bytes of each apart, so
    that what went over one connection can be told from the next.  A thread
    reads all the time, so the service never waits on it while the test
    sends.

    A slow reader: `read_size` bytes at most per read, `pause` seconds
    after each read (changed at any time; 0 reads at full speed), and a
    small `receive_buffer` so that the service's writes wait on it early."""

    def __init__(self, read_size=65536, receive_buffer=None):
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if receive_buffer:
            # Accepted connections inherit it.
            self.server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.read_size = read_size
        self.pause = 0.0
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(8)
        self.server.setblocking(False)
        self.port = self.server.getsockname()[1]
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.server, selectors.EVENT_READ)
        self.lock = threading.Lock()
        self.received = []  # one bytearray per accepted connection
        self.sockets = []
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            for key, _ in self.selector.select(0.05):
                if key.fileobj is self.server:
                    try:
                        conn, _ = self.server.accept()
                    except OSError:
                        continue
                    # Waits (on send) only when the service reads nothing.
                    conn.settimeout(30)
                    with self.lock:
                        self.received.append(bytearray())
                        self.sockets.append(conn)
                        index = len(self.sockets) - 1
                    self.selector.register(conn, selectors.EVENT_READ, index)
                    continue
                data = receive(key.fileobj, self.read_size)
                if data is None:
                    continue
                if not data:
                    self.selector.unregister(key.fileobj)
                    continue
                with self.lock:
                    self.received[key.data] += data
                if self.pause:
                    time.sleep(self.pause)

    def connection_count(self):
        with self.lock:
            return len(self.sockets)

    def newest(self):
        with self.lock:
            return self.sockets[-1] if self.sockets else None

    def data(self):
        """The bytes of every connection so far, one entry each."""
        with self.lock:
            return [bytes(b) for b in self.received]

    def close(self):
        self.running = False
        self.thread.join(5)
        for conn in self.sockets:
            conn.close()
        self.server.close()
        self.selector.close()


class Reader:
    """Reads everything that arrives on a connected socket, on a thread of
    its own, until the other side closes it."""

    def __init__(self, conn):
        self.conn = conn
        self.lock = threading.Lock()
        self.received = bytearray()
        self.ended = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            ready, _, _ = select.select([self.conn], [], [], 0.05)
            if not ready:
                continue
            data = receive(self.conn)
            if data is None:
                continue
            if not data:
                break
            with self.lock:
                self.received += data
        self.ended.set()

    def data(self):
        with self.lock:
            return bytes(self.received)

    def close(self):
        try:
            self.conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.thread.join(5)
        self.conn.close()


class PtyPair:
    """Two pseudo-terminals joined by socat, reached through two links: the
    service opens one as its serial port, the test the other.  Can be
    stopped (the links go away) and started again under the same names."""

    def __init__(self, a, b):
        self.socat = shutil.which("socat")
        self.a, self.b = a, b
        self.process = None

    def start(self):
        for link in (self.a, self.b):
            if os.path.lexists(link):
                os.unlink(link)
        self.process = subprocess.Popen(
            [self.socat, f"pty,raw,echo=0,link={self.a}", f"pty,raw,echo=0,link={self.b}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not (os.path.exists(self.a) and os.path.exists(self.b)):
            if time.monotonic() > deadline:
                raise RuntimeError("socat made no links")
            time.sleep(0.01)

    def stop(self):
        if self.process is not None:
            self.process.terminate()
            self.process.wait(5)
            self.process = None

    def open_far_end(self):
        """The test's end, not blocking."""
        return os.open(self.b, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)


class FarEnd:
    """The test's end of a serial line: a thread reads everything that
    arrives (`chunk` bytes at a time, with `pause` seconds after each, for
    a slow device); writes wait for room."""

    def __init__(self, fd, chunk=65536, pause=0.0):
        self.fd = fd
        self.chunk, self.pause = chunk, pause
        self.lock = threading.Lock()
        self.received = bytearray()
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if not ready:
                continue
            try:
                data = os.read(self.fd, self.chunk)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                time.sleep(0.01)  # the other side is gone for now
                continue
            with self.lock:
                self.received += data
            if self.pause:
                time.sleep(self.pause)

    def data(self):
        with self.lock:
            return bytes(self.received)

    def write(self, data: bytes, timeout=10.0):
        deadline = time.monotonic() + timeout
        view = memoryview(data)
        while view:
            try:
                n = os.write(self.fd, view)
                view = view[n:]
            except BlockingIOError:
                if time.monotonic() > deadline:
                    raise TimeoutError("the serial line takes no more bytes")
                select.select([], [self.fd], [], 0.05)

    def close(self):
        if self.running:
            self.running = False
            self.thread.join(5)
            os.close(self.fd)
