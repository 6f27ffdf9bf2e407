#!/usr/bin/python3
"""The silences between frames in a slave's request log (tests/fixture/modbus_slave.py --log).

Each entry holds when the request's first byte came ("start") and when the answer was written
("t"); the silence before a request is its start less the previous answer's t.  On a
pseudo-terminal a frame moves at memory speed, so this is the link's own wait.

    silences.py LOG FIRST_LINE BAUD [BAUD...]

Reads the entries from line FIRST_LINE (1-based) on, in runs of one rate each, in the order of
the BAUDs given; prints one line per rate: count, median, worst (least) and longest silence,
against what the framing needs (3.5 characters of 10 bits for 8N1 up to 19200 baud, 1.75 ms
above).  The link reads register 0.  Reads of register 1 are libmodbus's alone
(silence_reads ... bare), which keeps no silence: their gaps are what the platform's serial
layer adds between an answer and the next request, and the link's gap less theirs estimates
the silence the link itself kept, as closely as the layer's own gaps hold steady between the
runs.  Exit status 1 when a rate's run of the link is missing.
"""
import json
import statistics
import sys


def needed_s(baud):
    return 3.5 * 10 / baud if baud <= 19200 else 1.75e-3


def gaps_of(entries, baud, address):
    """The gaps before each request of a run at one rate, of reads of one register."""
    run = [e for e in entries if e.get("baud") == baud and e.get("address") == address]
    # The first request of a run follows the port's opening, not an answer.
    return [b["start"] - a["t"] for a, b in zip(run, run[1:])]


def main():
    log, first, bauds = sys.argv[1], int(sys.argv[2]), [int(b) for b in sys.argv[3:]]
    with open(log, encoding="utf-8") as f:
        entries = [json.loads(line) for line in f.readlines()[first - 1:]]
    ok = True
    for baud in bauds:
        gaps = gaps_of(entries, baud, 0)
        if not gaps:
            print(f"{baud} baud: no back-to-back requests in the log")
            ok = False
            continue
        need = needed_s(baud)
        med, least, most = statistics.median(gaps), min(gaps), max(gaps)
        print(f"{baud} baud: {len(gaps)} silences, median {med * 1e3:.3f} ms "
              f"({(med - need) * 1e3:+.3f} ms from the {need * 1e3:.3f} ms the framing needs), "
              f"least {least * 1e3:.3f} ms ({(least - need) * 1e3:+.3f}), "
              f"longest {most * 1e3:.3f} ms ({(most - need) * 1e3:+.3f}); "
              f"{sum(g < need for g in gaps)} shorter than needed")
        floor = gaps_of(entries, baud, 1)
        if floor:
            own = med - statistics.median(floor)
            print(f"  libmodbus alone, no silence kept: {len(floor)} gaps, median "
                  f"{statistics.median(floor) * 1e3:.3f} ms (the serial layer's own); the "
                  f"link's gap less that (an estimate): {own * 1e3:.3f} ms ({(own - need) * 1e3:+.3f} ms "
                  f"from the {need * 1e3:.3f} ms needed)")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
