"""System-call faults: every system call of a run fails in turn, and the run must still end as
documented.

For each scenario below, one clean run under strace records the system calls the tool makes on its
tree. Then every one of those calls is made to fail, one run per call and error, with strace's
injection (-e inject=NAME:error=ERRNO:when=N, the Nth call of that name, counted in the clean run's
own trace on an identical tree, so the Nth call is the one recorded). Each faulted run must

  - exit with the scenario's documented status and print exactly that status's text: the clean
    run's, except that a failed volume query leaves both figures unknown (FreeMB 0, FreePercent
    100), and that a failed write to standard output may lose the block it was writing;
  - leave the tree as the cascade would with at most one of its operations failing: nothing
    changed, or every operation done but one (a rotation stopped mid-cascade leaves a gap), and
    nothing deleted but the top copy of a rotation that went ahead; a rotation that the walk from
    slot 1 refuses may only go ahead when the fault was ENOENT, which says that a taken name is free;
  - touch nothing outside the log's directory: beside it (and, for a relative log path, in the
    working directory) a sibling holds a file under every name the run could reach;
  - keep every surviving file the same inode with the same modification time;
  - leave a state that a following clean run treats exactly as the cascade model says.

Two scenarios stand for file systems that lack a call: every renameat2 fails with EINVAL, so that a
rename is a link and an unlink, and in the second every linkat fails with EPERM as well, so that it
is a plain rename into a free name. With the link, a rename stopped between its link and its unlink
may also leave the file under both names, one inode: that costs no content. One more scenario runs
as root without CAP_LEASE on another user's log, where the run takes the owner's file-system uid for
its lease check.

Start-up calls of the C run time are not faulted (arch_prctl, mprotect: the run time ends the
process itself), nor brk, whose failure is a returned unchanged break that no errno injection can
give. setfsuid has no error return: its failure is a switch that does not take, injected as the
call not being made and answering the file-system uid in force, as the clean run's trace shows it.
A dynamically linked build, the sanitizer builds among them, is skipped: the faults would hit the
loader's and the sanitizer run time's own calls.

Environment:
  PELKWARDT_BIN     the executable under test (required)
  PELKWARDT_PREFIX  when set (an emulator), the test is skipped: strace would trace the emulator
"""

import concurrent.futures
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from typing import NamedTuple

from test_cascade_model import (DIRECTORY, File, Rename, apply, build, cascade, file_identities, linux_only,
                                plan, predict, rotates, show_differences, show_state, slot_name, snapshot,
                                tool_binary)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "e2e"))
from fixtures import MSG_MAX_COUNT, rejected  # noqa: E402  (the console texts live there)

RUN_TIMEOUT = 60
MB = 1024 * 1024
SHOWN_FAILURES = 5
LEASE_OWNER = 1000  # owner of the log where the run may not take a lease as root
SHORTAGE = b">>> Nicht genuegend Restspeicherplatz ("

