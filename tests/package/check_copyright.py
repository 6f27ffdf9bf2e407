#!/usr/bin/python3
"""Checks that the Debian copyright file names everything the build compiled into the programs.

Usage: check_copyright.py COPYRIGHT LINK_TXT...

Each LINK_TXT is a program's link command (CMakeFiles/<program>.dir/link.txt of a Makefile
build). From it come the program's objects, and through its static libraries of the build
their objects; each object's depfile (<object>.d) names the headers it was compiled from. Every
header of another Debian package is then one of:
  - the C and C++ runtime's (glibc, linux-libc-dev, GCC's libstdc++ and libgcc): left out, as for
    every program Debian builds;
  - from the development package of a library the programs load (a NEEDED entry of the program,
    whose package that development package depends on): that package's own copyright covers it;
  - compiled in: a Files paragraph other than "*" must match its path (without the leading
    "/"), and that paragraph, the last that matches as the format says, must name every
    SPDX-FileCopyrightText holder of the file and its SPDX licence.
A static library from outside the build is compiled in too, and needs a Files paragraph.
"""
import fnmatch
import os
import re
import shlex
import subprocess
import sys

RUNTIME = re.compile(r"^(libc6-dev|linux-libc-dev|libstdc\+\+-\d+-dev|libgcc-\d+-dev)$")
# SPDX names to the names the copyright format uses.
LICENCE_NAMES = {"MIT": "Expat"}

failures = []


def fail(text):
    failures.append(text)


def paragraphs(path):
    """The deb822 paragraphs of the file, each a dict of field (lower case) to value."""
    out, cur, field = [], {}, None
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if not line.strip():
                if cur:
                    out.append(cur)
                cur, field = {}, None
            elif line[0] in " \t":
                if field is None:
                    fail(f"{path}: a continuation line outside a field: {line!r}")
                    continue
                cur[field] += "\n" + line.strip()
            else:
                name, sep, value = line.partition(":")
                if not sep:
                    fail(f"{path}: not a field: {line!r}")
                    continue
                field = name.strip().lower()
                cur[field] = value.strip()
    if cur:
        out.append(cur)
    return out


def dpkg_owners(paths):
    """The package of each path that one is installed from (by one dpkg -S for them all)."""
    owners = {}
    paths = sorted(set(paths))
    for at in range(0, len(paths), 500):
        r = subprocess.run(["dpkg", "-S", *paths[at:at + 500]], capture_output=True, text=True)
        for line in r.stdout.splitlines():
            packages, sep, path = line.partition(": ")
            if sep and not line.startswith("diversion "):
                owners[path.strip()] = packages.split(",")[0].split(":")[0].strip()
    return owners


def dpkg_owner(path):
    return dpkg_owners([path]).get(path)


_depends = {}


def depends_of(package):
    if package not in _depends:
        r = subprocess.run(["dpkg-query", "-W", "-f=${Depends}", package], capture_output=True,
                           text=True, check=True)
        _depends[package] = {re.split(r"[ (:]", alt.strip())[0] for dep in r.stdout.split(",")
                             for alt in dep.split("|") if alt.strip()}
    return _depends[package]


def linked(link_txt):
    """The objects and the static libraries of one program's link command."""
    build = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(link_txt))))
    with open(link_txt) as f:
        words = shlex.split(f.read())
    out_at = words.index("-o")
    program = os.path.normpath(os.path.join(build, words[out_at + 1]))
    objects, foreign = [], []
    for w in words:
        path = os.path.normpath(os.path.join(build, w))
        if w.endswith(".o"):
            objects.append(path)
        elif w.endswith(".a"):
            lib_dir = os.path.join(os.path.dirname(path), "CMakeFiles",
                                   os.path.basename(path)[3:-2] + ".dir")
            if os.path.isdir(lib_dir):
                for root, _, files in os.walk(lib_dir):
                    objects += [os.path.join(root, n) for n in files if n.endswith(".o")]
            else:
                foreign.append(path)
    return program, objects, foreign


