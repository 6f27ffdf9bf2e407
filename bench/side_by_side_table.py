#!/usr/bin/python3
"""Prints the figures of a bench/side-by-side run side by side: each figure's median over the
rounds for every commit, and the last commit's against the first's.

    side_by_side_table.py RUN_DIR LABEL [LABEL...]    reads RUN_DIR/LABEL.tsv
"""
import statistics
import sys


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    run, labels = sys.argv[1], sys.argv[2:]
    figures, order = {}, []
    for label in labels:
        try:
            lines = open(f"{run}/{label}.tsv", encoding="utf-8").read().splitlines()
        except FileNotFoundError:
            lines = []
        for line in lines:
            bench, key, value, unit = line.split("\t")
            name = (bench, key, unit)
            if name not in figures:
                figures[name] = {}
                order.append(name)
            figures[name].setdefault(label, []).append(float(value))
    width = max([len(f"{b} {k}") for b, k, _ in order] + [10])
    head = f"{'figure':<{width}} {'unit':>4}" + "".join(f" {label:>16}" for label in labels)
    if len(labels) > 1:
        head += f" {labels[-1] + '/' + labels[0]:>18}"
    print(head)
    print("-" * len(head))
    for bench, key, unit in order:
        values = figures[(bench, key, unit)]
        medians = [statistics.median(values[label]) if label in values else None
                   for label in labels]
        row = f"{bench + ' ' + key:<{width}} {unit:>4}"
        for label, m in zip(labels, medians):
            cell = "-" if m is None else f"{m:.4g}"
            rounds = len(values.get(label, []))
            row += f" {cell + (f' ({rounds})' if rounds > 1 else ''):>16}"
        if len(labels) > 1:
            first, last = medians[0], medians[-1]
            row += f" {(f'{last / first:.3f}x' if first and last is not None else '-'):>18}"
        print(row)
    print()
    print("Medians over the rounds (their count in brackets when more than one).")


if __name__ == "__main__":
    main()