# The errors that each call can meet in the field; the calls that decide what a run changes get
# several.
ERRORS = {
    "statfs": ("EIO", "EACCES", "ENOENT", "ENOMEM", "EOVERFLOW", "EINTR"),
    "openat": ("ENOENT", "EACCES", "EPERM", "EIO", "ENOMEM", "EMFILE", "EROFS", "EAGAIN", "ETXTBSY"),
    "newfstatat": ("ENOENT", "EACCES", "EIO", "ENOMEM", "EOVERFLOW", "ENOTDIR"),
    "statx": ("ENOENT", "EACCES", "EIO", "ENOMEM", "ENOTDIR"),
    "fcntl": ("EAGAIN", "EACCES", "EBUSY", "EINVAL", "ENOLCK", "EINTR"),
    "renameat2": ("EXDEV", "EROFS", "EACCES", "EPERM", "EBUSY", "ENOSPC", "EIO", "ENOENT", "EEXIST",
                  "EINVAL", "ENOSYS"),
    "linkat": ("EXDEV", "EPERM", "EMLINK", "ENOSPC", "EEXIST", "EIO"),
    "unlinkat": ("EACCES", "EPERM", "EBUSY", "EIO", "EROFS", "ENOENT"),
    "close": ("EIO", "EINTR"),
    "write": ("EIO", "ENOSPC", "EAGAIN", "EPIPE", "EFBIG", "EINTR"),
    "poll": ("EINTR", "ENOMEM", "EINVAL"),
    "ioctl": ("EIO", "EINVAL"),
    "rt_sigprocmask": ("EINVAL",),
    "readlink": ("ENOENT", "EACCES"),
    "getrandom": ("ENOSYS", "EAGAIN"),
    "prlimit64": ("EPERM", "EINVAL"),
    "set_tid_address": ("ENOSYS",),
    "set_robust_list": ("ENOSYS",),
    "rseq": ("ENOSYS", "EPERM"),
}
DEFAULT_ERRORS = ("EIO", "EINVAL")  # a call not named above still fails in some way
NOT_FAULTED = {"execve", "arch_prctl", "mprotect", "brk", "exit_group", "exit"}
VOLUME_QUERIES = {"statfs", "statfs64", "statvfs"}
PT_INTERP = 3
SPAWNING = threading.Lock()  # held while a tree is written and while a process starts
CALL_END = re.compile(r"(.*)\)\s+= (.*)$")  # strace pads the space before "=" into a column


# --- scenarios -------------------------------------------------------------------------------
#
# A scenario's tree is a cascade-model state of the whole temporary root: the log's directory, a
# sibling full of decoys and, for a relative log path, decoys in the working directory as well.


class Scenario(NamedTuple):
    label: str
    before: dict
    log: str  # the live log as the model names it, relative to the root
    argument: str  # the log as the command line gives it; "{root}" is the root's absolute path
    cwd: str  # the working directory, relative to the root
    max_count: int
    max_size_mb: int
    threshold: str  # Min-Restgroesse
    arguments: tuple = ()  # a whole command line in place of the one the fields make
    without_lease: bool = False  # the log owned by another user, the run as root without CAP_LEASE
    file_system: tuple = ()  # injections into every run, the clean ones too: a file system that lacks a call

    def faulted_calls(self):
        return {injection.partition(":")[0] for injection in self.file_system}

    def two_step_renames(self):
        """Whether renames are a link and an unlink here: the file system refuses the flag that keeps a
        rename from replacing, but makes hard links."""
        return "renameat2" in self.faulted_calls() and "linkat" not in self.faulted_calls()

    def command_line(self, root):
        if self.arguments:
            return list(self.arguments)
        return [self.argument.format(root=root), str(self.max_count), str(self.max_size_mb), self.threshold]


def decoys(directory, log_name, top):
    """A file under every name a run on log_name with Max-Anzahl top could reach, in directory."""
    names = [log_name] + [slot_name(log_name, slot) for slot in range(0, top + 3)]
    tree = {directory: DIRECTORY} if directory else {}
    for name in names:
        path = f"{directory}/{name}" if directory else name
        tree[path] = File(f"decoy {path}".encode())
    return tree


def copies(directory, *slots):
    return {f"{directory}/{slot_name('Vorbank.LOG', slot)}": File(f"generation {slot}".encode())
            for slot in slots}


def live(directory, size=0):
    content = b"generation live"
    return {f"{directory}/Vorbank.LOG": File(content.ljust(size, b".") if size else content)}


RUN = {"run": DIRECTORY}
GAP_TREE = {**RUN, **live("run"), **copies("run", 0, 1, 2, 4, 5, 6)}  # Max-Anzahl 5: slot 3 free
SMALL_DUE_TREE = {**RUN, **live("run"), **copies("run", 1)}  # Max-Anzahl 2
ABSOLUTE = "{root}/run/Vorbank.LOG"


def in_run(label, tree, top, argument=ABSOLUTE, max_size_mb=0, threshold="0", **options):
    """A scenario with the log in run/ and decoys in sibling/, which is the working directory when the
    log is given by its absolute path."""
    cwd = "sibling" if argument == ABSOLUTE else "run"
    return Scenario(label, {**tree, **decoys("sibling", "Vorbank.LOG", top)}, "run/Vorbank.LOG", argument, cwd,
                    top, max_size_mb, threshold, **options)


