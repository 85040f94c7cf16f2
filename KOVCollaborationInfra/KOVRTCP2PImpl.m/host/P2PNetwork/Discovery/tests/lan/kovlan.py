"""A LAN of network namespaces for one test run, with a D-Bus system bus and an avahi-daemon
of its own in each host, torn down completely at the end.

Layout: one namespace "hub" holding a bridge (br0), and one namespace per host, each joined to
the bridge by a veth pair (host side "lan0", address 10.213.0.N/24, IPv6 link-local too).
Everything is created inside those namespaces: no interface, route or bridge of the machine's
own namespace is made or touched, so multicast DNS stays on the bridge. Names carry the
process id ("kovlan-<pid>-hub", "kovlan-<pid>-a", ...), so runs of other people at the same
moment never meet, and a leftover of a run that was killed outright is recognised by its dead
pid and removed by the next run.

Per host (when avahi is wanted):
  - dbus-daemon with a configuration of the run's own (a permissive policy, a socket in the
    run's directory), reached by the host's programs through DBUS_SYSTEM_BUS_ADDRESS;
  - avahi-daemon restricted to lan0, with a host name of its own, run --no-drop-root
    --no-chroot in a private mount namespace whose /run is a fresh tmpfs (its pid file and
    socket live there, never in the machine's /run; the machine's system bus is out of sight).

Every process is started through setpriv --pdeathsig KILL, in a session of its own: it dies
with this Python process even if that one is killed outright, and stopping it signals its
whole process group. close() (also from __exit__, and from the SIGTERM/SIGALRM handlers that
`guard` installs) stops every process (SIGTERM, then SIGKILL after a grace), reaps it, kills
whatever still runs in each namespace, deletes the namespaces and the run's directory.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

PREFIX = "kovlan-"
SUBNET = "10.213.0."


class LanError(RuntimeError):
    pass


def run(argv, timeout=10, check=True):
    """Runs a short command to completion; its output, or LanError."""
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=timeout)
    if check and done.returncode != 0:
        raise LanError("%s: exit %d: %s" % (" ".join(argv), done.returncode, done.stderr.strip()))
    return done.stdout


def namespaces():
    out = run(["ip", "netns", "list"], check=False)
    return [line.split()[0] for line in out.splitlines() if line.strip()]


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def remove_namespace(name):
    """Kills what runs in namespace `name`, then deletes it."""
    for _ in range(20):
        pids = [int(p) for p in run(["ip", "netns", "pids", name], check=False).split()]
        if not pids:
            break
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.05)
    run(["ip", "netns", "delete", name], check=False)


def stale(name):
    """True for a name of an earlier run ("kovlan-<pid>-...") whose process is gone."""
    m = re.match(re.escape(PREFIX) + r"(\d+)-", name)
    return bool(m) and int(m.group(1)) != os.getpid() and not pid_alive(int(m.group(1)))


def sweep_stale():
    """Removes the namespaces and directories of earlier runs whose process is gone (a run
    killed outright: its processes died with it, through their death signal)."""
    for name in namespaces():
        if stale(name):
            remove_namespace(name)
    for name in os.listdir(tempfile.gettempdir()):
        if stale(name):
            shutil.rmtree(os.path.join(tempfile.gettempdir(), name), ignore_errors=True)


def is_root():
    return os.geteuid() == 0


def missing_tools():
    tools = ["ip", "setpriv", "unshare", "dbus-daemon", "avahi-daemon", "avahi-browse",
             "avahi-publish"]
    return [t for t in tools if shutil.which(t) is None]


class Lines:
    """Items arriving from another thread, kept in order, with bounded waits on them. Each item
    is (arrival monotonic ns, text, parsed JSON or None)."""

    def __init__(self):
        self.items = []
        self._cond = threading.Condition()
        self._ended = False

    def add(self, item):
        with self._cond:
            self.items.append(item)
            self._cond.notify_all()

    def end(self):
        with self._cond:
            self._ended = True
            self._cond.notify_all()

    def parsed(self, kind=None):
        with self._cond:
            return [p for _, _, p in self.items
                    if isinstance(p, dict) and (kind is None or p.get("event") == kind)]

    def texts(self, last):
        with self._cond:
            return [text for _, text, _ in self.items[-last:]]

    def mark(self):
        with self._cond:
            return len(self.items)

    def wait_for(self, match, timeout, start=0):
        """The first item from index `start` on that `match(parsed_or_text)` accepts, waiting
        at most `timeout` seconds; None when none came (or the input ended)."""
        deadline = time.monotonic() + timeout
        with self._cond:
            index = start
            while True:
                while index < len(self.items):
                    _, text, parsed = self.items[index]
                    index += 1
                    if match(parsed if parsed is not None else text):
                        return parsed if parsed is not None else text
                left = deadline - time.monotonic()
                if left <= 0 or self._ended:
                    return None
                self._cond.wait(left)

    def wait_event(self, event, timeout, start=0, **fields):
        return self.wait_for(lambda p: isinstance(p, dict) and p.get("event") == event and
                             all(p.get(k) == v for k, v in fields.items()), timeout, start)


class Proc:
    """A process in a namespace: its stdout read line by line (JSON lines parsed) by a thread
    into `out` (Lines), its stderr kept in a file, its stdin open for commands."""

    def __init__(self, argv, env, label, logdir):
        self.label = label
        self.argv = argv
        self.started = time.monotonic_ns()
        self.stderr_path = os.path.join(logdir, label + ".stderr")
        self._stderr = open(self.stderr_path, "wb")
        self.popen = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=self._stderr,
                                      start_new_session=True)
        self.out = Lines()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.popen.stdout:
            text = raw.decode("utf-8", "replace").rstrip("\n")
            try:
                parsed = json.loads(text)
            except ValueError:
                parsed = None
            self.out.add((time.monotonic_ns(), text, parsed))
        self.out.end()

    def events(self, kind=None):
        return self.out.parsed(kind)

    def wait_for(self, match, timeout, start=0):
        return self.out.wait_for(match, timeout, start)

    def wait_event(self, event, timeout, start=0, **fields):
        return self.out.wait_event(event, timeout, start, **fields)

    def mark(self):
        return self.out.mark()

    def send(self, line):
        self.popen.stdin.write((line + "\n").encode("utf-8"))
        self.popen.stdin.flush()

    def signal(self, sig):
        try:
            os.killpg(self.popen.pid, sig)
        except ProcessLookupError:
            pass

    def alive(self):
        return self.popen.poll() is None

    def stop(self, grace=3.0):
        """SIGTERM to its process group, SIGKILL after `grace` seconds; reaped either way."""
        if self.popen.poll() is None:
            self.signal(signal.SIGTERM)
            try:
                self.popen.wait(grace)
            except subprocess.TimeoutExpired:
                self.signal(signal.SIGKILL)
                self.popen.wait(5)
        else:
            self.signal(signal.SIGKILL)  # whatever it left in its group
        for stream in (self.popen.stdin, self.popen.stdout):
            try:
                stream.close()
            except (OSError, ValueError):
                pass
        self._reader.join(2)
        self._stderr.close()
        return self.popen.returncode

    def stderr_text(self):
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def describe(self, last=40):
        out = self.out.texts(last)
        return "%s (%s):\n  stdout: %s\n  stderr: %s" % (
            self.label, " ".join(self.argv[-8:]), "\n          ".join(out) or "-",
            self.stderr_text().strip().replace("\n", "\n          ")[-4000:] or "-")


class Host:
    def __init__(self, lan, index, label):
        self.lan = lan
        self.index = index
        self.label = label
        self.netns = "%s%d-%s" % (PREFIX, os.getpid(), label)
        self.address = SUBNET + str(index + 1)
        self.hostname = "kov%dh%s" % (os.getpid(), label)
        self.dir = os.path.join(lan.dir, label)
        self.bus_socket = os.path.join(self.dir, "system_bus_socket")
        self.bus_address = "unix:path=" + self.bus_socket
        self.dbus = None
        self.avahi = None

    def env(self, extra=None):
        env = {"PATH": os.environ.get("PATH", "/usr/sbin:/usr/bin:/sbin:/bin"),
               "DBUS_SYSTEM_BUS_ADDRESS": self.bus_address, "HOME": self.dir,
               "LANG": "C.UTF-8"}
        for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS",
                    "KOVRTC_TRACE"):
            if key in os.environ:
                env[key] = os.environ[key]
        env.update(extra or {})
        return env

    def spawn(self, argv, label=None, extra_env=None):
        """Starts `argv` in this host's namespace with its bus; the Proc is stopped by close()."""
        return self.lan.spawn(self, argv, label, extra_env)

    def run(self, argv, timeout=10, check=True):
        """Runs a short command in this host's namespace with its bus (bounded by `timeout`)."""
        done = subprocess.run(self.lan.wrap(self, argv), env=self.env(), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout, start_new_session=True)
        if check and done.returncode != 0:
            raise LanError("%s in %s: exit %d: %s" % (" ".join(argv), self.label, done.returncode,
                                                      done.stderr.decode("utf-8", "replace")))
        return done.stdout.decode("utf-8", "replace")


DBUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
"""

AVAHI_CONFIG = """[server]
host-name={hostname}
domain-name=local
use-ipv4=yes
use-ipv6=yes
allow-interfaces=lan0
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000

[wide-area]
enable-wide-area=no

[publish]
publish-hinfo=no
publish-workstation=no
publish-addresses=yes
# A host's IPv6 address only over IPv6: a name resolved over IPv4 gives its IPv4 address, as the
# core's resolver asks (avahi-browse -r asks for either, and took the IPv6 one now and then).
publish-aaaa-on-ipv4=no

[reflector]
enable-reflector=no

[rlimits]
"""


class Lan:
    """hosts: labels of the hosts; avahi: the labels that get a bus and an avahi-daemon (all
    by default); bus_only: labels that get a bus without a daemon."""

    def __init__(self, hosts, avahi=None, bus_only=()):
        self.dir = tempfile.mkdtemp(prefix="kovlan-%d-" % os.getpid())
        os.chmod(self.dir, 0o755)
        self.hub = "%s%d-hub" % (PREFIX, os.getpid())
        self.hosts = {label: Host(self, i, label) for i, label in enumerate(hosts)}
        self.avahi_hosts = list(hosts) if avahi is None else list(avahi)
        self.bus_hosts = list(dict.fromkeys(self.avahi_hosts + list(bus_only)))
        self.procs = []
        self.reserved = set()  # labels given out by unique_label
        self.made = []  # namespaces made, to delete
        self.closed = False

    def __getitem__(self, label):
        return self.hosts[label]

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def wrap(self, host, argv):
        return ["setpriv", "--pdeathsig", "KILL", "--", "ip", "netns", "exec", host.netns] + argv

    def unique_label(self, label):
        """`label`, or `label`-2, -3...: the names of a process's files in the run's directory,
        so that a process started again under one name never reads its predecessor's."""
        taken = {proc.label for proc in self.procs} | self.reserved
        unique, n = label, 1
        while unique in taken:
            n += 1
            unique = "%s-%d" % (label, n)
        self.reserved.add(unique)
        return unique

    def spawn(self, host, argv, label=None, extra_env=None):
        """Starts a Proc in `host`. A `label` that unique_label gave out and no process has yet
        is used as it is; any other is made unique."""
        label = label or host.label
        if label not in self.reserved or label in {proc.label for proc in self.procs}:
            label = self.unique_label(label)
        proc = Proc(self.wrap(host, argv), host.env(extra_env), label, self.dir)
        self.procs.append(proc)
        return proc

    def _netns(self, name):
        run(["ip", "netns", "add", name])
        self.made.append(name)
        run(["ip", "-n", name, "link", "set", "lo", "up"])

    def start(self):
        sweep_stale()
        self._netns(self.hub)
        run(["ip", "-n", self.hub, "link", "add", "br0", "type", "bridge", "mcast_snooping", "0"])
        run(["ip", "-n", self.hub, "link", "set", "br0", "up"])
        for host in self.hosts.values():
            os.makedirs(host.dir)
            self._netns(host.netns)
            port = "p%d" % host.index
            # Both ends are made inside the hub and the host: never in this namespace.
            run(["ip", "-n", self.hub, "link", "add", port, "type", "veth", "peer", "name",
                 "lan0", "netns", host.netns])
            run(["ip", "-n", self.hub, "link", "set", port, "master", "br0", "up"])
            run(["ip", "netns", "exec", host.netns, "sysctl", "-q", "-w",
                 "net.ipv6.conf.lan0.accept_dad=0"])
            run(["ip", "-n", host.netns, "addr", "add", host.address + "/24", "dev", "lan0"])
            run(["ip", "-n", host.netns, "link", "set", "lan0", "up", "multicast", "on"])
        for label in self.bus_hosts:
            self._start_bus(self.hosts[label])
        for label in self.avahi_hosts:
            self.start_avahi(self.hosts[label])
        for label in self.avahi_hosts:
            self.wait_avahi(self.hosts[label])

    def _start_bus(self, host):
        config = os.path.join(host.dir, "bus.conf")
        with open(config, "w") as f:
            f.write(DBUS_CONFIG.format(socket=host.bus_socket))
        host.dbus = self.spawn(host, ["dbus-daemon", "--config-file=" + config, "--nofork",
                                      "--nopidfile", "--nosyslog", "--print-address=1"],
                               host.label + "-dbus")
        if host.dbus.wait_for(lambda line: "unix:" in str(line), 10) is None:
            raise LanError("dbus-daemon did not start in %s:\n%s" % (host.label,
                                                                    host.dbus.describe()))

    def start_avahi(self, host):
        """Starts the host's avahi-daemon (again, after stop_avahi); wait_avahi waits for it."""
        config = os.path.join(host.dir, "avahi-daemon.conf")
        with open(config, "w") as f:
            f.write(AVAHI_CONFIG.format(hostname=host.hostname))
        script = ("mount -t tmpfs -o mode=0755,size=1m kovlan /run && mkdir /run/avahi-daemon "
                  "&& exec avahi-daemon -f \"$0\" --no-drop-root --no-chroot --no-rlimits "
                  "--no-proc-title")
        host.avahi = self.spawn(host, ["unshare", "--mount", "--propagation", "private", "--",
                                       "sh", "-c", script, config], host.label + "-avahi")

    def wait_avahi(self, host, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if "Server startup complete" in host.avahi.stderr_text():
                return
            if not host.avahi.alive():
                break
            time.sleep(0.05)
        raise LanError("avahi-daemon did not start in %s:\n%s" % (host.label,
                                                                 host.avahi.describe()))

    def stop_avahi(self, host):
        host.avahi.stop()

    def close(self):
        if self.closed:
            return
        self.closed = True
        for proc in reversed(self.procs):
            try:
                proc.stop()
            except Exception:  # keep going: everything must be torn down
                proc.signal(signal.SIGKILL)
        for name in reversed(self.made):
            remove_namespace(name)
        shutil.rmtree(self.dir, ignore_errors=True)


class Timeout(Exception):
    pass


def guard(seconds):
    """Turns SIGTERM, SIGINT, SIGHUP and a run longer than `seconds` into exceptions, so that
    the `with Lan(...)` blocks unwind and tear everything down."""

    def raise_timeout(signum, frame):
        raise Timeout("the run took more than %d s" % seconds)

    def raise_exit(signum, frame):
        raise SystemExit("signal %d" % signum)

    signal.signal(signal.SIGALRM, raise_timeout)
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, raise_exit)
    signal.alarm(seconds)
