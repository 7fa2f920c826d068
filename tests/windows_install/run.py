"""Field test of the Windows packages under Wine, as an administrator uses them: install the MSI package
as README.md says, run PELKWARDT.EXE by name from a prompt, run the README's scheduled-task line through
the task wrapper, see failed runs recorded in the event log or in a file, have an older package refused,
remove the package and find nothing of it left, upgrade from an older package, and unpack the zip to the
same folder. Each step says what the administrator does; a failure names the step.

    python3 -B tests/windows_install/run.py [build/pkg-windows/pelkwardt-VERSION-win64.msi]

Runs in a Wine prefix of its own, made fresh each time (build/wine-install-prefix), with a wineserver of
its own. The README's commands reach the test through its marked blocks: the indented lines between
`<!-- windows-test NAME -->` and `<!-- /windows-test NAME -->`, taken verbatim. Wine has no eventcreate,
so the test puts a stand-in of it (eventcreate.cpp) where Windows keeps the real one. start.cpp starts a
command line as a prompt or as the task scheduler would, and reports its whole exit status.

What Wine cannot show, and this test therefore does not claim: the task scheduler itself (schtasks
/create, the trigger, the account, Last Result, and its own expansion of %VARIABLE% in the action), the
real event log, the Windows Installer service's own behaviour (Wine's msiexec is a reimplementation), and
anything about signatures (Wine checks none). A percentage reaches the wrapper here as on Windows (a
prompt, and the cmd.exe that starts a batch file for a task, leave a lone % as written); Wine's cmd.exe
then differs in scanning the text of a batch argument again for %, which the wrapper guards against, so
the test writes 10% wherever an administrator would.

Beside a copy of the package's wrapper, a stand-in of PELKWARDT.EXE (stand_in.cpp) notes the arguments
and the directory it gets and answers with the status and the output the test asks for: it shows what
the wrapper hands over, and it fails in the ways the real tool cannot be made to on demand.
"""

import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import uuid
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HERE = os.path.join(ROOT, "tests", "windows_install")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from fixtures import BANNER  # noqa: E402  (the tool's banner, as the end-to-end tests know it)

VERSION = open(os.path.join(ROOT, "VERSION")).read().strip()
OLDER = ".".join(VERSION.split(".")[:2] + [str(int(VERSION.split(".")[2]) - 1)])
UPGRADE_CODE = "{A24770E7-EEF0-4DBD-9298-1DE10E0245A6}"
PREFIX = os.path.join(ROOT, "build", "wine-install-prefix")
FOLDER = "C:\\Program Files\\PELKWARDT"
PROBE = "C:\\PELKWARDT Probe"  # a copy of the wrapper beside the stand-in of PELKWARDT.EXE
PROBE_WRAPPER = f'"{PROBE}\\PELKWARDT-TASK.CMD"'
LOG_FOLDER = "D:\\QUARDELIN Daten\\quardelin_php\\log"
ODD_NAME = "Vor!bank & (Co) ^1.LOG"  # what cmd.exe would take for syntax outside double quotes
ENVIRONMENT_KEY = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment"
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
LOG_TEXT = b"".join(b"%07d QUARDELIN Vorbank\r\n" % i for i in range(80000))  # 2 MiB and a little more
OLDER_COPY = b"generation 1\r\n"

current_step = "start"
started = time.monotonic()


def step(text):
    global current_step
    current_step = text
    print(f"windows install test ({time.monotonic() - started:5.1f} s): {text}", flush=True)


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def product_code(version):
    return "{%s}" % str(uuid.uuid5(uuid.UUID(UPGRADE_CODE), version)).upper()


def packed(guid):
    """A GUID as Windows Installer writes it into registry key names: each of the first three groups
    reversed, each byte of the last two swapped."""
    hex_digits = guid.strip("{}").replace("-", "")
    return (hex_digits[7::-1] + hex_digits[11:7:-1] + hex_digits[15:11:-1]
            + "".join(hex_digits[i + 1] + hex_digits[i] for i in range(16, 32, 2)))


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def drive_c(*parts):
    return os.path.join(PREFIX, "drive_c", *parts)


def readme_block(name):
    text = open(os.path.join(ROOT, "README.md"), encoding="utf-8").read()
    match = re.search(rf"^<!-- windows-test {name} -->\n(.*?)^<!-- /windows-test {name} -->$", text, re.M | re.S)
    check(match, f"README.md has no block <!-- windows-test {name} -->")
    lines = [line[4:] for line in match.group(1).split("\n") if line.startswith("    ")]
    check(lines, f"the README block {name} holds no indented line")
    return lines


