#!/usr/bin/env python3
"""Extract the public reading and stroke sources for U+4E00..U+9FA5.

Fetches the npm package `pinyin` 2.11.2 with `npm pack` (from the registry,
through a fresh cache), reads the installed Debian packages `unicode-data` and
`rime-data-stroke` (`tools/setup.sh data` installs them and npm), and writes
compact, committed extracts under data/sources/:

  pinyin-dict-zi.tsv   code point, readings of dict-zi.js (as shipped)
  unihan-readings.tsv  code point, property, value (kMandarin, kHanyuPinyin,
                       kXHC1983, kHanyuPinlu)
  unihan-strokes.tsv   code point, kTotalStrokes value
  rime-stroke.tsv      code point, section (main | mainland), stroke string,
                       one line per entry of stroke.dict.yaml, by code
                       point, main before mainland, then in file order
  VERSIONS             package versions and checksums of the inputs

Fails, saying what is missing, when a package or npm is not installed or the
registry cannot be reached.

Usage: import_sources.py [--out DIR]
"""
import argparse
import bz2
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

FIRST = 0x4E00
LAST = 0x9FA5
PINYIN_VERSION = "2.11.2"
UNIHAN_DIR = "/usr/share/unicode"
RIME_DICT = "/usr/share/rime-data/stroke.dict.yaml"
READING_PROPS = ("kMandarin", "kHanyuPinyin", "kXHC1983", "kHanyuPinlu")
MAINLAND_MARKER = "#The following entries inherited from the original table"


def in_range(cp):
    return FIRST <= cp <= LAST


class ImportFailure(Exception):
    """Why the import cannot go on; main reports it and exits with status 1."""


def dpkg_version(pkg):
    try:
        out = subprocess.run(["dpkg-query", "-W", "-f", "${Status} ${Version}", pkg],
                             capture_output=True, text=True)
    except FileNotFoundError:
        return None
    if out.returncode != 0 or "install ok installed" not in out.stdout:
        return None
    return out.stdout.split()[-1]


def require_debian_packages():
    missing = [p for p in ("unicode-data", "rime-data-stroke") if dpkg_version(p) is None]
    if missing:
        raise ImportFailure("missing Debian packages: %s (tools/setup.sh data installs them)" % " ".join(missing))


# npm's codes for a registry it cannot reach.
UNREACHABLE = ("ENOTFOUND", "EAI_AGAIN", "ECONNREFUSED", "ECONNRESET", "ETIMEDOUT",
               "ENETUNREACH", "EHOSTUNREACH", "ERR_SOCKET_TIMEOUT")


