"""Shared fixtures of the end-to-end tests of pelkwardt: the built executable, run in a fresh
directory per case. Each test_*.py module in this directory covers one behaviour.

Environment:
  PELKWARDT_BIN       path of the executable under test (required)
  PELKWARDT_PREFIX    optional command prefix, split like a shell would (for example "wine")
  PELKWARDT_PLATFORM  "windows" skips the cases that need Linux (FIFOs, symlinks, leases,
                      signals, a private tmpfs) and runs the Windows ones instead
  PELKWARDT_WINDOWS_FIXTURE  for the Windows cases: the helper program that holds a file open, writes a
                      log a line at a time, stops a rotation before its first change, sets the read-only
                      attribute and starts a process with an exact command line

Every case checks the exact bytes on standard output, the exit status, an empty standard error and
the complete contents of the working directory afterwards.
"""

import functools
import os
import shlex
import shutil
import stat
import subprocess
import tempfile
import time
import unittest
from typing import NamedTuple

ON_WINDOWS = os.environ.get("PELKWARDT_PLATFORM", "").lower() == "windows"
linux_only = unittest.skipIf(ON_WINDOWS, "needs Linux file system and process features")
windows_only = unittest.skipUnless(ON_WINDOWS, "needs Windows processes and file attributes")

RUN_TIMEOUT = 60  # generous for a slow emulated start-up; a healthy run takes milliseconds
# Wine, on a loaded machine, now and then fails to start a program at all and ends with status 1, without
# a word; the tool never ends so (its statuses are 0, 99, 101 and 102, a crash's are far above), and a
# program that never started has changed nothing, so such a start is tried again.
EMULATOR_START_ATTEMPTS = 3
HANG_TIMEOUT = 5  # for the cases where the danger is a tool that blocks
MB = 1024 * 1024
GIB = 1024 * MB
LOG = "Vorbank.LOG"


def is_failed_emulator_start(result):
    return result.returncode == 1 and not result.stdout and not result.stderr


def tool_command():
    binary = os.environ.get("PELKWARDT_BIN")
    if not binary:
        raise RuntimeError("set PELKWARDT_BIN to the pelkwardt executable under test")
    return shlex.split(os.environ.get("PELKWARDT_PREFIX", "")) + [os.path.abspath(binary)]


@functools.lru_cache(maxsize=None)
def tool():
    """The command that starts the tool, worked out on first use; callers must not modify it."""
    return tool_command()


# --- console texts, as the tool must print them ------------------------------------------------


def crlf(text):
    return text.replace("\n", "\r\n").encode("ascii")


BOX_LINES = [
    "*" * 55,
    "** (c) VELMORA".ljust(53) + "**",
    "** Projekt     : QUARDELIN                           **",
    "** Tool        : RUNDHAMMER                          **",
    "** Beschreibung: Pruefrn des freien Restspeicherplatz**",
    "**               der Festplatte und umbenennen bzw   **",
    "**               loeschen der Log-Dateien            **",
    "**                                                   **",
    "*" * 55,
]
BANNER = crlf("\n" + "".join(line + "\n" for line in BOX_LINES) + "\n")
USAGE = crlf(
    "Befehlsformat: \n"
    "PELKWARDT.EXE Logdateiname Max-Anzahl Max-Groesse Min-Restgroesse Debug\n"
    "\n"
    "Beispiel:\n"
    "PELKWARDT.EXE ..\\..\\quardelin_php\\log\\Vorbank.LOG 5 2 10%\n"
    "Logdateiname    Name der Logdatei mit Path\n"
    "Max-Anzahl      Maximale Anzahl der umbenannten Logdateien\n"
    "Max-Groesse     Maximale groesse in MB wann eine Logdatei umbenannt wird\n"
    "Min-Restgroesse Minimal erforderlicher Restspeicher auf der Festplatte in MB\n"
    "                (Durch anstellen des %-Zeichens erfolgt die Angabe in Prozent)\n"
)
MSG_COUNT = crlf("Anzahl Parameter ungueltig!")
MSG_MAX_COUNT = crlf("Max-Anzahl Logdateien ungueltig\n\n")
MSG_MAX_SIZE = crlf("Max-Loggroesse ungueltig\n\n")
MSG_PERCENT = crlf("Restgroesse in Prozent ungueltig\n\n")
MSG_MB = crlf("Restgroesse in MB ungueltig\n\n")


