"""End-to-end tests of a run that may not take a lease on the log by privilege, as in a container:
root without CAP_LEASE, root with exactly a container's default capabilities, the root of a user
namespace, and the root of a real podman container. The log belongs to another user, whose process
holds it open for writing or not: a held log must stay where it is, with the writer's next line in it,
and a log nobody writes must be rotated once."""

import os
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import uuid

from fixtures import HANG_TIMEOUT, LOG, RUN_TIMEOUT, ToolTestCase, linux_only, make_tree, snapshot, tool

OWNER = 1000  # owns the log and writes it
NAMESPACE_ROOT = 100000  # the user that a user namespace's root is outside it, as for a rootless container
CAP_SETUID = 7
CAP_SYS_PTRACE = 19
CAP_LEASE = 28
# The capabilities that podman gives a container's processes by default, by name and number.
CONTAINER_CAPS = {"chown": 0, "dac_override": 1, "fowner": 3, "fsetid": 4, "kill": 5, "setgid": 6, "setuid": 7,
                  "setpcap": 8, "net_bind_service": 10, "sys_chroot": 18, "setfcap": 31}

ARGS = [LOG, "5", "0", "0"]
BEFORE = {LOG: b"live\n", "Vorbank_00001.LOG": b"gen-1\n", "Vorbank_00003.LOG": b"gen-3\n",
          "Vorbank_00005.LOG": b"gen-5\n", "Vorbank_00007.LOG": b"gen-7\n"}
WRITER_LINE = "written after the run"
# The writer's line lands in the file it holds, wherever that is now.
HELD = {**BEFORE, LOG: f"live\n{WRITER_LINE}\n".encode()}
ROTATED = {"Vorbank_00001.LOG": b"live\n", "Vorbank_00002.LOG": b"gen-1\n", "Vorbank_00004.LOG": b"gen-3\n",
           "Vorbank_00007.LOG": b"gen-7\n"}


# A writer that holds a write lease on the log, as a file server may for a client: asked to let go (by
# anyone's open of the file), it does, and writes on. Prints "ready" once it holds the lease.
LEASE_WRITER = r"""
import fcntl, os, signal, sys
log = os.open(sys.argv[1], os.O_WRONLY | os.O_APPEND)
signal.signal(signal.SIGIO, lambda *_: fcntl.fcntl(log, fcntl.F_SETLEASE, fcntl.F_UNLCK))
fcntl.fcntl(log, fcntl.F_SETLEASE, fcntl.F_WRLCK)
print("ready", flush=True)
sys.stdin.read()
os.write(log, sys.argv[2].encode() + b"\n")
"""


def skip_reason(*commands):
    if os.geteuid() != 0:
        return "needs root"
    missing = [command for command in ("setpriv", *commands) if shutil.which(command) is None]
    return f"needs {', '.join(missing)}" if missing else None


def as_owner(argv):
    return ["setpriv", f"--reuid={OWNER}", f"--regid={OWNER}", "--clear-groups", *argv]


def capabilities(wrapper):
    """The capability sets, as masks, of a program started under wrapper."""
    status = subprocess.run([*wrapper, "cat", "/proc/self/status"], stdin=subprocess.DEVNULL, capture_output=True,
                            check=True, timeout=RUN_TIMEOUT).stdout.decode()
    return {key: int(value, 16) for key, value in
            (line.split(":\t") for line in status.splitlines() if line.startswith("Cap"))}


def not_static_reason(path):
    """Why the file cannot run in an image that holds nothing else, None when it can: it must be an ELF
    executable without a program interpreter."""
    with open(path, "rb") as f:
        header = f.read(64)
        if header[:4] != b"\x7fELF" or header[4] not in (1, 2) or header[5] not in (1, 2):
            return f"{path} is not an ELF executable"
        wide = header[4] == 2
        order = "<" if header[5] == 1 else ">"
        offset, = struct.unpack_from(order + ("Q" if wide else "I"), header, 0x20 if wide else 0x1C)
        entry_size, count = struct.unpack_from(order + "HH", header, 0x36 if wide else 0x2A)
        for index in range(count):
            f.seek(offset + index * entry_size)
            kind, = struct.unpack(order + "I", f.read(4))
            if kind == 3:  # PT_INTERP
                return f"{path} is dynamically linked (it names a program interpreter)"
    return None


