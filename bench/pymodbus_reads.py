#!/usr/bin/python3
"""Times single-register reads (FC3) by pymodbus's own synchronous RTU client.

The reference for the link's read latency: an independent client doing the same reads
against the same kind of slave.  Prints one JSON object: {"seconds": [...], "errors": N}.
Run with /usr/bin/python3 (the interpreter that has pymodbus).
"""
import argparse
import json
import logging
import sys
import time

from pymodbus.client import ModbusSerialClient
from pymodbus.framer.rtu_framer import ModbusRtuFramer


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--port", required=True)
    p.add_argument("--baud", type=int, default=9600)
    p.add_argument("--slave", type=int, default=1)
    p.add_argument("--address", type=int, default=0)
    p.add_argument("--expect", type=int, required=True, help="value the register holds")
    p.add_argument("--count", type=int, default=1000, help="timed reads")
    p.add_argument("--warmup", type=int, default=50, help="untimed reads first")
    args = p.parse_args()
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)

    # This pymodbus truncates the timeout to whole seconds (0.5 would mean "do not wait"), so
    # 1 s; the slave answers in milliseconds, the timeout only bounds a lost answer.
    client = ModbusSerialClient(args.port, framer=ModbusRtuFramer, baudrate=args.baud,
                                timeout=1, retries=1)
    if not client.connect():
        sys.exit(f"pymodbus_reads: cannot open {args.port}")
    samples, errors = [], 0
    for i in range(args.warmup + args.count):
        start = time.perf_counter()
        r = client.read_holding_registers(args.address, 1, slave=args.slave)
        took = time.perf_counter() - start
        ok = not r.isError() and list(r.registers) == [args.expect]
        if i >= args.warmup:
            if ok:
                samples.append(took)
            else:
                errors += 1
    client.close()
    json.dump({"seconds": samples, "errors": errors}, sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