SCENARIOS = [
    in_run("no live log", {**RUN, **copies("run", 1, 2)}, 3, argument="Vorbank.LOG"),
    in_run("a live log below its limit", {**RUN, **live("run", 1000), **copies("run", 1, 2, 3)}, 3,
           max_size_mb=1),
    in_run("a due rotation with a gap, by the bare name", GAP_TREE, 5, argument="Vorbank.LOG"),
    in_run("a due rotation that the walk refuses: a directory below the first gap",
           {**RUN, **live("run"), **copies("run", 1, 3, 5), "run/Vorbank_00002.LOG": DIRECTORY,
            "run/Vorbank_00002.LOG/inside": File(b"inside the directory")}, 5),
    in_run("a percent threshold that the volume meets", SMALL_DUE_TREE, 2, threshold="1%"),
    in_run("a megabyte threshold that the volume meets", SMALL_DUE_TREE, 2, threshold="1"),
    in_run("a percent threshold above 100", SMALL_DUE_TREE, 2, threshold="101%"),
    Scenario("a log path with a directory part, a full set of copies",
             {"log": DIRECTORY, **live("log"), **copies("log", 1, 2, 3), **decoys("", "Vorbank.LOG", 3)},
             "log/Vorbank.LOG", "log/Vorbank.LOG", "", 3, 0, "0"),
    in_run("a rejected command line", GAP_TREE, 5, argument="Vorbank.LOG",
           arguments=("Vorbank.LOG", "x", "0", "0")),
    in_run("another user's log, the run as root without CAP_LEASE", GAP_TREE, 5, without_lease=True),
    in_run("a file system that refuses a rename without replacing", GAP_TREE, 5,
           file_system=("renameat2:error=EINVAL",)),
    in_run("a file system without a rename that refuses to replace, and without hard links", GAP_TREE, 5,
           file_system=("renameat2:error=EINVAL", "linkat:error=EPERM")),
]


# --- what a run may print --------------------------------------------------------------------


class Volume(NamedTuple):
    free_mb: int
    free_percent: int


UNKNOWN_VOLUME = Volume(0, 100)  # both figures -1: -1 / 1 MiB is 0, -100 / -1 is 100


