#!/usr/bin/python3
"""A faulty serial line between the link and a slave, for the fault tests.

The link opens --link, a symlink to the slave side of a pty this relay creates;
the relay opens --device (the slave's tty) as a client.  Bytes go through frame
by frame (Modbus RTU length rules, a short silence for anything else), and on
command the next requests or their answers are broken.

Commands come one a line on a TCP socket on 127.0.0.1 (its port is in the
--ready file); each gets one reply line, sent once the command is in effect:

    arm KIND [times=N] [skip=N] [ms=N] [unit=N]   ok
    then KIND [times=N] [skip=N] [ms=N] [unit=N]  ok
    reset                                         ok
    unplug / replug                               ok
    idle                                          yes | no

KIND is one of:
    drop_request  the request never reaches the slave
    drop_answer   the slave's answer never reaches the link
    delay         the answer reaches the link ms (default 700) after the slave sent it
    late          the answer is held until the link's next request, and reaches
                  the link while that one waits for its own; the answer to that
                  request follows a slave's turnaround later
    bad_crc       the answer's CRC is broken
    noise         bytes of line noise come before the answer
    truncate      only the first half of the answer arrives
    garble        the answer's first byte is flipped, as line noise would: it no longer
                  names our device, and its CRC no longer matches
    other_unit    the answer comes from another device address (unit, default 2),
                  with a valid CRC
    unplug        the request pulls the adapter: as the unplug command, and the
                  request is lost
    echo          the request comes back to the link, as from an adapter whose
                  receiver stays on while it sends, before the slave's answer
    exception     the answer becomes exception 4 (device failure) to the request,
                  reaching the link ms (default 0 for this kind) after the slave answered

With --pace the relay is also the line itself: each byte reaches the other end
one character time after the one before it (or after it was written), the
character time being the start, data, parity and stop bits the link set on its
end over the baud rate it set there, read from the link's side of the pty when
the bytes are written.  Faults apply as without it.  With --device-baud B as
well, the device listens at B only: bytes the link sends at another rate never
reach it, as a UART at another rate reads only framing errors.  In this mode the
log also says, for every request, how long the line was silent before its first
byte, and for every answer, when its last byte reached the link and how late
the relay delivered it.

The fault skips `skip` requests, then applies to the next `times` ones; `then`
queues a fault that is armed once the ones before it are spent (its `skip`
counts from there).
`idle` says yes once no fault is armed, no delayed answer is still to come and
the line has been quiet for a moment; `reset` forgets the armed fault and every
answer held or delayed.  Everything done is logged to --log.
"""
import argparse
import collections
import ctypes
import ctypes.util
import json
import os
import select
import signal
import socket
import sys
import termios
import time

# The fixture's raw-mode helper, shared with the test slave.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixture"))
from raw_tty import make_raw  # noqa: E402

# A pty has no baud rate: a frame arrives in one piece or close to it.  Bytes
# that make no frame by the length rules are passed on after this silence.
GAP = 0.02
QUIET = 0.05
NOISE = b"\x00\xff\x00"
HOLD_LIMIT = 5.0  # a held late answer is let go even if no request follows
# After a late answer, the slave's answer to the request it came with: at 9600 baud
# a request alone takes 8 ms on the wire.
TURNAROUND = 0.02

BAUD_OF_SPEED = {getattr(termios, name): int(name[1:]) for name in dir(termios)
                 if name[0] == "B" and name[1:].isdigit()}
DATA_BITS = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}
# A paced byte is waited for by select() up to this long before its time, and the
# rest spun: select() wakes some tens of microseconds late, a character at
# 115200 baud lasts 87.
SPIN = 0.0002

KINDS = {"exception", "drop_request", "drop_answer", "delay", "late", "bad_crc", "noise", "truncate",
         "other_unit", "garble", "unplug", "echo"}


