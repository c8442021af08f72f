#!/usr/bin/env python3
"""What scripts/panel hands the program and says, without a display: it runs in a copy of the
script's folder where the build, the dependency check and the program are stand-ins (the program
records its arguments and the Mesa driver it was given). A first-frame run names no picture folder,
makes none, says nothing of pictures and keeps the system's Mesa driver, as a run that only opens
the window does; a tour or an exploration gets its folder and the stored pictures of its steps at
any screen resolution (the program says which set, or that none is stored), and softpipe, whose
pixels those hold, unless a driver is named. Exits non-zero on the first difference."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile


def executable(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


def run(root, arguments, display=None, driver=None):
    """The program's arguments (the last line its GALLIUM_DRIVER), what the script said, and the
    picture folders it left."""
    record = os.path.join(root, "arguments")
    if os.path.exists(record):
        os.remove(record)
    environment = dict(os.environ)
    environment.pop("DISPLAY", None)
    environment.pop("GALLIUM_DRIVER", None)
    if display is not None:
        environment["DISPLAY"] = display
    if driver is not None:
        environment["GALLIUM_DRIVER"] = driver
    environment["PATH"] = os.path.join(root, "bin") + os.pathsep + environment["PATH"]
    environment["PANEL_ARGUMENTS"] = record
    result = subprocess.run([os.path.join(root, "repo", "scripts", "panel")] + arguments, cwd=root,
                            env=environment, capture_output=True, text=True, timeout=60, check=False)
    if result.returncode != 0:
        sys.exit(f"scripts/panel {' '.join(arguments)} ended with {result.returncode}: {result.stderr}")
    with open(record, encoding="utf-8") as file:
        given = file.read().splitlines()
    folders = sorted(name for name in os.listdir(os.path.join(root, "repo", "build")) if name.startswith("panel-"))
    return given, result.stdout + result.stderr, folders


def main():
    script = sys.argv[1]
    root = tempfile.mkdtemp(prefix="panel-script-")
    try:
        repo = os.path.join(root, "repo")
        os.makedirs(os.path.join(repo, "scripts"))
        shutil.copy(script, os.path.join(repo, "scripts", "panel"))
        executable(os.path.join(repo, "scripts", "install-deps"), "#!/bin/sh\nexit 0\n")
        executable(os.path.join(repo, "build", "release", "Panel", "Pexlo Q6M"),
                   '#!/bin/sh\nprintf "%s\\n" "$@" "GALLIUM_DRIVER=${GALLIUM_DRIVER-unset}" > "$PANEL_ARGUMENTS"\n')
        executable(os.path.join(root, "bin", "cmake"), "#!/bin/sh\nexit 0\n")
        # Its options, then the program.
        executable(os.path.join(root, "bin", "xvfb-run"),
                   '#!/bin/sh\nwhile [ "$1" = -a ] || [ "$1" = -s ]; do\n'
                   '    if [ "$1" = -s ]; then shift; fi\n    shift\ndone\nexec "$@"\n')

        system = "GALLIUM_DRIVER=unset"
        softpipe = "GALLIUM_DRIVER=softpipe"
        given, said, folders = run(root, ["--first-frame", "--renderer", "0"])
        failures = []
        if given != ["--first-frame", "--renderer", "0", system]:
            failures.append(f"--first-frame handed the program {given}")
        if "picture" in said:
            failures.append(f"--first-frame said: {said.strip()}")
        if folders:
            failures.append(f"--first-frame made {folders}")

        given, said, folders = run(root, ["--renderer", "0"], display=":99")
        if given != ["--renderer", "0", system] or folders:
            failures.append(f"the window alone handed the program {given}, made {folders}")

        given, said, folders = run(root, ["--tour"])
        tour = os.path.join(repo, "build", "panel-tour")
        stored = ["--reference", os.path.join(repo, "tests", "Panel", "golden", "steps")]
        if given != ["--tour", tour] + stored + [softpipe] or f"pictures go to {tour}" not in said or \
                folders != ["panel-tour"]:
            failures.append(f"--tour handed the program {given}, said {said.strip()!r}, made {folders}")

        given, said, folders = run(root, ["--tour", "--dpi", "160"])
        if given != ["--tour", tour] + stored + ["--dpi", "160", softpipe]:
            failures.append(f"--tour --dpi 160 handed the program {given}, said {said.strip()!r}")

        explore = os.path.join(repo, "build", "panel-explore")
        given, said, folders = run(root, ["--explore", "--renderer", "0"], driver="llvmpipe")
        if given != ["--explore", explore] + stored + ["--renderer", "0", "GALLIUM_DRIVER=llvmpipe"]:
            failures.append(f"--explore with llvmpipe named handed the program {given}")
        for failure in failures:
            print(failure)
        return 1 if failures else 0
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    sys.exit(main())