class Wine:
    """One Wine prefix and its wineserver. Output always goes to files: Wine's background processes keep
    a pipe open long after the program ends."""

    def __init__(self, work):
        self.work = work
        self.environment = dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all")
        self.count = 0

    def run(self, *args, cwd=None):
        self.count += 1
        output = os.path.join(self.work, f"wine-{self.count}.out")
        with open(output, "wb") as out:
            status = subprocess.run(["wine", *args], cwd=cwd or self.work, env=self.environment,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                    timeout=300).returncode
        with open(output, "rb") as f:
            return status, f.read().decode("utf-8", "replace").replace("\r\n", "\n")

    def server(self, *args):
        subprocess.run(["wineserver", *args], env=self.environment, stdin=subprocess.DEVNULL, check=False,
                       timeout=120)

    def start(self, mode, line, cwd):
        """The line started by start.exe as a prompt or as the task scheduler would; its status and output."""
        self.count += 1
        line_file = os.path.join(self.work, f"line-{self.count}.txt")
        with open(line_file, "w", encoding="utf-8") as f:
            f.write(line)
        _, output = self.run(windows_path(os.path.join(self.work, "start.exe")), mode, windows_path(line_file),
                             cwd=cwd)
        match = re.search(r"^status (-?\d+)$", output, re.M)
        check(match, f"start.exe could not start {line!r}: {output.strip()}")
        return int(match.group(1)), output[:match.start()]

    def stop(self):
        """Ends the wineserver, which writes the registry files; the next program starts a new one."""
        self.server("-k")
        self.server("-w")

    def reg_query(self, key, *options):
        status, output = self.run("reg", "query", key, *options)
        return output if status == 0 else None


def parse_registry(path):
    """A Wine registry file as {key: {value name: data}}, without Wine's time stamps."""
    keys, key, pending = {}, None, ""
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = pending + line.rstrip("\n")
            pending = ""
            if line.endswith("\\") and not line.startswith("["):
                pending = line[:-1]
                continue
            match = re.match(r"^\[(.*)\](?: \d+)?$", line)
            if match:
                key = match.group(1)
                keys[key] = {}
            elif key is not None and line and line[0] in '"@':
                match = re.match(r'^(@|"(?:[^"\\]|\\.)*")=(.*)$', line)
                if match:
                    keys[key][match.group(1)] = match.group(2)
    return keys


def registry_snapshot():
    return {name: parse_registry(os.path.join(PREFIX, name)) for name in ("system.reg", "user.reg")}


def registry_changes(before, after):
    """Every key added or removed and every value added, removed or changed, as (file, key, value or None,
    old data, new data)."""
    changes = []
    for name in before:
        old, new = before[name], after[name]
        for key in sorted(set(old) | set(new)):
            if key not in old or key not in new:
                changes.append((name, key, None, old.get(key), new.get(key)))
                continue
            for value in sorted(set(old[key]) | set(new[key])):
                if old[key].get(value) != new[key].get(value):
                    changes.append((name, key, value, old[key].get(value), new[key].get(value)))
    return changes


def path_entries(data):
    """The entries of a PATH value as the registry file holds it, without empty ones."""
    text = re.sub(r'^str\(2\):', "", data or "").strip('"').replace("\\\\", "\\")
    return [entry for entry in text.split(";") if entry]


def make_log_directory(path):
    os.makedirs(path, exist_ok=True)
    for name in os.listdir(path):
        os.remove(os.path.join(path, name))
    with open(os.path.join(path, "Vorbank.LOG"), "wb") as f:
        f.write(LOG_TEXT)
    with open(os.path.join(path, "Vorbank_00001.LOG"), "wb") as f:
        f.write(OLDER_COPY)


def expect_rotated(path):
    names = sorted(os.listdir(path))
    check(names == ["Vorbank_00001.LOG", "Vorbank_00002.LOG"], f"{path} holds {names} after the run, not a rotation")
    with open(os.path.join(path, "Vorbank_00001.LOG"), "rb") as f:
        check(f.read() == LOG_TEXT, "Vorbank_00001.LOG is not the former live log")
    with open(os.path.join(path, "Vorbank_00002.LOG"), "rb") as f:
        check(f.read() == OLDER_COPY, "Vorbank_00002.LOG is not the former copy 1")


def expect_unrotated(path):
    names = sorted(os.listdir(path))
    check(names == ["Vorbank.LOG", "Vorbank_00001.LOG"], f"{path} was changed by a run that failed: {names}")


def clear_events():
    record = drive_c("windows", "system32", "eventcreate.record")
    if os.path.exists(record):
        os.remove(record)


def read_events():
    record = drive_c("windows", "system32", "eventcreate.record")
    if not os.path.exists(record):
        return []
    with open(record, encoding="utf-8") as f:
        return [line.rstrip("\n").split("\t") for line in f]