@linux_only
class LeaseByOwnerTestCase(ToolTestCase):
    def check_writer_decides(self, run, prepare=None, lease=False):
        """For a log of OWNER that OWNER's process holds open for writing and for one nobody holds: runs
        run(directory), which starts the tool on the log there and returns its CompletedProcess, and
        checks that the held log stayed and took the writer's next line, and that the other was rotated
        once. prepare(directory) adjusts the fresh directory; with lease, the writer holds a write lease."""
        for held in (True, False):
            with self.subTest(writer="holds the log" if held else "none"), tempfile.TemporaryDirectory() as cwd:
                make_tree(cwd, BEFORE)
                for name in BEFORE:
                    os.chown(os.path.join(cwd, name), OWNER, OWNER)
                if prepare:
                    prepare(cwd)
                writer = None
                if held and lease:
                    writer = subprocess.Popen(as_owner([sys.executable, "-c", LEASE_WRITER, os.path.join(cwd, LOG),
                                                        WRITER_LINE]), stdin=subprocess.PIPE, stdout=subprocess.PIPE)
                    self.assertEqual(writer.stdout.readline(), b"ready\n")
                elif held:
                    with open(os.path.join(cwd, LOG), "ab") as log:
                        writer = subprocess.Popen(as_owner(["sh", "-c", f"read go; echo '{WRITER_LINE}'"]),
                                                  stdin=subprocess.PIPE, stdout=log)
                try:
                    result = run(cwd)
                    self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                    if writer:
                        writer.stdin.close()
                        self.assertEqual(writer.wait(timeout=HANG_TIMEOUT), 0)
                finally:
                    if writer and writer.poll() is None:
                        writer.kill()
                        writer.wait()
                    if writer and writer.stdout:
                        writer.stdout.close()
                self.assertEqual(snapshot(cwd), HELD if held else ROTATED)


class CapabilitySetTest(LeaseByOwnerTestCase):
    """Root on this machine, with fewer capabilities than usual."""

    def setUp(self):
        reason = skip_reason("capsh")
        if reason:
            self.skipTest(reason)

    def test_writer_decides_with_fewer_capabilities(self):
        container = sum(1 << number for number in CONTAINER_CAPS.values())
        full = capabilities([])["CapBnd"]
        cases = [
            ("without CAP_LEASE: the lease taken as the owner", ["capsh", "--drop=cap_lease"],
             full & ~(1 << CAP_LEASE)),
            ("without CAP_LEASE and CAP_SETUID: only the look at the processes finds the writer",
             ["capsh", "--drop=cap_lease,cap_setuid"], full & ~(1 << CAP_LEASE | 1 << CAP_SETUID)),
            # Every other capability out of the bounding set: root's next program gets exactly these.
            ("with exactly a container's default capabilities",
             ["capsh", "--drop=" + ",".join(f"{number}" for number in range(full.bit_length())
                                            if full >> number & 1 and number not in CONTAINER_CAPS.values())],
             container),
            # A writer that holds a write lease answers the run's open for reading with EAGAIN, and lets
            # go before the run's open for writing: the run may not take the first for a lease it lacks.
            ("a writer with a write lease, against a run that can neither take a lease nor see the writer",
             ["capsh", "--drop=cap_lease,cap_setuid,cap_sys_ptrace"],
             full & ~(1 << CAP_LEASE | 1 << CAP_SETUID | 1 << CAP_SYS_PTRACE), "lease"),
        ]
        for label, capsh, mask, *lease in cases:
            with self.subTest(capabilities=label):
                wrapper = [*capsh, "--", "-c", 'exec "$@"', "sh"]
                caps = capabilities(wrapper)
                self.assertEqual((caps["CapEff"], caps["CapPrm"], caps["CapInh"], caps["CapAmb"]), (mask, mask, 0, 0))
                # The directory belongs to neither root nor the writer: only CAP_DAC_OVERRIDE lets the run
                # rename in it, so it must still have it after asking for the lease.
                self.check_writer_decides(
                    lambda cwd: subprocess.run([*wrapper, *tool(), *ARGS], cwd=cwd, stdin=subprocess.DEVNULL,
                                               capture_output=True, timeout=RUN_TIMEOUT),
                    prepare=lambda cwd: (os.chown(cwd, OWNER + 1, OWNER + 1), os.chmod(cwd, 0o755)), lease=bool(lease))


