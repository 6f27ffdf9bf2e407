#!/usr/bin/python3
"""A faulty network between the link and a gateway, for the network tests.

The link connects to this proxy (127.0.0.1, an ephemeral port) instead of the
gateway; for each connection the proxy opens one of its own to --target and
passes requests and answers through, frame by frame: Modbus TCP by the MBAP
length, or with --rtu RTU frames by the Modbus length rules.  On command the
next connections or requests are broken.

Commands come one a line on a TCP socket on 127.0.0.1 (its port is in the
--ready file, with the proxy's own); each gets one reply line, sent once the
command is in effect:

    queue KIND [CODE] [times=N] [skip=N] [ms=N]   ok
    listen                                        ok
    reset                                         ok
    connections                                   N (the link's connections open now)
    accepted                                      N (connections accepted so far)
    idle                                          yes | no

Faults on a request (the request on the wire when the fault is at the head of
the queue):
    reset      the answer's first half reaches the link, then the connection is
               reset (RST, as SO_LINGER 0 makes it)
    close      the request is not passed on; the proxy closes the connection (FIN)
    half       only the answer's first half reaches the link; the connection
               stays open and silent
    slow       the answer reaches the link ms (default 700) after the gateway
               sent it; answers behind it on the connection wait for it
    split      the answer's first half reaches the link at once, the rest ms
               (default 700) later, as a serial server passes on the bytes as
               they come off the line
    drop       the request is not passed on and nothing is answered
    exception  the proxy answers exception CODE (default 11, gateway target
               device failed to respond) itself, in the connection's framing
               (RTU with its CRC); the request is not passed on

Faults on a connection:
    hangup     the connection is accepted and closed at once (FIN)
    refuse     the proxy stops listening once this fault reaches the head of
               the queue: connections are refused until `listen` or `reset`

A fault skips `skip` requests (or connections), then applies to the next
`times` ones; faults queued behind it are armed once it is spent.  Requests go
through untouched while the head of the queue is a connection fault, and
connections while it is a request fault.  `reset` empties the queue, drops
every answer held back and listens again.  Everything done is logged to --log.
"""
import argparse
import collections
import json
import os
import select
import signal
import socket
import struct
import time

REQUEST_KINDS = {"reset", "close", "half", "slow", "split", "drop", "exception"}
CONNECTION_KINDS = {"hangup", "refuse"}
GATEWAY_NO_RESPONSE = 11


