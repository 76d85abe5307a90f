#!/usr/bin/env python3
"""Makes the benchmark's "mixed" application folder of about 200 MB from
files every Debian machine with this project's packages has:

  bin/      80 MB of Windows DLLs and programs (Wine's PE builds)
  source/   60 MB of text (the Python standard library, then C headers)
  media/    30 MB that does not compress (an AES-CTR key stream)
  plugins/  30 MB repeating the start of bin/ about 100 MB further on, as
            applications that bundle a library twice do

The same machine gives the same folder every time.
Usage: bench/make_mixed_folder.py FOLDER"""

import shutil
import subprocess
import sys
from pathlib import Path

MB = 1000 * 1000


def take(into, megabytes, roots):
    """Copies files in sorted order until `megabytes` are copied, leaving
    out names that Windows would take for one already copied (case)."""
    limit, total, seen = megabytes * MB, 0, set()
    for root, pattern in roots:
        for path in sorted(Path(root).rglob(pattern)):
            folded = str(path.relative_to(root)).lower()
            if not path.is_file() or path.is_symlink() or folded in seen:
                continue
            seen.add(folded)
            size = path.stat().st_size
            if total + size > limit:
                continue
            target = into / path.relative_to(root)
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(path, target)
            total += size
    return total


def main(out):
    out = Path(out)
    shutil.rmtree(out, ignore_errors=True)
    wine_dlls = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
    take(out / "bin", 80, [(wine_dlls, "*.dll"), (wine_dlls, "*.exe")])
    take(out / "source", 60, [("/usr/lib/python3.11", "*.py"), ("/usr/include", "*.h")])
    (out / "media").mkdir()
    stream = subprocess.run(["openssl", "enc", "-aes-128-ctr", "-nosalt", "-pbkdf2", "-pass", "pass:onefile-bench"],
                            input=bytes(30 * MB), capture_output=True, check=True).stdout
    (out / "media" / "stream.bin").write_bytes(stream[:30 * MB])
    take(out / "plugins", 30, [(out / "bin", "*")])
    print(sum(p.stat().st_size for p in out.rglob("*") if p.is_file()))


if __name__ == "__main__":
    main(sys.argv[1])