def expect_event(events, status, message, where, event_id=None):
    """One more event than before, with the wrapper's switches, the status as its ID (or event_id, for a
    status that eventcreate cannot take) and the line."""
    check(len(events) == 1, f"{len(events)} events were written, not one: {events}")
    arguments = events[0]
    expected = ["/L", "APPLICATION", "/T", "ERROR", "/SO", "PELKWARDT", "/ID", str(event_id or status), "/D"]
    check(arguments[:-1] == expected, f"eventcreate got {arguments[:-1]}, not {expected}")
    description = arguments[-1]
    check(re.fullmatch(rf"status {status}: {message} \({re.escape(where)}\)", description),
          f"the event says {description!r}, not status {status}: /{message}/ ({where})")
    check(len(description) <= 255, f"the event's text has {len(description)} characters, more than 255")


def expect_readme_task(status, output, path, where):
    """The README's task line with the real tool asks for 10% of the log's volume free: it rotates where
    the volume that holds the test's drive D: has that, and is refused with 101 where it has not. The
    share is measured after the run, so a point of change in between is allowed for."""
    volume = os.statvfs(path)
    share = volume.f_bavail * 100 // volume.f_blocks
    if status == 0:
        check(share >= 9, f"the task line rotated with {share}% of the volume free, below its 10%: {output}")
        expect_rotated(path)
        check(read_events() == [], f"a run that succeeded wrote events: {read_events()}")
    else:
        check(status == 101 and share <= 10, f"the task line ended with status {status}, with {share}% of the "
              f"volume free: {output}")
        expect_unrotated(path)
        expect_event(read_events(), 101, r">>> Nicht genuegend Restspeicherplatz \(\d+%\)!", where)


def stand_in(*name):
    """A file of the folder PROBE, as the test reaches it."""
    return drive_c(PROBE[len("C:\\"):], *name)


def stand_in_answers(status, output=b""):
    """What the stand-in of PELKWARDT.EXE does when it runs next: end with status after printing output."""
    with open(stand_in("PELKWARDT.answer"), "wb") as f:
        f.write(b"%d\n" % status + output)


def stand_in_calls():
    """Each run of the stand-in since the last look, as [its current directory, its arguments...]."""
    record = stand_in("PELKWARDT.record")
    if not os.path.exists(record):
        return []
    with open(record, encoding="utf-8") as f:
        calls = [line.rstrip("\n").split("\t") for line in f]
    os.remove(record)
    return calls


def installed_files(files):
    folder = drive_c("Program Files", "PELKWARDT")
    check(os.path.isdir(folder), f"{FOLDER} does not exist")
    names = sorted(os.listdir(folder))
    check(names == sorted(files), f"{FOLDER} holds {names}, not {sorted(files)}")
    for name, content in files.items():
        with open(os.path.join(folder, name), "rb") as f:
            check(f.read() == content, f"{FOLDER}\\{name} is not the package's")


def uninstall_entries(wine):
    """The uninstall entries with the display name PELKWARDT, as {key name: DisplayVersion}."""
    output = wine.reg_query(UNINSTALL_KEY, "/s") or ""
    entries = {}
    for block in re.split(r"\n(?=HKEY_)", output):
        lines = block.strip().split("\n")
        values = dict(re.findall(r"^[ \t]+(\S+)[ \t]+REG_\w+[ \t]+(.*)$", block, re.M))
        if values.get("DisplayName") == "PELKWARDT":
            entries[lines[0].rsplit("\\", 1)[-1]] = values.get("DisplayVersion")
    return entries


def machine_path(wine):
    output = wine.reg_query(ENVIRONMENT_KEY, "/v", "PATH") or ""
    match = re.search(r"^[ \t]+PATH[ \t]+REG_\w+[ \t]+(.*)$", output, re.M | re.I)
    check(match, "the system environment has no PATH")
    return [entry for entry in match.group(1).split(";") if entry]