def rejected(message):
    return BANNER + message + USAGE


# --- directory fixtures ------------------------------------------------------------------------
#
# A directory is described by a dict: name -> bytes (a regular file), ReadOnly (a regular file
# without any write permission bit), Big (a large file, created sparse), a nested dict (a
# directory), Link (a symbolic link) or FIFO. snapshot() reads a directory back into the same form.

HEAD_LEN = 16
BIG_LIMIT = 64 * 1024  # files above this are compared by size and first bytes


class ReadOnly(NamedTuple):
    content: bytes


class Big(NamedTuple):
    size: int
    head: bytes


class Link(NamedTuple):
    target: str


FIFO = "<fifo>"


def big(tag, size):
    """A large file of the given size whose first bytes identify it."""
    head = tag.ljust(HEAD_LEN, b".")
    assert len(head) == HEAD_LEN and size > BIG_LIMIT
    return Big(size, head)


def make_tree(root, tree):
    for name, value in tree.items():
        path = os.path.join(root, name)
        if isinstance(value, dict):
            os.mkdir(path)
            make_tree(path, value)
        elif isinstance(value, bytes):
            with open(path, "wb") as f:
                f.write(value)
        elif isinstance(value, ReadOnly):
            with open(path, "wb") as f:
                f.write(value.content)
            os.chmod(path, 0o444)
        elif isinstance(value, Big):
            with open(path, "wb") as f:
                f.write(value.head)
                f.truncate(value.size)
        elif isinstance(value, Link):
            os.symlink(value.target, path)
        elif value == FIFO:
            os.mkfifo(path)
        else:
            raise TypeError(f"unknown fixture for {name!r}: {value!r}")


def snapshot(root):
    tree = {}
    for name in os.listdir(root):
        path = os.path.join(root, name)
        st = os.lstat(path)
        if stat.S_ISLNK(st.st_mode):
            tree[name] = Link(os.readlink(path))
        elif stat.S_ISDIR(st.st_mode):
            tree[name] = snapshot(path)
        elif stat.S_ISFIFO(st.st_mode):
            tree[name] = FIFO
        elif stat.S_ISREG(st.st_mode):
            with open(path, "rb") as f:
                if st.st_size > BIG_LIMIT:
                    tree[name] = Big(st.st_size, f.read(HEAD_LEN))
                else:
                    content = f.read()
                    read_only = not st.st_mode & 0o222
                    tree[name] = ReadOnly(content) if read_only else content
        else:
            tree[name] = f"<mode {st.st_mode:o}>"
    return tree


def local_time(year, month, day):
    return time.mktime((year, month, day, 12, 0, 0, 0, 0, -1))


def read_text(path):
    """The text of a file that may not exist yet, such as a trace that strace is still writing."""
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


class ToolTestCase(unittest.TestCase):
    maxDiff = None

    def run_tool(self, cwd, args, timeout=RUN_TIMEOUT, **kwargs):
        kwargs.setdefault("stdout", subprocess.PIPE)
        for attempt in range(EMULATOR_START_ATTEMPTS if ON_WINDOWS else 1):
            result = subprocess.run(
                tool() + list(args),
                cwd=cwd,
                stdin=subprocess.DEVNULL,
                stderr=subprocess.PIPE,
                timeout=timeout,
                **kwargs,
            )
            if not is_failed_emulator_start(result):
                break
        return result

    def assertRun(self, cwd, args, status=0, stdout=b"", after=None, **kwargs):
        """Runs the tool in cwd and checks output, status, standard error and, if given, the
        directory's contents afterwards."""
        result = self.run_tool(cwd, args, **kwargs)
        self.assertEqual(result.stdout, stdout)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, status)
        if after is not None:
            self.assertEqual(snapshot(cwd), after)
        return result

    def check(self, args, before, after, status=0, stdout=b"", prepare=None, **kwargs):
        """Builds `before` in a fresh directory, runs the tool there and checks everything."""
        with tempfile.TemporaryDirectory() as cwd:
            make_tree(cwd, before)
            if prepare:
                prepare(cwd)
            self.assertRun(cwd, args, status, stdout, after, **kwargs)