def fetch_dict_zi(workdir):
    """Return (text of data/dict-zi.js, sha256 of the tarball)."""
    # A fresh cache, so that the tarball comes from the registry every time.
    package = "pinyin@" + PINYIN_VERSION
    proc = subprocess.run(["npm", "pack", "--loglevel", "error", "--cache", os.path.join(workdir, "npm-cache"),
                           "--fetch-retries", "1", package],
                          cwd=workdir, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if proc.returncode != 0:
        lines = proc.stderr.strip().splitlines()
        detail = "\n  ".join([l for l in lines if " code " in l or "reason:" in l][:3] or lines[-6:])
        if any(code in proc.stderr for code in UNREACHABLE):
            raise ImportFailure("cannot reach the npm registry to fetch %s:\n  %s" % (package, detail))
        raise ImportFailure("npm pack %s failed:\n  %s" % (package, detail))
    tgz = os.path.join(workdir, "pinyin-%s.tgz" % PINYIN_VERSION)
    with open(tgz, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    with tarfile.open(tgz) as tar:
        text = tar.extractfile("package/data/dict-zi.js").read().decode("utf-8")
        pkg = json.load(tar.extractfile("package/package.json"))
    if pkg.get("version") != PINYIN_VERSION:
        raise ImportFailure("npm gave pinyin %s, expected %s" % (pkg.get("version"), PINYIN_VERSION))
    return text, digest


DICT_LINE = re.compile(r'^dict\[0x([0-9a-fA-F]+)\]\s*=\s*"([^"]*)"')


def parse_dict_zi(text):
    rows = {}
    for line in text.splitlines():
        m = DICT_LINE.match(line)
        if not m:
            continue
        cp = int(m.group(1), 16)
        if in_range(cp):
            rows[cp] = m.group(2)
    return rows


def unihan_lines(name):
    """(lines, path) of Unihan_<name>.txt from a plain, bz2 or zipped copy;
    (None, None) when there is no copy."""
    base = os.path.join(UNIHAN_DIR, "Unihan_%s.txt" % name)
    if os.path.exists(base):
        with open(base, encoding="utf-8") as f:
            return f.read().splitlines(), base
    if os.path.exists(base + ".bz2"):
        with bz2.open(base + ".bz2", "rt", encoding="utf-8") as f:
            return f.read().splitlines(), base + ".bz2"
    zpath = os.path.join(UNIHAN_DIR, "Unihan.zip")
    if os.path.exists(zpath):
        with zipfile.ZipFile(zpath) as z:
            return z.read("Unihan_%s.txt" % name).decode("utf-8").splitlines(), zpath
    return None, None


def parse_unihan(props):
    """{cp: {prop: value}} for the wanted properties, from whichever file holds them."""
    out = {}
    used = []
    for name in ("Readings", "IRGSources", "DictionaryLikeData", "RadicalStrokeCounts"):
        lines, path = unihan_lines(name)
        if lines is None:
            continue
        hit = False
        for line in lines:
            if not line.startswith("U+"):
                continue
            cp_s, prop, value = line.split("\t", 2)
            if prop not in props:
                continue
            cp = int(cp_s[2:], 16)
            if in_range(cp):
                out.setdefault(cp, {})[prop] = value
                hit = True
        if hit:
            used.append(path)
    return out, used


def parse_rime(path):
    """[(cp, section, strokes)] in file order; section is main or mainland."""
    entries = []
    section = "main"
    body = False
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line == "...":
                body = True
                continue
            if not body:
                continue
            if line.startswith(MAINLAND_MARKER):
                section = "mainland"
                continue
            if not line or line.startswith("#"):
                continue
            parts = line.split("\t")
            if len(parts) < 2 or len(parts[0]) != 1:
                continue
            cp = ord(parts[0])
            if in_range(cp):
                entries.append((cp, section, parts[1]))
    if not any(s == "mainland" for _, s, _ in entries):
        raise ImportFailure("no mainland section found in %s" % path)
    return entries


def sha256_file(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def write(path, lines):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        for line in lines:
            f.write(line + "\n")


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--out", default=os.path.join(here, "..", "data", "sources"))
    args = ap.parse_args(argv)
    try:
        extract(args.out)
    except ImportFailure as e:
        sys.stderr.write("import_sources: %s\n" % e)
        return 1
    return 0


def extract(folder):
    """Write the extracts and VERSIONS into folder."""
    require_debian_packages()
    if shutil.which("npm") is None:
        raise ImportFailure("npm is needed to fetch pinyin@%s (tools/setup.sh data installs it)" % PINYIN_VERSION)
    with tempfile.TemporaryDirectory() as tmp:
        dict_text, tgz_sha = fetch_dict_zi(tmp)
    dict_zi = parse_dict_zi(dict_text)
    readings, reading_files = parse_unihan(set(READING_PROPS))
    strokes, stroke_files = parse_unihan({"kTotalStrokes"})
    rime = parse_rime(RIME_DICT)

    os.makedirs(folder, exist_ok=True)
    out = lambda name: os.path.join(folder, name)
    write(out("pinyin-dict-zi.tsv"),
          ["U+%04X\t%s" % (cp, dict_zi[cp]) for cp in sorted(dict_zi)])
    lines = []
    for cp in sorted(readings):
        for prop in READING_PROPS:
            if prop in readings[cp]:
                lines.append("U+%04X\t%s\t%s" % (cp, prop, readings[cp][prop]))
    write(out("unihan-readings.tsv"), lines)
    write(out("unihan-strokes.tsv"),
          ["U+%04X\t%s" % (cp, strokes[cp]["kTotalStrokes"]) for cp in sorted(strokes)])
    write(out("rime-stroke.tsv"),
          ["U+%04X\t%s\t%s" % e for e in sorted(rime, key=lambda e: (e[0], e[1] != "main"))])
    versions = [
        "# inputs of the files in this folder (tools/import_sources.py)",
        "npm pinyin %s data/dict-zi.js (tarball sha256 %s)" % (PINYIN_VERSION, tgz_sha),
        "debian unicode-data %s %s" % (dpkg_version("unicode-data"),
                                       " ".join(os.path.basename(p) for p in sorted(set(reading_files + stroke_files)))),
        "debian rime-data-stroke %s stroke.dict.yaml (sha256 %s)" % (dpkg_version("rime-data-stroke"),
                                                                     sha256_file(RIME_DICT)),
    ]
    write(out("VERSIONS"), versions)
    print("import_sources: %d dict-zi rows, %d Unihan reading rows, %d stroke rows, %d rime entries"
          % (len(dict_zi), len(readings), len(strokes), len(rime)))


if __name__ == "__main__":
    sys.exit(main())