def msi_log_property(log, name):
    with open(log, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    match = re.search(rf"^Property\(S\): {name} = (.*?)\r?$", text, re.M)
    return match.group(1) if match else None


TSA_CONFIG = """[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
dir = {work}
serial = $dir/tsa-serial
crypto_device = builtin
signer_cert = $dir/tsa.pem
certs = $dir/tsa.pem
signer_key = $dir/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


def throwaway_certificate(work, name, usage, password=None):
    """A self-signed certificate for one extended key usage, valid for two days: (certificate, key)."""
    certificate, key = os.path.join(work, name + ".pem"), os.path.join(work, name + ".key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-sha256", "-days", "2",
                    "-subj", f"/CN=VELMORA throw-away {name}", "-addext", "basicConstraints=critical,CA:FALSE",
                    "-addext", "keyUsage=critical,digitalSignature", "-addext", f"extendedKeyUsage=critical,{usage}",
                    *(["-passout", "pass:" + password] if password else ["-nodes"]), "-keyout", key, "-out", certificate],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return certificate, key


def time_stamping_server(work):
    """An RFC 3161 time-stamping server on the loopback address, answered by openssl ts with a throw-away
    certificate, serving in a thread until it is shut down: (server, URL)."""
    throwaway_certificate(work, "tsa", "timeStamping")
    with open(os.path.join(work, "tsa.cnf"), "w") as f:
        f.write(TSA_CONFIG.format(work=work))
    with open(os.path.join(work, "tsa-serial"), "w") as f:
        f.write("01\n")

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            query = os.path.join(work, "tsa-query")
            reply = os.path.join(work, "tsa-reply")
            with open(query, "wb") as f:
                f.write(self.rfile.read(int(self.headers["Content-Length"])))
            answered = subprocess.run(["openssl", "ts", "-reply", "-config", os.path.join(work, "tsa.cnf"),
                                       "-queryfile", query, "-out", reply], stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
            body = open(reply, "rb").read() if answered else b""
            self.send_response(200 if answered else 500)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_port}/"


def check_handed_over(wine, readme_line, failure_file):
    """The stand-in runs in the log's directory and gets the arguments after it as they were written, in
    a task and at a prompt; with status 0 nothing is recorded."""
    odd = ODD_NAME  # short, for the table
    handed_over = [
        ("the README's task line", "task", readme_line, ["Vorbank.LOG", "5", "2", "10%"]),
        ("a log name with blanks, !, &, ^ and parentheses, in a task", "task",
         f'{PROBE_WRAPPER} "{LOG_FOLDER}" "{odd}" 5 2 10%', [odd, "5", "2", "10%"]),
        ("the same typed at a prompt", "prompt", f'{PROBE_WRAPPER} "{LOG_FOLDER}" "{odd}" 5 2 10%',
         [odd, "5", "2", "10%"]),
        ("with /F FILE and a fifth argument, in a task", "task",
         f'{PROBE_WRAPPER} /F "D:\\pelkwardt-failures.txt" "{LOG_FOLDER}" "{odd}" 5 2 10% Debug',
         [odd, "5", "2", "10%", "Debug"]),
        ("a percent sign at the end of every argument, at a prompt", "prompt",
         f'{PROBE_WRAPPER} "{LOG_FOLDER}" Vorbank.LOG% 5% 2% 10%', ["Vorbank.LOG%", "5%", "2%", "10%"]),
    ]
    wrong = []
    for what, mode, line, arguments in handed_over:
        clear_events()
        stand_in_calls()
        status, output = wine.start(mode, line, cwd=drive_c("windows", "system32"))
        calls, events = stand_in_calls(), read_events()
        if status != 0 or calls != [[LOG_FOLDER, *arguments]] or events or os.path.exists(failure_file):
            wrong.append(f"{what}: status {status}, the tool got {calls}, not {[[LOG_FOLDER, *arguments]]}; "
                         f"events {events}; output {output!r}")
    check(not wrong, "\n    ".join(["the wrapper did not hand the arguments over unchanged:", *wrong]))


def check_recorded(wine, failure_file):
    """Each failed run of the stand-in, in the event log or with /F in the file, is one line: the status
    and the first line of the output that is neither blank nor the banner's, or "no output"."""
    where = f"{ODD_NAME} in {LOG_FOLDER}"
    low_space = BANNER + b">>> Nicht genuegend Restspeicherplatz (8%)!\r\n"
    recorded = [
        # what; typed before the wrapper; the tool's status and output; /F; the event's ID; the message
        ("a crash without a word", "", -1073741819, b"", False, 1000, "no output"),
        ("the same with /F", "", -1073741819, b"", True, None, "no output"),
        ("status 101 after the banner alone", "", 101, BANNER, False, 101, "no output"),
        ("the same with /F", "", 101, BANNER, True, None, "no output"),
        ("status 101 where the environment sets ERRORLEVEL", 'set "ERRORLEVEL=0" & ', 101, low_space, False, 101,
         r">>> Nicht genuegend Restspeicherplatz \(8%\)!"),
        ("status 101 where TEMP, whose name holds & and parentheses, is a file", 'set "TEMP=D:\\Temp & (x)" & ',
         101, low_space, False, 101, "no output kept: no folder for it under TEMP"),
    ]
    wrong = []
    for what, typed_before, status_wanted, tool_output, to_file, event_id, message in recorded:
        clear_events()
        stand_in_calls()
        if os.path.exists(failure_file):
            os.remove(failure_file)
        stand_in_answers(status_wanted, tool_output)
        switch = '/F "D:\\pelkwardt-failures.txt" ' if to_file else ""
        line = f'{typed_before}{PROBE_WRAPPER} {switch}"{LOG_FOLDER}" "{ODD_NAME}" 5 2 500'
        status, output = wine.start("prompt", line, cwd=drive_c("windows", "system32"))
        calls, events = stand_in_calls(), read_events()
        lines = []
        if os.path.exists(failure_file):
            with open(failure_file, "rb") as f:
                lines = f.read().decode("utf-8", "replace").split("\r\n")
            os.remove(failure_file)
        problems = []
        if status != status_wanted:
            problems.append(f"status {status}, not {status_wanted}")
        if calls != [[LOG_FOLDER, ODD_NAME, "5", "2", "500"]]:
            problems.append(f"the tool ran as {calls}")
        line_wanted = rf"status {status_wanted}: {message} \({re.escape(where)}\)"
        if to_file and events:
            problems.append(f"with /F the wrapper also wrote an event: {events}")
        if to_file and not (len(lines) == 2 and lines[1] == "" and re.fullmatch(".+ " + line_wanted, lines[0])):
            problems.append(f"the failure file holds {lines}, not one line .+ {line_wanted}")
        if not to_file and lines:
            problems.append(f"without /F the wrapper wrote {lines} to the failure file")
        if not to_file:
            try:
                expect_event(events, status_wanted, message, where, event_id)
            except Failed as failure:
                problems.append(str(failure))
        if problems:
            wrong.append(f"{what}: {'; '.join(problems)}; output {output!r}")
    os.remove(stand_in("PELKWARDT.answer"))
    check(not wrong, "\n    ".join(["a failed run was not recorded as one line:", *wrong]))


def main():
    msi = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                          os.path.join(ROOT, "build", "pkg-windows", f"pelkwardt-{VERSION}-win64.msi"))
    zip_package = msi[:-4] + ".zip"
    for package in (msi, zip_package):
        check(os.path.isfile(package), f"no {package}: run scripts/package.sh first")
    work = tempfile.mkdtemp(prefix="pelkwardt-windows-install.")
    wine = Wine(work)
    release_code, older_code = product_code(VERSION), product_code(OLDER)
    try:
        step("build the test's helpers (start.exe, eventcreate.exe, which Wine lacks, and the stand-in of "
             "PELKWARDT.EXE) and unpack the package's files")
        for name, libraries in (("start", []), ("eventcreate", ["-lshell32"]), ("stand_in", ["-lshell32"])):
            subprocess.run(["x86_64-w64-mingw32-g++", "-std=c++17", "-O1", "-Wall", "-Wextra", "-Werror", "-static",
                            "-o", os.path.join(work, name + ".exe"), os.path.join(HERE, name + ".cpp"), *libraries],
                           check=True, stdin=subprocess.DEVNULL)
        subprocess.run(["msiextract", "-C", os.path.join(work, "package"), msi], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        package_files = {}
        for name in os.listdir(os.path.join(work, "package", "PELKWARDT")):
            with open(os.path.join(work, "package", "PELKWARDT", name), "rb") as f:
                package_files[name] = f.read()
        check(sorted(package_files) == ["LICENSE.txt", "PELKWARDT-TASK.CMD", "PELKWARDT.EXE", "README.md"],
              f"the MSI package holds {sorted(package_files)}")

        step("sign as a release does, with a key password and a time-stamping server: both signatures verify")
        certificate, key = throwaway_certificate(work, "code-signing", "codeSigning", password="throw-away")
        server, url = time_stamping_server(work)
        try:
            signed = {"PELKWARDT.EXE": os.path.join(work, "signed.exe"), "the MSI package": os.path.join(work, "signed.msi")}
            shutil.copy(os.path.join(work, "package", "PELKWARDT", "PELKWARDT.EXE"), signed["PELKWARDT.EXE"])
            shutil.copy(msi, signed["the MSI package"])
            for copy in signed.values():
                # A signature there already, from the release's own signing, is replaced.
                if subprocess.run(["osslsigncode", "remove-signature", "-in", copy, "-out", copy + ".bare"],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode == 0:
                    os.replace(copy + ".bare", copy)
            environment = dict(os.environ, PELKWARDT_SIGN_CERT=certificate, PELKWARDT_SIGN_KEY=key,
                               PELKWARDT_SIGN_PASSWORD="throw-away", PELKWARDT_SIGN_TIMESTAMP_URL=url)
            subprocess.run(["bash", os.path.join(ROOT, "packaging", "windows", "sign.sh"), *signed.values()],
                           env=environment, check=True, stdin=subprocess.DEVNULL)
        finally:
            server.shutdown()
        for what, copy in signed.items():
            verified = subprocess.run(["osslsigncode", "verify", "-CAfile", certificate, "-TSA-CAfile",
                                       os.path.join(work, "tsa.pem"), "-in", copy], stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout
            for line in ("Signature verification: ok", "Timestamp Server Signature verification: ok"):
                check(line in verified.split("\n"), f"{what}, signed with a time stamp: no '{line}' in\n{verified}")

        step(f"an older package, {OLDER}, built the same way, for the upgrade and the downgrade")
        older_files = dict(package_files, **{"README.md": f"pelkwardt {OLDER}\r\n".encode()})
        os.makedirs(os.path.join(work, "older"))
        for name, content in older_files.items():
            with open(os.path.join(work, "older", name), "wb") as f:
                f.write(content)
        older_msi = os.path.join(work, f"pelkwardt-{OLDER}-win64.msi")
        subprocess.run(["bash", os.path.join(ROOT, "packaging", "windows", "build_msi.sh"), OLDER,
                        os.path.join(work, "older"), older_msi], check=True, stdin=subprocess.DEVNULL)

        step("a fresh Windows machine: a new Wine prefix of its own, with eventcreate and a drive D:")
        wine.server("-k")
        shutil.rmtree(PREFIX, ignore_errors=True)
        os.makedirs(PREFIX)
        booting = time.monotonic()
        wine.server("-p")
        wine.run("wineboot", "--init")
        wine.stop()
        print(f"    the prefix took {time.monotonic() - booting:.1f} s")
        shutil.copy(os.path.join(work, "eventcreate.exe"), drive_c("windows", "system32", "eventcreate.exe"))
        drive_d = os.path.join(work, "drive-d")
        failure_file = os.path.join(drive_d, "pelkwardt-failures.txt")
        log_directory = os.path.join(drive_d, "QUARDELIN Daten", "quardelin_php", "log")
        os.makedirs(log_directory)
        os.symlink(drive_d, os.path.join(PREFIX, "dosdevices", "d:"))
        # What Wine changes in its registry by itself, at every start: one start of a program that does
        # nothing. Differences there are Wine's own, not the package's.
        quiet = registry_snapshot()
        wine.server("-p")
        wine.run("cmd", "/c", "exit")
        wine.stop()
        before = registry_snapshot()
        wine_churn = {(name, key) for name, key, *_ in registry_changes(quiet, before)}
        path_before = path_entries(before["system.reg"]
                                   ["System\\\\CurrentControlSet\\\\Control\\\\Session Manager\\\\Environment"]
                                   .get('"PATH"'))
        wine.server("-p")

        step("install the MSI package as the README says (msiexec /i ... /qn)")
        install = readme_block("msi-install")
        check(len(install) == 1, f"the README's install block holds {len(install)} lines, not one")
        status, output = wine.start("prompt", install[0], cwd=os.path.dirname(msi))
        check(status == 0, f"{install[0]} ended with status {status}: {output}")
        installed_files(package_files)
        entries = uninstall_entries(wine)
        check(entries == {release_code: VERSION}, f"the uninstall entries are {entries}, not {release_code}: {VERSION}")
        path = machine_path(wine)
        check(path.count(FOLDER + "\\") == 1 and path[:-1] == path_before,
              f"the system PATH is {path}, not the one before with {FOLDER}\\ after it")

        step("open a prompt elsewhere: PATH leads to the installed PELKWARDT.EXE, which rotates a log by name")
        other = os.path.join(work, "elsewhere")
        make_log_directory(other)
        # cmd.exe's own search of PATH (Wine's where.exe prints nothing).
        status, output = wine.start("prompt", "for %I in (PELKWARDT.EXE) do @echo %~$PATH:I", cwd=other)
        check(status == 0 and output.strip().split("\n") == [FOLDER + "\\PELKWARDT.EXE"],
              f"PELKWARDT.EXE on PATH: status {status}, {output!r}")
        status, output = wine.start("prompt", "PELKWARDT.EXE Vorbank.LOG 5 1 0", cwd=other)
        check(status == 0 and output == "", f"PELKWARDT.EXE Vorbank.LOG 5 1 0: status {status}, {output!r}")
        expect_rotated(other)

        step("the README's scheduled task (schtasks /tr), started as the scheduler starts it: rotates where 10% of "
             "the volume is free, records nothing")
        task = readme_block("task-create")
        check(len(task) == 1, f"the README's task block holds {len(task)} lines, not one")
        match = re.search(r' /tr "((?:[^"\\]|\\.)*)"$', task[0])
        check(match, f"no /tr \"...\" at the end of {task[0]}")
        action = match.group(1).replace('\\"', '"')
        check(len(action) <= 261, f"the /tr value has {len(action)} characters; schtasks takes at most 261")
        place = "Vorbank.LOG in D:\\QUARDELIN Daten\\quardelin_php\\log"
        make_log_directory(log_directory)
        clear_events()
        status, output = wine.start("task", action, cwd=drive_c("windows", "system32"))
        expect_readme_task(status, output, log_directory, place)

        step("a copy of the package's wrapper beside a stand-in of PELKWARDT.EXE: the arguments reach the tool "
             "as the task line or the prompt wrote them, 10% too")
        os.makedirs(stand_in())
        with open(stand_in("PELKWARDT-TASK.CMD"), "wb") as f:
            f.write(package_files["PELKWARDT-TASK.CMD"])
        shutil.copy(os.path.join(work, "stand_in.exe"), stand_in("PELKWARDT.EXE"))
        check_handed_over(wine, action.replace(FOLDER, PROBE), failure_file)

        step("the stand-in fails: a crash without a word, a failure after the banner alone, a failure in an "
             "environment with ERRORLEVEL set or with a TEMP that is no folder: each is recorded once")
        with open(os.path.join(drive_d, "Temp & (x)"), "wb") as f:
            f.write(b"a file where a folder is expected\r\n")
        check_recorded(wine, failure_file)

        wrapper = f'"{FOLDER}\\PELKWARDT-TASK.CMD"'
        failures = [
            (99, "Vorbank.LOG 5 2", re.escape("Anzahl Parameter ungueltig!Befehlsformat: "),
             "a task line that lacks an argument"),
            (101, "Vorbank.LOG 5 2 101%", r">>> Nicht genuegend Restspeicherplatz \(\d+%\)!",
             "more free space in percent than any volume has"),
            (102, "Vorbank.LOG 5 2 2147483647", r">>> Nicht genuegend Restspeicherplatz \(\d+MB\)!",
             "more free space in megabytes than any volume has"),
        ]
        for status_wanted, arguments, message, what in failures:
            step(f"a failed run, {what}: status {status_wanted} reaches the task, and the event log has it")
            make_log_directory(log_directory)
            clear_events()
            line = f'{wrapper} "D:\\QUARDELIN Daten\\quardelin_php\\log" {arguments}'
            status, output = wine.start("prompt", line, cwd=drive_c("windows", "system32"))
            check(status == status_wanted, f"{line} ended with status {status}, not {status_wanted}: {output}")
            expect_unrotated(log_directory)
            expect_event(read_events(), status_wanted, message, place)

        step("a task whose log directory is gone: status 3, the system's path not found, in the event log")
        clear_events()
        status, output = wine.start("task", f'{wrapper} "D:\\QUARDELIN Daten\\gone" Vorbank.LOG 5 2 10%',
                                    cwd=drive_c("windows", "system32"))
        check(status == 3, f"the wrapper ended with status {status}, not 3: {output}")
        expect_event(read_events(), 3, "cannot change to the directory", "Vorbank.LOG in D:\\QUARDELIN Daten\\gone")

        step("with /F FILE the wrapper writes failures to FILE instead: a success adds nothing, a failure a line")
        clear_events()
        make_log_directory(log_directory)
        line = f'{wrapper} /F "D:\\pelkwardt-failures.txt" "D:\\QUARDELIN Daten\\quardelin_php\\log" Vorbank.LOG 5 2 0'
        status, output = wine.start("task", line, cwd=drive_c("windows", "system32"))
        check(status == 0 and not os.path.exists(failure_file), f"a run that succeeded: status {status}, "
              f"{'a failure file' if os.path.exists(failure_file) else 'no failure file'}")
        expect_rotated(log_directory)
        make_log_directory(log_directory)
        line = line[:-1] + "101%"
        status, output = wine.start("prompt", line, cwd=drive_c("windows", "system32"))
        check(status == 101, f"{line} ended with status {status}, not 101: {output}")
        with open(failure_file, "rb") as f:
            lines = f.read().decode("ascii").split("\r\n")
        check(len(lines) == 2 and lines[1] == "" and re.fullmatch(
            rf".+ status 101: >>> Nicht genuegend Restspeicherplatz \(\d+%\)! \({re.escape(place)}\)", lines[0]),
              f"the failure file holds {lines}")
        check(read_events() == [], "with /F the wrapper also wrote an event")
        expect_unrotated(log_directory)

        step(f"install the older package {OLDER} over {VERSION}: refused with 1603, {VERSION} stays as it was")
        older_log = os.path.join(work, "older-refused.log")
        status, output = wine.start("prompt", f'start /wait msiexec /i "{windows_path(older_msi)}" /qn /l*v '
                                    f'"{windows_path(older_log)}"', cwd=work)
        check(status == 1603, f"installing {OLDER} over {VERSION} ended with status {status}, not 1603")
        check(msi_log_property(older_log, "WIX_DOWNGRADE_DETECTED") == release_code,
              f"the installer's log does not show {release_code} as the newer version found")
        installed_files(package_files)
        entries = uninstall_entries(wine)
        check(entries == {release_code: VERSION}, f"after the refusal the uninstall entries are {entries}")

        step("remove the package as the README says (msiexec /x ... /qn): folder, entry and PATH entry are gone")
        remove = readme_block("msi-remove")
        check(len(remove) == 1, f"the README's removal block holds {len(remove)} lines, not one")
        check(release_code in remove[0], f"the README's removal line does not name the product code {release_code}")
        status, output = wine.start("prompt", remove[0], cwd=work)
        check(status == 0, f"{remove[0]} ended with status {status}: {output}")
        check(not os.path.exists(drive_c("Program Files", "PELKWARDT")), f"{FOLDER} is still there")
        check(uninstall_entries(wine) == {}, f"uninstall entries are left: {uninstall_entries(wine)}")
        check(machine_path(wine) == path_before, f"the system PATH is {machine_path(wine)}, not {path_before}")

        step(f"upgrade: {OLDER} installed first, then {VERSION} over it: one entry, {VERSION}'s files, one PATH entry")
        status, output = wine.start("prompt", f'start /wait msiexec /i "{windows_path(older_msi)}" /qn', cwd=work)
        check(status == 0, f"installing {OLDER} ended with status {status}")
        installed_files(older_files)
        check(uninstall_entries(wine) == {older_code: OLDER}, f"after {OLDER} the entries are {uninstall_entries(wine)}")
        upgrade_log = os.path.join(work, "upgrade.log")
        status, output = wine.start("prompt", f'start /wait msiexec /i "{windows_path(msi)}" /qn /l*v '
                                    f'"{windows_path(upgrade_log)}"', cwd=work)
        check(status == 0, f"the upgrade to {VERSION} ended with status {status}; {output}")
        check(msi_log_property(upgrade_log, "WIX_UPGRADE_DETECTED") == older_code,
              f"the installer's log does not show {older_code} as the older version it replaced")
        installed_files(package_files)
        entries = uninstall_entries(wine)
        check(entries == {release_code: VERSION}, f"after the upgrade the uninstall entries are {entries}")
        path = machine_path(wine)
        check(path.count(FOLDER + "\\") == 1, f"after the upgrade the system PATH is {path}")
        status, output = wine.start("prompt", remove[0], cwd=work)
        check(status == 0 and not os.path.exists(drive_c("Program Files", "PELKWARDT")),
              f"removing the upgraded package: status {status}")

        step("compare the registry with the fresh machine's: nothing of the package is left")
        wine.stop()
        after = registry_snapshot()
        marks = [release_code, older_code, packed(release_code), packed(older_code), UPGRADE_CODE,
                 packed(UPGRADE_CODE), "program files\\\\pelkwardt", "velmora", "quardelin"]
        left, wine_own, containers = [], [], []
        for change in registry_changes(before, after):
            name, key, value, old, new = change
            text = f"{key} {value} {old} {new}".lower()
            if any(mark.lower() in text for mark in marks):
                left.append(change)
            elif key == "System\\\\CurrentControlSet\\\\Control\\\\Session Manager\\\\Environment" and value == '"PATH"':
                # Wine's msiexec takes the entry out but leaves its separator; the entries themselves are
                # compared below.
                print(f"    PATH before: {old}\n    PATH after:  {new}")
            elif (name, key) in wine_churn or key.startswith("Software\\\\Wine"):
                wine_own.append(change)
            elif value is None and old is None and new == {} and "Installer" in key:
                containers.append(key)
            else:
                left.append(change)
        path_after = path_entries(after["system.reg"]
                                  ["System\\\\CurrentControlSet\\\\Control\\\\Session Manager\\\\Environment"]
                                  .get('"PATH"'))
        check(not left, "left in the registry: " + "; ".join(f"{n} [{k}] {v}: {o} -> {w}" for n, k, v, o, w in left))
        check(path_after == path_before, f"PATH after removal: {path_after}, before: {path_before}")
        for name in ("system.reg", "user.reg"):
            with open(os.path.join(PREFIX, name), encoding="utf-8", errors="replace") as f:
                text = f.read().lower()
            for mark in marks:
                check(mark.lower() not in text, f"{name} still holds {mark}")
        print("    left as Wine's own: " + "; ".join(sorted({f"[{key}] {value or ''}".strip() for _, key, value, *_
                                                     in wine_own})))
        print("    left as empty keys of the installer service's own: " + ("; ".join(containers) or "none"))
        wine.server("-p")

        step("unpack the zip into C:\\Program Files as the README says: the same folder, and the task line runs")
        with zipfile.ZipFile(zip_package) as z:
            z.extractall(drive_c("Program Files"))
        installed_files(package_files)
        make_log_directory(log_directory)
        clear_events()
        status, output = wine.start("task", action, cwd=drive_c("windows", "system32"))
        expect_readme_task(status, output, log_directory, place)
    except (Failed, subprocess.CalledProcessError, subprocess.TimeoutExpired, OSError) as failure:
        print(f"windows install test FAILED at step \"{current_step}\": {failure}", file=sys.stderr)
        return 1
    finally:
        wine.server("-k")
        shutil.rmtree(work, ignore_errors=True)
    print(f"windows install test: all steps passed in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
