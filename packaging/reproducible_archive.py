"""Writes a .tar.gz or a .zip once more in a fixed form, so that the same
files always make the same bytes:

    reproducible_archive.py ARCHIVE [TIME]

Entries in the order of their names; owner and group root (0); every time
stamp TIME (seconds since the epoch; without it, each entry keeps its
modification time); no access or change times, no other metadata; the
gzip header without a file name or a time.
"""

import gzip
import io
import os
import sys
import tarfile
import time
import zipfile


def rewrite_tar_gz(path, mtime):
    data = io.BytesIO()
    with tarfile.open(path, "r:gz") as source, \
            tarfile.open(fileobj=data, mode="w", format=tarfile.PAX_FORMAT) as target:
        for member in sorted(source.getmembers(), key=lambda m: m.name):
            entry = tarfile.TarInfo(member.name)
            entry.type, entry.mode, entry.linkname = member.type, member.mode, member.linkname
            entry.size = member.size if member.isfile() else 0
            entry.mtime = member.mtime if mtime is None else mtime
            entry.uid, entry.gid, entry.uname, entry.gname = 0, 0, "root", "root"
            target.addfile(entry, source.extractfile(member) if member.isfile() else None)
    with open(path + ".new", "wb") as raw, \
            gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9, mtime=0) as out:
        out.write(data.getvalue())


def rewrite_zip(path, mtime):
    with zipfile.ZipFile(path) as source, zipfile.ZipFile(path + ".new", "w") as target:
        for member in sorted(source.infolist(), key=lambda m: m.filename):
            # The DOS time of an entry has no zone: the UTC time is written.
            stamp = member.date_time if mtime is None else time.gmtime(mtime)[:6]
            entry = zipfile.ZipInfo(member.filename, date_time=stamp)
            entry.create_system = 3  # Unix: the upper half of the attributes is the mode.
            entry.external_attr = member.external_attr
            entry.compress_type = zipfile.ZIP_STORED if member.is_dir() else zipfile.ZIP_DEFLATED
            target.writestr(entry, source.read(member), compresslevel=9)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    path = sys.argv[1]
    mtime = int(sys.argv[2]) if len(sys.argv) == 3 and sys.argv[2] else None
    if path.endswith(".tar.gz"):
        rewrite_tar_gz(path, mtime)
    elif path.endswith(".zip"):
        rewrite_zip(path, mtime)
    else:
        sys.exit("not a .tar.gz or a .zip: " + path)
    os.replace(path + ".new", path)


if __name__ == "__main__":
    main()