def headers_of(obj):
    depfile = obj + ".d"
    if not os.path.exists(depfile):
        fail(f"{obj}: no depfile {depfile} (a Makefile build with GCC makes one)")
        return set()
    with open(depfile) as f:
        text = f.read().replace("\\\n", " ")
    names = set()
    for line in text.splitlines():
        _, _, deps = line.partition(": ")
        names.update(p for p in deps.split() if p.startswith("/"))
    return names


def needed_packages(program):
    r = subprocess.run(["ldd", program], capture_output=True, text=True, check=True)
    libs = [os.path.realpath(m.group(1)) for m in re.finditer(r"=> (/\S+)", r.stdout)]
    return set(dpkg_owners(libs).values())


def spdx(path):
    holders, licences = [], set()
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.search(r"SPDX-FileCopyrightText:\s*(?:\d[\d\s,-]*)?(.+?)\s*$", line)
            if m:
                holders.append(re.sub(r"\s*<[^>]*>$", "", m.group(1)).strip())
            m = re.search(r"SPDX-License-Identifier:\s*(\S+)", line)
            if m:
                licences.add(LICENCE_NAMES.get(m.group(1), m.group(1)))
    return holders, licences


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    copyright_file, link_files = sys.argv[1], sys.argv[2:]
    paras = paragraphs(copyright_file)
    if not paras or not paras[0].get("format", "").startswith(
            "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0"):
        fail("the first paragraph is not the format 1.0 header")
    files_paras = [p for p in paras if "files" in p]
    if not files_paras or files_paras[0]["files"].split() != ["*"]:
        fail('the first Files paragraph is not "Files: *"')
    licences = {p["license"].split("\n")[0].strip() for p in paras
                if "license" in p and "files" not in p}
    for p in files_paras:
        if "copyright" not in p or "license" not in p:
            fail(f"Files: {p['files']}: no Copyright or License")
            continue
        name = p["license"].split("\n")[0].strip()
        if "\n" not in p["license"] and name not in licences:
            fail(f"Files: {p['files']}: no text for the licence {name}")

    header_owner, embedded = {}, {}
    for link_txt in link_files:
        program, objects, foreign = linked(link_txt)
        if not objects:
            fail(f"{link_txt}: no objects found")
        loaded = needed_packages(program)
        for lib in foreign:
            owner = dpkg_owner(os.path.realpath(lib)) or "not from a package"
            embedded.setdefault(lib, set()).add(f"{os.path.basename(program)} (static {owner})")
        headers = set()
        for obj in objects:
            headers |= headers_of(obj)
        unknown = {os.path.realpath(h) for h in headers} - header_owner.keys()
        found = dpkg_owners(unknown)
        header_owner.update({h: found.get(h) for h in unknown})
        for header in sorted(headers):
            owner = header_owner[os.path.realpath(header)]
            # Unowned: the project's own sources and the build's generated files.
            if owner is None or RUNTIME.match(owner) or depends_of(owner) & loaded:
                continue
            embedded.setdefault(header, set()).add(f"{os.path.basename(program)} ({owner})")

    for path, where in sorted(embedded.items()):
        rel = path.lstrip("/")
        matching = [p for p in files_paras
                    if any(fnmatch.fnmatchcase(rel, pat) for pat in p["files"].split())]
        own = [p for p in matching if p["files"].split() != ["*"]]
        if not own:
            fail(f"{path}, compiled into {', '.join(sorted(where))}: no Files paragraph names it")
            continue
        last = matching[-1]
        if not os.path.isfile(path):
            continue
        holders, file_licences = spdx(path)
        for h in holders:
            if h not in last.get("copyright", ""):
                fail(f"{path}: holder {h!r} missing from 'Files: {last['files']}'")
        name = last.get("license", "").split("\n")[0].strip()
        for lic in file_licences:
            if lic != name:
                fail(f"{path}: licence {lic}, but 'Files: {last['files']}' says {name}")
    packages = sorted({w.split("(")[1].rstrip(")") for ws in embedded.values() for w in ws})
    print(f"compiled in from other packages: {len(embedded)} files of {', '.join(packages) or 'none'}")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