def measure_volume(directory):
    volume = os.statvfs(directory)
    free = volume.f_bavail * volume.f_frsize
    total = volume.f_blocks * volume.f_frsize
    return Volume(free // MB, free * 100 // total if total else 0)


def free_space_outcome(threshold, volume):
    """The status and output of the free-space check; status 0 lets the log size check run."""
    if threshold.endswith("%"):
        if volume.free_percent >= int(threshold[:-1]):
            return 0, b""
        return 101, SHORTAGE + str(volume.free_percent).encode() + b"%)!\r\n"
    if volume.free_mb >= int(threshold):
        return 0, b""
    return 102, SHORTAGE + str(volume.free_mb).encode() + b"MB)!\r\n"


def linked(state, operation):
    """The state after a two-step rename that stopped after its link: the file stands at both names."""
    after = dict(state)
    if isinstance(operation, Rename) and apply(after, operation) == "rename: done":
        after[operation.source] = state[operation.source]
    return after


def reachable_states(scenario, before, may_go_ahead):
    """Every tree a run that passed the free-space check may leave when at most one of its system
    calls fails: untouched, or the cascade with one operation or none failing. Where a rename takes
    two steps, link and unlink, one of them may also stop between the two."""
    states = [before]
    log, top = scenario.log, scenario.max_count
    if top < 0 or not rotates(before, log, scenario.max_size_mb):
        return states
    if not plan(before, log, top)[0] and not may_go_ahead:
        return states
    operations = cascade(log, top)
    failures = [lambda state, operation: state]
    if scenario.two_step_renames():
        failures.append(linked)
    for failing in [None, *range(len(operations))]:
        for failure in failures:
            state = dict(before)
            for number, operation in enumerate(operations):
                if number == failing:
                    state = failure(state, operation)
                else:
                    apply(state, operation)
            states.append(state)
    return states


# --- the clean run's system calls ------------------------------------------------------------


class Call(NamedTuple):
    name: str
    occurrence: int  # 1 for the first call of this name
    arguments: str
    result: str


def parse_trace(text):
    """The calls after the last execve of an `strace -f -o` trace, without the execve itself."""
    calls = []
    for line in text.splitlines():
        pid, _, rest = line.partition(" ")
        name, paren, tail = rest.lstrip().partition("(")
        if not pid.isdigit() or not paren or not name.replace("_", "").isalnum():
            continue  # signals, exits and the like
        ended = CALL_END.match(tail)
        arguments, result = ended.groups() if ended else (tail, "?")
        if name == "execve":
            calls = []
            continue
        calls.append((name, arguments, result))
    counted, seen = [], {}
    for name, arguments, result in calls:
        seen[name] = seen.get(name, 0) + 1
        counted.append(Call(name, seen[name], arguments, result))
    return counted


class Fault(NamedTuple):
    call: Call
    injection: str  # what follows "inject=NAME:"
    error: str  # errno name, "" for a setfsuid that does not take


def faults_of(scenario, calls):
    faults = []
    for call in calls:
        if call.name in NOT_FAULTED or call.name in scenario.faulted_calls():
            continue
        if call.name in ("setfsuid", "setfsgid"):
            # The call is not made and answers the id in force, which is what the clean run's call
            # answered: the switch did not take.
            answer = call.result.split()[0]
            faults.append(Fault(call, f"retval={answer}:when={call.occurrence}", ""))
            continue
        for error in ERRORS.get(call.name, DEFAULT_ERRORS):
            faults.append(Fault(call, f"error={error}:when={call.occurrence}", error))
    return faults


def write_blocks(calls):
    """Byte ranges of standard output that each write of the clean run wrote, by its occurrence."""
    blocks, offset = {}, 0
    for call in calls:
        if call.name == "write" and call.arguments.startswith("1,"):
            written = int(call.result.split()[0])
            blocks[call.occurrence] = (offset, offset + written)
            offset += written
    return blocks


def dynamically_linked(binary):
    """Whether the executable names a program interpreter, the dynamic loader (ELF PT_INTERP)."""
    with open(binary, "rb") as f:
        elf = f.read(64 * 1024)
    if elf[:4] != b"\x7fELF":
        return False
    order = "<" if elf[5] == 1 else ">"
    if elf[4] == 2:  # 64-bit
        table = struct.unpack_from(order + "Q", elf, 0x20)[0]
        entry_size, entries = struct.unpack_from(order + "HH", elf, 0x36)
    else:
        table = struct.unpack_from(order + "I", elf, 0x1C)[0]
        entry_size, entries = struct.unpack_from(order + "HH", elf, 0x2A)
    return any(struct.unpack_from(order + "I", elf, table + number * entry_size)[0] == PT_INTERP
               for number in range(entries))


@linux_only
class FaultInjectionTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        if os.environ.get("PELKWARDT_PREFIX", "").strip():
            raise unittest.SkipTest("PELKWARDT_PREFIX is set: strace would fault the emulator, not the tool")
        if shutil.which("strace") is None:
            raise unittest.SkipTest("strace is needed to inject system-call faults")
        probe = subprocess.run(["strace", "-f", "-qq", "--seccomp-bpf", "-o", "/dev/null", "-e", "trace=getpid",
                                "-einject=getpid:error=EPERM", "true"],
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_TIMEOUT)
        if probe.returncode != 0 or probe.stderr:
            raise unittest.SkipTest("strace cannot trace and inject here: "
                                    + probe.stderr.decode(errors="replace").strip())
        cls.binary = tool_binary()
        if dynamically_linked(cls.binary):
            # The sanitizer builds among them.
            raise unittest.SkipTest("a dynamically linked executable: the faults would hit the loader's own "
                                    "calls; build with -DPELKWARDT_STATIC_PIE=ON")

    def test_every_system_call_failing_in_turn(self):
        started = time.monotonic()
        jobs, scenarios, failures = [], 0, []
        for scenario in SCENARIOS:
            if scenario.without_lease and (os.geteuid() != 0 or shutil.which("setpriv") is None):
                print(f"\nfault injection: skipped '{scenario.label}': needs root and setpriv", file=sys.stderr)
                continue
            calls, problem = self.clean_run(scenario)
            scenarios += 1
            if problem:
                # Faults in a run that goes wrong without them would only repeat that.
                failures.append(problem)
                continue
            jobs += [(scenario, calls, fault) for fault in faults_of(scenario, calls)]
        # The runs wait on their processes most of the time; two per core keep the cores busy.
        workers = 2 * (os.cpu_count() or 1)
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            results = list(pool.map(lambda job: self.faulted_run(*job), jobs))
        failures += [problem for problem in results if problem]
        print(f"\nfault injection: {scenarios} clean and {len(jobs)} faulted runs, "
              f"{time.monotonic() - started:.1f} s, {len(failures)} went wrong", file=sys.stderr)
        if failures:
            self.fail(f"{len(failures)} of {scenarios + len(jobs)} runs went wrong; the first "
                      f"{min(len(failures), SHOWN_FAILURES)}:\n\n" + "\n\n".join(failures[:SHOWN_FAILURES]))

    # --- running the tool --------------------------------------------------------------------

    def command(self, scenario, root, trace=None, fault=None):
        """The tool's command line, under strace when the run is recorded to the file `trace`, is
        faulted or runs on a file system that lacks a call."""
        injections = list(scenario.file_system) + ([f"{fault.call.name}:{fault.injection}"] if fault else [])
        strace = []
        if trace:
            strace = ["strace", "-f", "-qq", "-o", trace]
        elif injections:
            # Only the calls of the injected names stop the tool.
            names = ",".join(sorted({injection.partition(":")[0] for injection in injections}))
            strace = ["strace", "-f", "-qq", "--seccomp-bpf", "-o", "/dev/null", "-e", f"trace={names}"]
        strace += [f"-einject={injection}" for injection in injections]
        prefix = ["setpriv", "--bounding-set=-lease"] if scenario.without_lease else []
        return prefix + strace + [self.binary] + scenario.command_line(root)

    def prepare(self, scenario, root):
        # A process started meanwhile by another thread would hold the files open for writing until its
        # exec, and a run that saw it would rightly leave the log alone.
        with SPAWNING:
            build(root, scenario.before)
        if scenario.without_lease:
            for parent, dirs, files in os.walk(os.path.join(root, os.path.dirname(scenario.log))):
                for name in [parent] + [os.path.join(parent, entry) for entry in dirs + files]:
                    os.lchown(name, LEASE_OWNER, LEASE_OWNER)

    def run_tool(self, scenario, root, trace=None, fault=None):
        command = self.command(scenario, root, trace, fault)
        with SPAWNING:  # until the exec, which closes what the process inherited
            process = subprocess.Popen(command, cwd=os.path.join(root, scenario.cwd), stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            stdout, stderr = process.communicate(timeout=RUN_TIMEOUT)
        finally:
            if process.poll() is None:
                process.kill()
                process.communicate()
        return subprocess.CompletedProcess(command, process.returncode, stdout, stderr)

    def clean_outcome(self, scenario, root):
        """The status and output of a clean run in the scenario's tree now."""
        if scenario.arguments:
            return 99, rejected(MSG_MAX_COUNT)
        return free_space_outcome(scenario.threshold, measure_volume(os.path.join(root, scenario.cwd)))

    def clean_run(self, scenario):
        """Records the system calls of a clean run; returns them and what went wrong in that run."""
        with tempfile.TemporaryDirectory() as root, tempfile.TemporaryDirectory() as scratch:
            self.prepare(scenario, root)
            self.assertEqual(snapshot(root), scenario.before, f"{scenario.label}: fixture not built as described")
            trace = os.path.join(scratch, "trace")
            outcomes = {self.clean_outcome(scenario, root)}
            result = self.run_tool(scenario, root, trace=trace)
            outcomes.add(self.clean_outcome(scenario, root))
            with open(trace) as f:
                calls = parse_trace(f.read())
            self.assertTrue(calls, f"{scenario.label}: no system calls recorded")
            expected = scenario.before
            if result.returncode == 0:
                expected = predict(scenario.before, scenario.log, scenario.max_count, scenario.max_size_mb)[0]
            after = snapshot(root)
        problems = []
        if (result.returncode, result.stdout) not in outcomes or result.stderr:
            problems.append(f"status {result.returncode}, output {result.stdout!r}, standard error "
                            f"{result.stderr[:300]!r}; expected " + " or ".join(
                                f"status {status}, output {stdout!r}" for status, stdout in outcomes))
        if after != expected:
            problems.append("the tree differs from the model:\n" + show_differences(expected, after))
        if not problems:
            return calls, ""
        return calls, (f"{scenario.label}: the clean run {' '.join(self.command(scenario, 'ROOT'))}\n  "
                       + "\n  ".join(problems))

    def faulted_run(self, scenario, calls, fault):
        """One run with the fault injected, then a clean one; returns what went wrong, or ""."""
        call = fault.call
        problems = []
        with tempfile.TemporaryDirectory() as root:
            self.prepare(scenario, root)
            identities = file_identities(root)
            clean = {self.clean_outcome(scenario, root)}
            result = self.run_tool(scenario, root, fault=fault)
            clean.add(self.clean_outcome(scenario, root))
            after = snapshot(root)
            moved = file_identities(root)

            outcomes = set(clean)
            if call.name in VOLUME_QUERIES and not scenario.arguments:
                outcomes = {free_space_outcome(scenario.threshold, UNKNOWN_VOLUME)}
            if call.name == "write" and fault.error != "EINTR":
                start, end = write_blocks(calls).get(call.occurrence, (0, 0))
                outcomes |= {(status, stdout[:start] + stdout[end:]) for status, stdout in outcomes}
            if result.stderr:
                problems.append(f"standard error {result.stderr[:300]!r}")
            if (result.returncode, result.stdout) not in outcomes:
                problems.append(f"status {result.returncode}, output {result.stdout!r}; expected " + " or ".join(
                    f"status {status}, output {stdout!r}" for status, stdout in outcomes))
            allowed = [scenario.before]
            if {status for status, _ in outcomes} == {0}:
                allowed = reachable_states(scenario, scenario.before, fault.error == "ENOENT")
            if after not in allowed:
                nearest = min(allowed, key=lambda state: len(set(state.items()) ^ set(after.items())))
                problems.append("the tree is none that the cascade leaves with at most one failed operation; "
                                "differences from the nearest:\n" + show_differences(nearest, after)
                                + f"\n  found:\n{show_state(after)}")
            replaced = sorted(content for content, identity in moved.items()
                              if identities.get(content) != identity)
            if replaced:
                problems.append(f"files replaced or modified: {replaced}")

            # The next clean run finds an ordinary tree and must treat it as the model says.
            follow = self.run_tool(scenario, root)
            clean.add(self.clean_outcome(scenario, root))
            again = snapshot(root)
            expected = after
            if follow.returncode == 0:
                expected = predict(after, scenario.log, scenario.max_count, scenario.max_size_mb)[0]
            if (follow.returncode, follow.stdout) not in clean or follow.stderr:
                problems.append(f"the next clean run: status {follow.returncode}, output {follow.stdout!r}, "
                                f"standard error {follow.stderr[:300]!r}")
            if again != expected:
                problems.append("the next clean run differs from the model:\n"
                                + show_differences(expected, again))
        if not problems:
            return ""
        return (f"{scenario.label}: {' '.join(self.command(scenario, 'ROOT', fault=fault))}\n"
                f"  (the call: {call.name}({call.arguments[:120]}) = {call.result})\n  " + "\n  ".join(problems))


if __name__ == "__main__":
    unittest.main()