def crc16(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return bytes([crc & 0xFF, crc >> 8])


def mbap_length(buf):
    """Length of the Modbus TCP ADU at the start of `buf`; len(buf) for bytes that
    are no MBAP frame (passed on as they are); None while incomplete."""
    if len(buf) < 6:
        return None
    protocol, length = struct.unpack(">HH", buf[2:6])
    if protocol != 0 or length < 2:
        return len(buf)
    return 6 + length


def rtu_request_length(buf):
    if len(buf) < 2:
        return None
    function = buf[1]
    if 1 <= function <= 6:
        return 8
    if function in (15, 16):
        return 9 + buf[6] if len(buf) >= 7 else None
    return len(buf)  # a function we do not frame: whatever came is one frame


def rtu_answer_length(buf):
    if len(buf) < 2:
        return None
    function = buf[1]
    if function & 0x80:
        return 5
    if 1 <= function <= 4:
        return 5 + buf[2] if len(buf) >= 3 else None
    if function in (5, 6, 15, 16):
        return 8
    return len(buf)


def cut(buf, length_of):
    """(frames, rest)"""
    frames = []
    while True:
        n = length_of(buf)
        if n is None or len(buf) < n:
            return frames, buf
        frames.append(buf[:n])
        buf = buf[n:]


def exception_answer(request, code, rtu):
    if rtu:
        body = bytes([request[0], request[1] | 0x80, code])
        return body + crc16(body)
    transaction = request[0:2]
    unit, function = request[6], request[7]
    return transaction + struct.pack(">HHBBB", 0, 3, unit, function | 0x80, code)


class Fault:
    def __init__(self, words):
        self.kind = words[0]
        if self.kind not in REQUEST_KINDS | CONNECTION_KINDS:
            raise ValueError(f"unknown fault {self.kind!r}")
        rest = words[1:]
        code = GATEWAY_NO_RESPONSE
        if rest and "=" not in rest[0]:
            if self.kind != "exception":
                raise ValueError(f"{self.kind} takes no code")
            code = int(rest.pop(0), 0)
        options = dict(word.split("=", 1) for word in rest)
        self.code = int(options.pop("code", code))
        self.times = int(options.pop("times", 1))
        self.skip = int(options.pop("skip", 0))
        self.ms = int(options.pop("ms", 700))
        if options:
            raise ValueError(f"unknown options {sorted(options)}")
        if self.times < 1 or self.skip < 0 or self.ms < 0 or not 1 <= self.code <= 255:
            raise ValueError("out of range")

    def on_connection(self):
        return self.kind in CONNECTION_KINDS


class Connection:
    def __init__(self, number, client, upstream):
        self.number = number
        self.client = client
        self.upstream = upstream
        self.from_client = b""
        self.from_upstream = b""
        self.waiting = collections.deque()  # the fault (or None) of each request passed on
        self.outbox = collections.deque()   # [due, bytes, action] for the link, in order


class Proxy:
    def __init__(self, args):
        self.args = args
        self.log_file = open(args.log, "a", encoding="utf-8") if args.log else None
        self.port = 0
        self.listener = None
        self.listen()
        self.control = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.control.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.control.bind(("127.0.0.1", 0))
        self.control.listen(4)
        self.clients = {}      # control socket -> pending bytes
        self.connections = []  # the link's, open
        self.accepted = 0
        self.queue = []

    def log(self, what, data=b"", **extra):
        if self.log_file is None:
            return
        entry = {"t": round(time.monotonic(), 4), "what": what, **extra}
        if data:
            entry["bytes"] = data.hex(" ")
        self.log_file.write(json.dumps(entry) + "\n")
        self.log_file.flush()

    def listen(self):
        if self.listener is not None:
            return
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        # The same port again after `refuse`, whatever connections linger in TIME_WAIT.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", self.port))
        s.listen(16)
        self.port = s.getsockname()[1]
        self.listener = s
        self.log("listening", port=self.port)

    def refuse(self):
        if self.listener is None:
            return
        self.listener.close()
        self.listener = None
        self.log("refusing")

    def take(self, on_connection):
        """The fault for the next connection (or request), or None."""
        if not self.queue or self.queue[0].on_connection() != on_connection:
            return None
        fault = self.queue[0]
        if fault.skip > 0:
            fault.skip -= 1
            return None
        fault.times -= 1
        if fault.times == 0:
            self.queue.pop(0)
            self.arm_head()
        return fault

    def arm_head(self):
        # `refuse` acts when it comes first: there is no connection to take it.
        while self.queue and self.queue[0].kind == "refuse":
            self.queue.pop(0)
            self.refuse()

    def accept(self):
        client, peer = self.listener.accept()
        self.accepted += 1
        number = self.accepted
        fault = self.take(True)
        if fault is not None and fault.kind == "hangup":
            self.log("hung up", connection=number)
            client.close()
            return
        try:
            upstream = socket.create_connection(("127.0.0.1", self.args.target), timeout=5)
        except OSError as exc:
            self.log("no connection to the target", connection=number, error=str(exc))
            client.close()
            return
        upstream.settimeout(None)
        for s in (client, upstream):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.connections.append(Connection(number, client, upstream))
        self.log("connected", connection=number, peer=list(peer))

    def drop(self, conn, why, reset=False):
        if conn not in self.connections:
            return
        self.connections.remove(conn)
        if reset:
            conn.client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.client.close()
        conn.upstream.close()
        self.log("closed", connection=conn.number, why=why, reset=reset)

    def on_client(self, conn):
        try:
            data = conn.client.recv(4096)
        except OSError:
            data = b""
        if not data:
            self.drop(conn, "by the link")
            return
        length_of = rtu_request_length if self.args.rtu else mbap_length
        frames, conn.from_client = cut(conn.from_client + data, length_of)
        for frame in frames:
            self.on_request(conn, frame)
            if conn not in self.connections:
                return

    def on_request(self, conn, frame):
        fault = self.take(False)
        kind = fault.kind if fault else None
        self.log("request", frame, connection=conn.number, fault=kind)
        if kind == "close":
            self.drop(conn, "fault: close")
        elif kind == "drop":
            pass
        elif kind == "exception":
            self.send_later(conn, 0.0, exception_answer(frame, fault.code, self.args.rtu), "send")
        else:
            conn.upstream.sendall(frame)
            conn.waiting.append(fault)

    def on_upstream(self, conn):
        try:
            data = conn.upstream.recv(4096)
        except OSError:
            data = b""
        if not data:
            self.drop(conn, "by the target")
            return
        length_of = rtu_answer_length if self.args.rtu else mbap_length
        frames, conn.from_upstream = cut(conn.from_upstream + data, length_of)
        for frame in frames:
            fault = conn.waiting.popleft() if conn.waiting else None
            kind = fault.kind if fault else None
            if kind == "slow":
                self.send_later(conn, fault.ms / 1000.0, frame, "send")
            elif kind in ("half", "reset"):
                self.send_later(conn, 0.0, frame, kind)
            elif kind == "split":
                middle = max(1, len(frame) // 2)
                self.send_later(conn, 0.0, frame[:middle], "send")
                self.send_later(conn, fault.ms / 1000.0, frame[middle:], "send")
            else:
                self.send_later(conn, 0.0, frame, "send")

    def send_later(self, conn, delay, data, action):
        conn.outbox.append([time.monotonic() + delay, data, action])
        self.flush(conn, time.monotonic())

    def flush(self, conn, now):
        # In order: an answer behind a slow one waits for it, as on the serial side.
        while conn.outbox and conn.outbox[0][0] <= now and conn in self.connections:
            _, data, action = conn.outbox.popleft()
            if action in ("half", "reset"):
                data = data[:max(1, len(data) // 2)]
            try:
                conn.client.sendall(data)
            except OSError:
                self.drop(conn, "send failed")
                return
            self.log("answer", data, connection=conn.number, action=action)
            if action == "reset":
                self.drop(conn, "fault: reset", reset=True)

    def command(self, line):
        words = line.split()
        if not words:
            return "error: empty command"
        try:
            if words[0] == "queue" and len(words) > 1:
                self.queue.append(Fault(words[1:]))
                self.arm_head()
            elif words[0] == "listen" and len(words) == 1:
                self.listen()
            elif words[0] == "reset" and len(words) == 1:
                self.queue = []
                for conn in self.connections:
                    conn.outbox.clear()
                    conn.waiting = collections.deque(None for _ in conn.waiting)
                self.listen()
            elif words[0] == "connections" and len(words) == 1:
                return str(len(self.connections))
            elif words[0] == "accepted" and len(words) == 1:
                return str(self.accepted)
            elif words[0] == "idle" and len(words) == 1:
                held = any(conn.outbox or conn.waiting for conn in self.connections)
                return "no" if self.queue or held else "yes"
            else:
                return f"error: unknown command {line!r}"
        except (IndexError, ValueError, OSError) as exc:
            return f"error: {exc}"
        self.log("command", line=line)
        return "ok"

    def serve_control(self, client):
        try:
            data = client.recv(4096)
        except OSError:
            data = b""
        if not data:
            del self.clients[client]
            client.close()
            return
        pending = self.clients[client] + data
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            reply = self.command(line.decode("utf-8", "replace").strip())
            client.sendall(reply.encode() + b"\n")
        self.clients[client] = pending

    def run(self):
        while True:
            now = time.monotonic()
            due = [c.outbox[0][0] for c in self.connections if c.outbox]
            wait = max(0.0, min(due) - now) if due else None
            watched = [self.control, *self.clients]
            if self.listener is not None:
                watched.append(self.listener)
            for conn in self.connections:
                watched += [conn.client, conn.upstream]
            readable, _, _ = select.select(watched, [], [], wait)
            for source in readable:
                if source is self.listener:
                    self.accept()
                elif source is self.control:
                    client, _ = self.control.accept()
                    self.clients[client] = b""
                elif source in self.clients:
                    self.serve_control(source)
                else:
                    for conn in list(self.connections):
                        if source is conn.client:
                            self.on_client(conn)
                        elif source is conn.upstream:
                            self.on_upstream(conn)
            now = time.monotonic()
            for conn in list(self.connections):
                self.flush(conn, now)

    def ready(self, path):
        temp = f"{path}.tmp"
        with open(temp, "w", encoding="utf-8") as f:
            f.write(json.dumps({"pid": os.getpid(), "port": self.port,
                                "control": self.control.getsockname()[1]}) + "\n")
        os.replace(temp, path)  # readers never see a half-written file


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--target", type=int, required=True, metavar="PORT",
                   help="the gateway's port on 127.0.0.1")
    p.add_argument("--rtu", action="store_true", help="RTU frames over TCP, not Modbus TCP")
    p.add_argument("--log", metavar="FILE", help="append one JSON line per event")
    p.add_argument("--ready", metavar="FILE", help="written once serving has begun")
    args = p.parse_args()

    def stop(_signum, _frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    proxy = Proxy(args)
    if args.ready:
        proxy.ready(args.ready)
    proxy.run()


if __name__ == "__main__":
    main()
