#!/usr/bin/python3
"""This side of tests/qemu-run.sh --serial: serves the requests the command in the machine writes
to its control port (SERIAL_CTL), one line each, answered by one line, "ok" or "err REASON":

  bytes LINE HEX [GAP_MS]       writes the bytes HEX into LINE (a, b, n: the adapters' far ends;
                                uart), GAP_MS apart: neither emulation keeps to the bit rate,
                                so a calculator's pace comes from here
  unplug ID                     QMP device_del of adapter ID (usb-a ...), answered once qemu has
                                reported it gone (DEVICE_DELETED)
  plug ID LINE PORT [SERIAL]    QMP device_add of an FTDI adapter ID on xhci root port PORT (1-4),
                                wired to LINE, with serial number SERIAL (none when left out)

  serial-host.py JOB_DIR        (qemu-run.sh's job folder, with qmp.sock, ctl.sock, line-*.sock);
                                ends when the machine does. Each request is logged on stderr.
"""
import json
import os
import socket
import sys
import time


def connect(path, timeout=300):
    deadline = time.monotonic() + timeout
    while True:
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.connect(path)
            return sock
        except OSError:
            sock.close()
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


class Qmp:
    def __init__(self, path):
        self.sock = connect(path)
        self.sock.settimeout(60)
        self.reader = self.sock.makefile("rb")
        self.events = []
        self.receive()  # the greeting
        self.execute("qmp_capabilities")

    def receive(self):
        line = self.reader.readline()
        if not line:
            raise EOFError("QMP closed")
        return json.loads(line)

    def execute(self, command, **arguments):
        self.sock.sendall(json.dumps({"execute": command, "arguments": arguments}).encode() + b"\n")
        while True:
            message = self.receive()
            if "event" in message:
                self.events.append(message)
            elif "error" in message:
                raise RuntimeError(message["error"]["desc"])
            else:
                return message["return"]

    def deleted(self, device):
        while True:
            for event in self.events:
                if event["event"] == "DEVICE_DELETED" and event["data"].get("device") == device:
                    self.events.remove(event)
                    return
            self.events.append(self.receive())


def main():
    job = sys.argv[1]
    qmp = Qmp(os.path.join(job, "qmp.sock"))
    start = time.monotonic()
    lines = {}

    def line(name):
        if name not in lines:
            lines[name] = connect(os.path.join(job, f"line-{name}.sock"), timeout=5)
            lines[name].settimeout(30)
        return lines[name]

    def serve(words):
        match words:
            case ["bytes", name, data, *gap]:
                sock = line(name)
                for i, byte in enumerate(bytes.fromhex(data)):
                    if i and gap:
                        time.sleep(int(gap[0]) / 1000)
                    sock.sendall(bytes([byte]))
            case ["unplug", device]:
                qmp.execute("device_del", id=device)
                qmp.deleted(device)
            case ["plug", device, name, port, *serial]:
                qmp.execute("device_add", driver="usb-serial", id=device, bus="xhci.0", port=port,
                            chardev=f"line-{name}", serial=serial[0] if serial else "",
                            **{"always-plugged": True})
            case _:
                raise ValueError("unknown request")

    control = connect(os.path.join(job, "ctl.sock"))
    for request in control.makefile("rb"):
        request = request.decode(errors="replace").strip()
        began = time.monotonic()
        try:
            serve(request.split())
            reply = "ok"
        except Exception as error:  # the machine hears of it and fails its step
            reply = f"err {error}"
        took = (time.monotonic() - began) * 1000
        print(f"serial-host: {began - start:7.2f} s  {request!r} -> {reply!r} ({took:.0f} ms)",
              file=sys.stderr, flush=True)
        control.sendall(reply.encode() + b"\n")


if __name__ == "__main__":
    main()