class UserNamespaceTest(LeaseByOwnerTestCase):
    """The root of a user namespace that maps it to NAMESPACE_ROOT outside and OWNER to itself, as in a
    rootless container: it holds no capability for the machine's files at all."""

    @classmethod
    def setUpClass(cls):
        reason = skip_reason("unshare")
        if reason:
            raise unittest.SkipTest(reason)
        probe = subprocess.run(cls.in_namespace(["true"]), stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=RUN_TIMEOUT)
        if probe.returncode != 0:
            raise unittest.SkipTest("a user namespace is refused here (unshare --user): "
                                    + probe.stderr.decode(errors="replace").strip())

    @staticmethod
    def in_namespace(argv):
        return ["setpriv", f"--reuid={NAMESPACE_ROOT}", f"--regid={NAMESPACE_ROOT}", "--clear-groups",
                "unshare", "--user", *argv]

    def run_as_namespace_root(self, cwd):
        # The shell waits until the maps are written: the tool it then starts is the namespace's root,
        # with every capability in the namespace.
        process = subprocess.Popen(self.in_namespace(["sh", "-c", 'read go && exec "$@"', "sh", *tool(), *ARGS]),
                                   cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            own = os.readlink("/proc/self/ns/user")
            deadline = time.monotonic() + HANG_TIMEOUT
            while os.readlink(f"/proc/{process.pid}/ns/user") == own:
                self.assertLess(time.monotonic(), deadline, "unshare never made the namespace")
                time.sleep(0.005)
            for kind in ("uid_map", "gid_map"):
                with open(f"/proc/{process.pid}/{kind}", "w") as mapping:
                    mapping.write(f"0 {NAMESPACE_ROOT} 1\n{OWNER} {OWNER} 1\n")
            stdout, stderr = process.communicate(b"go\n", timeout=RUN_TIMEOUT)
        finally:
            if process.poll() is None:
                process.kill()
                process.communicate()
        return subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr)

    def test_namespace_root_against_a_log_of_a_mapped_user(self):
        # The directory is the namespace's root's own, as a volume of a rootless container is: it must be
        # that user again, not the owner, once it has asked for the lease.
        self.check_writer_decides(self.run_as_namespace_root, prepare=lambda cwd: (
            os.chown(cwd, NAMESPACE_ROOT, NAMESPACE_ROOT), os.chmod(cwd, 0o755)))


class PodmanTest(LeaseByOwnerTestCase):
    """The container's root, with podman's default capabilities, in an image that holds nothing but the
    executable, against a volume whose log a process outside the container writes."""

    PODMAN_RUN = ["podman", "run", "--rm", "--runtime", "runc", "--network", "none",
                  "--ulimit", "nofile=1024:1024", "--ulimit", "nproc=1024:1024"]

    @classmethod
    def setUpClass(cls):
        reason = skip_reason("podman", "runc")
        if not reason and os.environ.get("PELKWARDT_PREFIX", "").strip():
            reason = "the executable must run by itself in the image, without PELKWARDT_PREFIX"
        if not reason:
            reason = not_static_reason(tool()[-1])
        if reason:
            raise unittest.SkipTest(reason)
        cls.image = f"localhost/pelkwardt-e2e-{uuid.uuid4().hex[:12]}:latest"
        with tempfile.TemporaryDirectory() as stage:
            archive = os.path.join(stage, "image.tar")
            with tarfile.open(archive, "w") as image:
                entry = image.gettarinfo(tool()[-1], "pelkwardt")
                entry.mode, entry.uid, entry.gid, entry.uname, entry.gname = 0o755, 0, 0, "", ""
                with open(tool()[-1], "rb") as executable:
                    image.addfile(entry, executable)
            made = subprocess.run(["podman", "import", "--quiet", archive, cls.image], stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=RUN_TIMEOUT)
        if made.returncode != 0:
            raise RuntimeError("podman import failed: " + made.stderr.decode(errors="replace"))
        cls.addClassCleanup(subprocess.run, ["podman", "rmi", "--force", cls.image], stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=RUN_TIMEOUT)

    def run_in_container(self, cwd):
        name = f"pelkwardt-e2e-{uuid.uuid4().hex[:12]}"
        try:
            return subprocess.run([*self.PODMAN_RUN, "--name", name, "-v", f"{cwd}:/logs", "-w", "/logs", self.image,
                                   "/pelkwardt", *ARGS], stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=RUN_TIMEOUT)
        finally:
            subprocess.run(["podman", "rm", "--force", "--ignore", "--time", "0", name], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=RUN_TIMEOUT)

    def test_container_root_against_a_volume(self):
        self.check_writer_decides(self.run_in_container)


if __name__ == "__main__":
    unittest.main()