def crc16(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return bytes([crc & 0xFF, crc >> 8])


def request_length(buf):
    if len(buf) < 2:
        return None
    function = buf[1]
    if 1 <= function <= 6:
        return 8
    if function in (15, 16):
        return 9 + buf[6] if len(buf) >= 7 else None
    return None


def answer_length(buf):
    if len(buf) < 2:
        return None
    function = buf[1]
    if function & 0x80:
        return 5
    if 1 <= function <= 4:
        return 5 + buf[2] if len(buf) >= 3 else None
    if function in (5, 6, 15, 16):
        return 8
    return None


def character(fd):
    """(seconds a character takes, baud) for the framing set on the tty `fd`; None
    when it has no usable rate."""
    _, _, cflag, _, _, ospeed, _ = termios.tcgetattr(fd)
    baud = BAUD_OF_SPEED.get(ospeed, 0)
    if baud <= 0:
        return None
    bits = 1 + DATA_BITS.get(cflag & termios.CSIZE, 8)
    bits += 1 if cflag & termios.PARENB else 0
    bits += 2 if cflag & termios.CSTOPB else 1
    return bits / baud, baud


def fine_timers():
    """Asks the kernel to wake this process on time rather than up to 50 us late."""
    try:
        libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        libc.prctl(29, 1, 0, 0, 0)  # PR_SET_TIMERSLACK, 1 ns
    except (OSError, AttributeError):
        pass


class Wire:
    """One direction of a paced line: each byte with the time it has fully arrived."""

    def __init__(self):
        self.queue = collections.deque()  # (due, byte, about): `about` is shared by one write
        self.busy_until = 0.0

    def send(self, data, now, char, about):
        """Puts `data` on the line at `now`, after what is still on it."""
        for byte in data:
            self.busy_until = max(now, self.busy_until) + char
            self.queue.append((self.busy_until, byte, about))

    def due(self):
        return self.queue[0][0] if self.queue else None

    def arrived(self, now):
        """Runs of bytes whose time has come, one per write: [(bytes, about, last due)]."""
        runs = []
        while self.queue and self.queue[0][0] <= now:
            due, byte, about = self.queue.popleft()
            if runs and runs[-1][1] is about:
                runs[-1][0].append(byte)
                runs[-1][2] = due
            else:
                runs.append([bytearray([byte]), about, due])
        return runs

    def clear(self):
        self.queue.clear()


def write_all(fd, data):
    while data:
        data = data[os.write(fd, data):]


class Framer:
    """Cuts a byte stream into frames by `length_of`, or by silence."""

    def __init__(self, length_of):
        self.length_of = length_of
        self.buf = b""
        self.last = 0.0

    def feed(self, data, now):
        self.buf += data
        self.last = now
        frames = []
        while True:
            n = self.length_of(self.buf)
            if n is None or len(self.buf) < n:
                return frames
            frames.append(self.buf[:n])
            self.buf = self.buf[n:]

    def stale(self, now):
        """Bytes that stayed incomplete for a whole gap, or None."""
        if self.buf and now - self.last >= GAP:
            frame, self.buf = self.buf, b""
            return frame
        return None

    def deadline(self):
        return self.last + GAP if self.buf else None


class Fault:
    def __init__(self, words):
        self.kind = words[0]
        if self.kind not in KINDS:
            raise ValueError(f"unknown fault {self.kind!r}")
        options = dict(word.split("=", 1) for word in words[1:])
        self.times = int(options.pop("times", 1))
        self.skip = int(options.pop("skip", 0))
        self.ms = int(options.pop("ms", 0 if self.kind == "exception" else 700))
        self.unit = int(options.pop("unit", 2))
        if options:
            raise ValueError(f"unknown options {sorted(options)}")
        if self.times < 1 or self.skip < 0 or self.ms < 0 or not 0 <= self.unit <= 255:
            raise ValueError("out of range")


class Relay:
    def __init__(self, args):
        self.args = args
        self.log_file = open(args.log, "a", encoding="utf-8") if args.log else None
        self.device = os.open(args.device, os.O_RDWR | os.O_NOCTTY)
        make_raw(self.device)
        self.master = self.keep = None
        self.up = Framer(request_length)
        self.down = Framer(answer_length)
        self.armed = []           # the armed fault, then the ones queued behind it
        self.answer_fault = None  # the fault for the answer to the request on the line
        self.delayed = []         # (due, bytes, why) for the link
        self.held = []            # (since, bytes) late answers waiting for a request
        self.turnaround = False   # the next answer follows a late one
        self.answers_from = 0.0   # good answers wait behind a late one's turnaround
        self.last_traffic = time.monotonic()
        self.pace = args.pace
        self.to_device = Wire()    # the link's requests on their way
        self.to_link_wire = Wire()  # answers on their way
        self.request_about = None  # the write that began the request being framed
        self.line_quiet_since = None  # when the last answer's last byte reached the link
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(4)
        self.clients = {}  # socket -> pending bytes
        self.plug()

    def log(self, what, data=b"", **extra):
        if self.log_file is None:
            return
        entry = {"t": round(time.monotonic(), 4), "what": what, **extra}
        if data:
            entry["bytes"] = data.hex(" ")
        self.log_file.write(json.dumps(entry) + "\n")
        self.log_file.flush()

    # The link's side: a pty of our own behind a symlink, like an adapter's device node.
    def plug(self):
        self.master, self.keep = os.openpty()
        # Holding the slave side ourselves keeps reads on the master from failing
        # while the link has the port closed.
        make_raw(self.keep)
        temp = f"{self.args.link}.{os.getpid()}.tmp"
        os.symlink(os.ttyname(self.keep), temp)
        os.replace(temp, self.args.link)
        self.up = Framer(request_length)
        self.log("plugged", tty=os.ttyname(self.keep))

    def unplug(self):
        if self.master is None:
            return
        # With the master gone the link's descriptor is hung up, as with a pulled
        # USB adapter; the node disappears with it.
        os.close(self.master)
        os.close(self.keep)
        self.master = self.keep = None
        if os.path.islink(self.args.link):
            os.unlink(self.args.link)
        self.delayed.clear()
        self.held.clear()
        self.to_device.clear()
        self.to_link_wire.clear()
        self.answer_fault = None
        self.turnaround = False
        self.log("unplugged")

    def to_link(self, data, why):
        if self.master is None:
            self.log("lost with the adapter", data, why=why)
            return
        line = character(self.keep) if self.pace else None
        if line is None:
            write_all(self.master, data)
            self.log("to link", data, why=why)
            return
        now = time.monotonic()
        char, baud = line
        self.to_link_wire.send(data, now, char,
                               {"why": why, "sent": now, "baud": baud, "size": len(data)})

    def deliver_to_link(self, now):
        for data, about, due in self.to_link_wire.arrived(now):
            write_all(self.master, bytes(data))
            self.last_traffic = now
            if self.to_link_wire.queue and self.to_link_wire.queue[0][2] is about:
                continue  # the rest of this answer is still on the line
            done = time.monotonic()
            self.line_quiet_since = done
            self.log("to link", why=about["why"], baud=about["baud"], size=about["size"],
                     sent=round(about["sent"], 6), due=round(due, 6), done=round(done, 6),
                     late_us=round((done - due) * 1e6, 1))

    def from_link(self, data, now):
        """The link wrote `data`; on a paced line it reaches the device byte by byte."""
        line = character(self.keep) if self.pace else None
        if line is None:
            self.feed_requests(data, now, None)
            return
        char, baud = line
        start = max(now, self.to_device.busy_until)
        about = {"baud": baud, "char_us": round(char * 1e6, 3), "sent": start,
                 "heard": not self.args.device_baud or baud == self.args.device_baud}
        if self.line_quiet_since is not None and not self.to_device.queue:
            about["silence_us"] = round((start - self.line_quiet_since) * 1e6, 1)
        self.to_device.send(data, now, char, about)

    def deliver_to_device(self, now):
        for data, about, _ in self.to_device.arrived(now):
            if not about["heard"]:
                self.log("not heard at the device's rate", bytes(data), baud=about["baud"])
                continue
            self.feed_requests(bytes(data), now, about)

    def feed_requests(self, data, now, about):
        if about is not None and not self.up.buf:
            self.request_about = about  # the write that began this request
        for frame in self.up.feed(data, now):
            self.on_request(frame)

    def take_fault(self):
        if not self.armed:
            return None
        fault = self.armed[0]
        if fault.skip > 0:
            fault.skip -= 1
            return None
        fault.times -= 1
        if fault.times == 0:
            self.armed.pop(0)
        return fault

    def on_request(self, frame):
        if self.master is None:  # came in one read with the request that pulled the adapter
            self.log("request lost with the adapter", frame)
            return
        # A late answer turns up while the link waits for this request's answer.
        for _, data in self.held:
            self.to_link(data, "late answer")
            self.turnaround = True
        self.held.clear()
        fault = self.take_fault()
        kind = fault.kind if fault else None
        about, self.request_about = self.request_about, None
        if about is None:
            self.log("request", frame, fault=kind)
        else:
            self.log("request", frame, fault=kind, baud=about["baud"], char_us=about["char_us"],
                     sent=round(about["sent"], 6), arrived=round(time.monotonic(), 6),
                     **({"silence_us": about["silence_us"]} if "silence_us" in about else {}))
        if kind == "drop_request":
            return
        if kind == "unplug":
            self.unplug()
            return
        if kind == "echo":
            self.to_link(frame, "echo")
            fault = None  # the answer itself comes through as it is
        self.answer_fault = fault
        write_all(self.device, frame)

    def on_answer(self, frame, now):
        fault, self.answer_fault = self.answer_fault, None
        kind = fault.kind if fault else None
        self.log("answer", frame, fault=kind)
        if kind is None:
            if self.turnaround:
                self.turnaround = False
                self.answers_from = now + TURNAROUND
            if now < self.answers_from:
                # Appended in order with due times that never decrease: they leave in order.
                self.delayed.append((self.answers_from, frame, "answer after a turnaround"))
            else:
                self.to_link(frame, "answer")
        elif kind == "drop_answer":
            pass
        elif kind == "exception":
            body = bytes([frame[0], frame[1] | 0x80, 4])
            self.delayed.append((now + fault.ms / 1000.0, body + crc16(body), "exception"))
        elif kind == "delay":
            self.delayed.append((now + fault.ms / 1000.0, frame, "delayed answer"))
        elif kind == "late":
            self.held.append((now, frame))
        elif kind == "bad_crc":
            self.to_link(frame[:-1] + bytes([frame[-1] ^ 0xFF]), "bad crc")
        elif kind == "noise":
            self.to_link(NOISE + frame, "noise first")
        elif kind == "truncate":
            self.to_link(frame[:len(frame) // 2], "truncated")
        elif kind == "garble":
            self.to_link(bytes([frame[0] ^ 0x5A]) + frame[1:], "garbled")
        elif kind == "other_unit":
            body = bytes([fault.unit]) + frame[1:-2]
            self.to_link(body + crc16(body), "other unit")

    def command(self, line):
        words = line.split()
        if not words:
            return "error: empty command"
        try:
            if words[0] == "arm":
                self.armed = [Fault(words[1:])]
            elif words[0] == "then":
                self.armed.append(Fault(words[1:]))
            elif words[0] == "reset" and len(words) == 1:
                self.armed = []
                self.answer_fault = None
                self.delayed.clear()
                self.held.clear()
                self.to_device.clear()
                self.to_link_wire.clear()
                self.turnaround = False
            elif words[0] == "unplug" and len(words) == 1:
                self.unplug()
            elif words[0] == "replug" and len(words) == 1:
                if self.master is None:
                    self.plug()
            elif words[0] == "idle" and len(words) == 1:
                quiet = time.monotonic() - self.last_traffic >= QUIET
                on_line = self.to_device.queue or self.to_link_wire.queue
                return ("yes" if not self.armed and not self.delayed and not on_line
                        and quiet else "no")
            else:
                return f"error: unknown command {line!r}"
        except (IndexError, ValueError) as exc:
            return f"error: {exc}"
        self.log("command", line=line)
        return "ok"

    def serve_client(self, client):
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

    def timeout(self, now):
        due = [d for d, _, _ in self.delayed]
        due += [since + HOLD_LIMIT for since, _ in self.held]
        due += [d for d in (self.up.deadline(), self.down.deadline(), self.to_device.due(),
                            self.to_link_wire.due()) if d is not None]
        return max(0.0, min(due) - now) if due else None

    def run(self):
        while True:
            now = time.monotonic()
            watched = [self.device, self.server, *self.clients]
            if self.master is not None:
                watched.append(self.master)
            wait = self.timeout(now)
            on_line = self.next_on_line()
            if on_line is not None and on_line - now <= SPIN:
                while time.monotonic() < on_line:
                    pass
                wait = 0.0
            elif on_line is not None:
                wait = min(wait, on_line - now - SPIN)
            readable, _, _ = select.select(watched, [], [], wait)
            now = time.monotonic()
            for source in readable:
                if source is self.server:
                    client, _ = self.server.accept()
                    self.clients[client] = b""
                elif source in self.clients:
                    self.serve_client(source)
                elif source == self.master:
                    try:
                        data = os.read(self.master, 4096)
                    except OSError:  # no one holds the slave side: cannot happen, we do
                        data = b""
                    self.last_traffic = now
                    self.from_link(data, now)
                elif source == self.device:
                    data = os.read(self.device, 4096)
                    if not data:
                        sys.exit("fault_relay: end of file on the slave's tty")
                    self.last_traffic = now
                    for frame in self.down.feed(data, now):
                        self.on_answer(frame, now)
            self.expire(now)

    def next_on_line(self):
        """When the next paced byte arrives, if one is on the line."""
        due = [d for d in (self.to_device.due(), self.to_link_wire.due()) if d is not None]
        return min(due) if due else None

    def expire(self, now):
        self.deliver_to_device(now)
        if self.master is not None:
            self.deliver_to_link(now)
        if self.master is not None:
            stale = self.up.stale(now)
            if stale:
                self.log("request fragment", stale)
                self.answer_fault = None
                write_all(self.device, stale)
        stale = self.down.stale(now)
        if stale:
            self.log("answer fragment", stale)
            self.to_link(stale, "fragment")
        for item in [d for d in self.delayed if d[0] <= now]:
            self.delayed.remove(item)
            self.last_traffic = now
            self.to_link(item[1], item[2])
        for item in [h for h in self.held if h[0] + HOLD_LIMIT <= now]:
            self.held.remove(item)
            self.to_link(item[1], "late answer, no request came")

    def ready(self, path):
        temp = f"{path}.tmp"
        with open(temp, "w", encoding="utf-8") as f:
            f.write(json.dumps({"pid": os.getpid(),
                                "control": self.server.getsockname()[1]}) + "\n")
        os.replace(temp, path)  # readers never see a half-written file

    def close(self):
        if self.master is not None and os.path.islink(self.args.link):
            os.unlink(self.args.link)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--link", required=True, metavar="PATH",
                   help="symlink to create for the link's side")
    p.add_argument("--device", required=True, metavar="PATH", help="the slave's tty")
    p.add_argument("--log", metavar="FILE", help="append one JSON line per event")
    p.add_argument("--ready", metavar="FILE", help="written once serving has begun")
    p.add_argument("--pace", action="store_true",
                   help="carry each byte at the baud rate and framing the link set")
    p.add_argument("--device-baud", type=int, default=0, metavar="B",
                   help="with --pace: the device hears only requests sent at B")
    args = p.parse_args()
    if args.device_baud and not args.pace:
        p.error("--device-baud needs --pace")
    if args.device_baud and args.device_baud not in BAUD_OF_SPEED.values():
        p.error(f"--device-baud {args.device_baud} is not a termios speed")
    if args.pace:
        fine_timers()

    def stop(_signum, _frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    relay = Relay(args)
    try:
        if args.ready:
            relay.ready(args.ready)
        relay.run()
    finally:
        relay.close()


if __name__ == "__main__":
    main()