# --- another user ------------------------------------------------------------------------------

NOBODY = 65534


def needs_root_and_setpriv(test):
    """Skips a test that must start processes as another user."""
    reason = ("needs root" if os.geteuid() != 0 else
              "needs setpriv (util-linux)" if shutil.which("setpriv") is None else None)
    return unittest.skip(reason)(test) if reason else test


def as_nobody(argv):
    """argv run as the unprivileged user nobody, without any supplementary group."""
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", *argv]


# --- a volume with exactly 1 MiB free ----------------------------------------------------------


@linux_only
class TmpfsTestCase(ToolTestCase):
    """Runs the tool on a 4 MiB tmpfs in a private mount namespace, filled so that exactly
    1 MiB (25 %) stays free. The whole class is skipped where such a mount is not allowed."""

    PAGE = 4096
    TMPFS_SIZE = 4 * MB
    USED = 3 * MB
    SCRIPT = r'''
mnt=$1 stage=$2 out=$3 fill=$4
shift 4
mount -t tmpfs -o size=4m tmpfs "$mnt" || exit 125
cp -a "$stage"/. "$mnt"/ || exit 125
cd "$mnt" || exit 125
head -c "$fill" /dev/zero > fill || exit 125
"$@"
rc=$?
cp -a ./. "$out"/ || exit 125
exit $rc
'''

    @classmethod
    def setUpClass(cls):
        if not shutil.which("unshare"):
            raise unittest.SkipTest("unshare is not installed")
        with tempfile.TemporaryDirectory() as probe:
            result = subprocess.run(
                ["unshare", "-rm", "sh", "-c", 'mount -t tmpfs -o size=4m tmpfs "$1"', "sh", probe],
                stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_TIMEOUT)
        if result.returncode != 0:
            raise unittest.SkipTest(
                "a private tmpfs is not allowed here (unshare -rm / mount -t tmpfs): "
                + result.stderr.decode(errors="replace").strip())

    def pages(self, tree):
        count = 0
        for value in tree.values():
            if isinstance(value, dict):
                count += self.pages(value)
            else:
                content = value.content if isinstance(value, ReadOnly) else value
                count += -(-len(content) // self.PAGE)
        return count

    def check_on_tmpfs(self, args, before, after, status, stdout, outside=None, outside_after=None,
                       wrapper=()):
        """Runs the tool with its working directory on the tmpfs, which holds `before`.
        `outside` is a directory on another volume; "{outside}" in args stands for its path.
        `wrapper` is a command that the tool's command line is appended to."""
        fill = self.USED - self.pages(before) * self.PAGE
        with tempfile.TemporaryDirectory() as top:
            mnt, stage, out, ext = (os.path.join(top, d) for d in ("mnt", "stage", "out", "ext"))
            for d in (mnt, stage, out, ext):
                os.mkdir(d)
            make_tree(stage, before)
            make_tree(ext, outside or {})
            args = [arg.replace("{outside}", ext) for arg in args]
            result = subprocess.run(
                ["unshare", "-rm", "sh", "-c", self.SCRIPT, "sh", mnt, stage, out, str(fill)]
                + list(wrapper) + tool() + args,
                stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_TIMEOUT)
            self.assertEqual(result.stderr, b"")
            self.assertEqual(result.stdout, stdout)
            self.assertEqual(result.returncode, status)
            self.assertEqual(snapshot(out), {**after, "fill": Big(fill, b"\0" * HEAD_LEN)})
            self.assertEqual(snapshot(ext), outside_after or {})
