#!/usr/bin/env python3
"""The macOS bundle's property lists, read with plistlib as the system reads them and
compared key by key, value and type, with what they must say:

  check_bundle_plists.py info INFO_PLIST           the configured Info.plist
  check_bundle_plists.py agent WRITE_LAUNCH_AGENT  the launch agent file the program writes

Prints every difference and exits with status 1 when there is one."""

import os
import plistlib
import subprocess
import sys
import tempfile
import xml.parsers.expat

NAME = "ZEL Overlay Connector"
LABEL = "io.kestrune.overlay-connector"
VERSION = "1.3.0"

INFO = {
    "CFBundleIdentifier": LABEL,
    "CFBundleName": NAME,
    "CFBundleDisplayName": NAME,
    "CFBundleExecutable": NAME,
    "CFBundlePackageType": "APPL",
    "CFBundleShortVersionString": VERSION,
    "CFBundleVersion": VERSION,
    "CFBundleInfoDictionaryVersion": "6.0",
    "LSMinimumSystemVersion": "10.15",
    "LSUIElement": True,
    "NSHighResolutionCapable": True,
    "NSHumanReadableCopyright": "Copyright \u00a9 2026 Kestrune",
}


def same(got, want):
    """Equal and of the same type all the way down (True is not 1, a string not a list)."""
    if type(got) is not type(want):
        return False
    if isinstance(want, list):
        return len(got) == len(want) and all(same(g, w) for g, w in zip(got, want))
    return got == want


def differences(got, want):
    out = [f"missing key {k}" for k in want if k not in got]
    out += [f"key {k}: got {got[k]!r}, want {want[k]!r}" for k in want if k in got and not same(got[k], want[k])]
    out += [f"unexpected key {k} = {got[k]!r}" for k in got if k not in want]
    return out


def read(path):
    with open(path, "rb") as f:
        return plistlib.load(f, fmt=plistlib.FMT_XML)


def check_info(path):
    return differences(read(path), INFO)


def check_agent(tool):
    """Runs the program's own start-at-login step for an executable whose path needs XML
    escaping, then reads the file it wrote."""
    with tempfile.TemporaryDirectory(prefix="zel-bundle-") as tmp:
        macos = os.path.join(tmp, "Tom & Jerry <Beta>", NAME + ".app", "Contents", "MacOS")
        os.makedirs(macos)
        exe = os.path.join(macos, NAME)
        with open(exe, "wb"):
            pass
        home = os.path.join(tmp, "home")
        run = subprocess.run([tool, home, exe], capture_output=True, text=True)
        if run.returncode != 0:
            return [f"{tool} ended with status {run.returncode}: {run.stderr.strip()}"]
        path = run.stdout.rstrip("\n")
        want_path = os.path.join(home, "Library", "LaunchAgents", LABEL + ".plist")
        if path != want_path:
            return [f"launch agent written to {path!r}, want {want_path!r}"]
        want = {
            "Label": LABEL,
            "ProgramArguments": [os.path.realpath(exe)],
            "RunAtLoad": True,
            "ProcessType": "Interactive",
            "AssociatedBundleIdentifiers": LABEL,
        }
        return differences(read(path), want)


def main():
    checks = {"info": check_info, "agent": check_agent}
    if len(sys.argv) != 3 or sys.argv[1] not in checks:
        print(__doc__, file=sys.stderr)
        return 64
    try:
        problems = checks[sys.argv[1]](sys.argv[2])
    except (OSError, ValueError, xml.parsers.expat.ExpatError) as e:
        problems = [f"not a readable property list: {e}"]
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
