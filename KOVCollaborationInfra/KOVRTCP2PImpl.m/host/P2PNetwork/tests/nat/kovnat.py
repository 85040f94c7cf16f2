"""A simulated internet of network namespaces for one test run, torn down completely at the
end. Built on kovlan.py (its processes, waits, teardown and stale sweep), with the same
"kovlan-<pid>-" prefix so that a leftover of a run killed outright is swept by the next run of
either harness.

Layout (every link is a veth pair made inside the namespaces; nothing of the machine's own
namespace is made or touched, and no namespace has a link out, so nothing leaves):

  pub   a bridge br0: the public internet. It holds no address and routes nothing.
  srv   198.51.101.2 and 2001:db8:ff::2 on the bridge: coturn (UDP and TCP on 3478, long-term
        credentials from a 0600 file) and the group's DHT bootstrap node (kovrtc-host
        --dht-node on [::]:4222, both families), when a run asks for them.
  rN    a home router (N = 1, 2): wan0 on the bridge (198.51.101.1N, 2001:db8:ff::1N), lan0
        a bridge towards its home (10.201.N.1/24, and 2001:db8:N::1/64 in a home with IPv6).
        nftables: masquerade of the home's
        IPv4 out of wan0 (with `fully-random` when symmetric: a new port per destination);
        a stateful forward filter for both families (within the home everything, since the
        machine may pass bridged frames through it; established/related in, everything out,
        nothing else in; and nothing unasked to the router itself, as home routers do: a
        dropped packet leaves no connection-tracking entry behind, whereas one the router
        answered with "port unreachable" would hold the port, and a hole punched out
        through it would be given another port); optionally UDP dropped both ways but to and
        from the DHT's port (OpenDHT speaks UDP only: a network that blocks UDP but lets one
        service through). A chain "cut" that a test fills to drop a home's UDP for a while
        (a NAT that loses its bindings). Optionally miniupnpd on lan0 with NAT-PMP and UPnP
        IGD, writing its mappings into the router's own table.
  hN    a host in home N: 10.201.N.2/24 (and 2001:db8:N::2/64 with IPv6), default routes via
        rN; a home may have a second host hNb at 10.201.N.3 (and 2001:db8:N::3).

The public range 198.51.101.0/24 exists only inside these namespaces; it is outside every
range miniupnpd refuses as reserved (198.51.100.0/24 is one it refuses). The public side has
no route to 10.0.0.0/8 (its default route leads into a black hole, Internet._black_hole),
so a private address is unreachable from outside its home, as on the internet. IPv6 is global-looking (2001:db8::/32) and routed between the homes through the
routers' stateful filters, as real IPv6 homes are.
"""

import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "Discovery", "tests", "lan"))
import kovlan  # noqa: E402
from kovlan import LanError, Proc, guard, is_root, remove_namespace, run  # noqa: E402,F401

PUBLIC4 = "198.51.101."
PUBLIC6 = "2001:db8:ff::"
SERVER4 = PUBLIC4 + "2"
SERVER6 = PUBLIC6 + "2"
RELAY4 = PUBLIC4 + "3"  # coturn's relayed addresses: not its listening one (see below)
RELAY6 = PUBLIC6 + "3"
TURN_PORT = 3478
TURN_USER = "kovnat"
TURN_REALM = "kovnat.test"
TABLE = "kovnat"  # the routers' nftables table, shared with miniupnpd
DHT_PORT = 4222
DHT_NETWORK = "6e617432"  # the runs' own network identifier


def missing_tools():
    tools = ["ip", "nft", "setpriv", "turnserver", "miniupnpd"]
    return [t for t in tools if shutil.which(t) is None]


class Node:
    """A namespace of the run; processes started in it are stopped by Internet.close()."""

    def __init__(self, net, label):
        self.net = net
        self.label = label
        self.netns = "%s%d-n%s" % (kovlan.PREFIX, os.getpid(), label)
        self.dir = os.path.join(net.dir, label)

    def env(self, extra=None):
        env = {"PATH": os.environ.get("PATH", "/usr/sbin:/usr/bin:/sbin:/bin"),
               "HOME": self.dir, "LANG": "C.UTF-8"}
        for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS",
                    "KOVRTC_TRACE", "G_MESSAGES_DEBUG", "NICE_DEBUG"):
            if key in os.environ:
                env[key] = os.environ[key]
        env.update(extra or {})
        return env

    def wrap(self, argv):
        return ["setpriv", "--pdeathsig", "KILL", "--", "ip", "netns", "exec", self.netns] + argv

    def spawn(self, argv, label=None, extra_env=None):
        return self.net.spawn(self, argv, label or self.label, extra_env)

    def run(self, argv, timeout=10, check=True):
        return run(self.wrap(argv), timeout, check)

    def status(self, argv, timeout=10):
        """The exit status of a short command run here."""
        return subprocess.run(self.wrap(argv), stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=timeout).returncode

    def nft(self, ruleset):
        path = os.path.join(self.dir, "ruleset-%d.nft" % time.monotonic_ns())
        with open(path, "w") as f:
            f.write(ruleset)
        self.run(["nft", "-f", path])


class Router(Node):
    def __init__(self, net, index, symmetric=False, block_udp=False, upnp=None, ipv6=True,
                 hosts=1):
        super().__init__(net, "r%d" % index)
        self.index = index
        self.wan4 = PUBLIC4 + "1%d" % index
        self.wan6 = PUBLIC6 + "1%d" % index
        self.lan4 = "10.201.%d.1" % index
        self.lan6 = "2001:db8:%d::1" % index
        self.home4 = "10.201.%d.0/24" % index
        self.home6 = "2001:db8:%d::/64" % index
        self.symmetric = symmetric
        self.block_udp = block_udp
        self.upnp = upnp  # None, "allow" or "refuse"
        self.ipv6 = ipv6  # the home has IPv6
        self.hosts = hosts  # hosts in the home: 1 or 2
        self.miniupnpd = None

    def ruleset(self):
        # (Matched positively: this nft drops what "udp dport != N" should let by.)
        udp = ("udp dport {d} accept\n    udp sport {d} ct state established accept\n    "
               "meta l4proto udp drop\n    ".format(d=DHT_PORT) if self.block_udp else "")
        random = " fully-random" if self.symmetric else ""
        return """table inet {t} {{
  chain input {{
    type filter hook input priority 0; policy accept;
    iifname "wan0" ct state established,related accept
    iifname "wan0" meta l4proto ipv6-icmp accept
    iifname "wan0" drop
  }}
  chain forward {{
    type filter hook forward priority 0; policy drop;
    jump cut
    iifname "lan0" oifname "lan0" accept
    {udp}ct state established,related accept
    iifname "lan0" oifname "wan0" accept
    iifname "wan0" ct status dnat accept
    jump miniupnpd
  }}
  chain miniupnpd {{
  }}
  chain cut {{
  }}
  chain prerouting {{
    type nat hook prerouting priority -100; policy accept;
    jump prerouting_forwarded
    jump prerouting_miniupnpd
  }}
  chain prerouting_forwarded {{
  }}
  chain prerouting_miniupnpd {{
  }}
  chain postrouting {{
    type nat hook postrouting priority 100; policy accept;
    jump postrouting_miniupnpd
    oifname "wan0" ip saddr {home} masquerade{random}
  }}
  chain postrouting_miniupnpd {{
  }}
}}
""".format(t=TABLE, udp=udp, home=self.home4, random=random)

    def ruleset_text(self):
        """What nft lists of the router's table now (miniupnpd's rules included)."""
        return self.run(["nft", "list", "table", "inet", TABLE])

    def cut_udp(self):
        """Drops the home's UDP both ways (the DHT's port aside) until restore_udp(): its
        bindings are as good as lost."""
        self.nft("add rule inet {t} cut udp dport {d} return\n"
                 "add rule inet {t} cut udp sport {d} return\n"
                 "add rule inet {t} cut meta l4proto udp drop\n".format(t=TABLE, d=DHT_PORT))

    def restore_udp(self):
        self.nft("flush chain inet {t} cut\n".format(t=TABLE))

    def forward_port(self, port, to, proto="tcp"):
        """A port forwarded by hand (the baseline of the benchmarks): wan0:port -> to:port,
        in a chain of its own (miniupnpd owns its chains)."""
        self.nft("add rule inet {t} prerouting_forwarded iifname \"wan0\" {p} dport {port} "
                 "dnat ip to {to}:{port}\n".format(t=TABLE, p=proto, port=port, to=to))


class Host(Node):
    def __init__(self, net, router, second=False):
        super().__init__(net, "h%d%s" % (router.index, "b" if second else ""))
        self.router = router
        self.port = "p%s" % self.label  # its end on the router's bridge
        self.address4 = "10.201.%d.%d" % (router.index, 3 if second else 2)
        self.address6 = "2001:db8:%d::%d" % (router.index, 3 if second else 2)


MINIUPNPD_CONFIG = """ext_ifname=wan0
listening_ip=lan0
port=0
enable_natpmp={natpmp}
enable_upnp=yes
secure_mode=yes
system_uptime=no
notify_interval=60
clean_ruleset_interval=600
min_lifetime=2
max_lifetime=86400
uuid=4d696e69-5550-6e50-0000-{uuid:012x}
serial=kovnat
model_number=1
lease_file={dir}/miniupnpd.leases
upnp_table_name={table}
upnp_nat_table_name={table}
upnp_forward_chain=miniupnpd
upnp_nat_chain=prerouting_miniupnpd
upnp_nat_postrouting_chain=postrouting_miniupnpd
{permission}
"""

# coturn runs with the sample configuration a group is given
# (packaging/coturn/turnserver.conf), so that what it says is what the test shows to work:
# its lines, but for the ones naming this internet's addresses, ports, user and log.
TURNSERVER_SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                 "..", "..", "..", "packaging", "coturn", "turnserver.conf")
TURNSERVER_OWN = """listening-port={port}
listening-ip={ip4}
listening-ip={ip6}
relay-ip={relay4}
relay-ip={relay6}
min-port=49152
max-port=49999
realm={realm}
user={user}:0x{key}
userdb={dir}/turndb
log-file=stdout
simple-log
pidfile={dir}/turnserver.pid
"""


def turnserver_config(**own):
    """The sample's settings with this internet's own in place of those they name."""
    replaced = {line.split("=")[0] for line in TURNSERVER_OWN.splitlines()} | {"external-ip"}
    with open(TURNSERVER_SAMPLE) as f:
        kept = [line for line in f.read().splitlines()
                if line.strip() and not line.startswith("#") and
                line.split("=")[0].strip() not in replaced]
    return "\n".join(kept) + "\n" + TURNSERVER_OWN.format(**own)


class Internet:
    """routers: dicts of Router options for r1 and r2 (symmetric, block_udp, upnp). turn:
    start coturn in srv. Every namespace and process is removed by close() (also from
    __exit__ and when start() fails)."""

    def __init__(self, routers=({}, {}), turn=True, dht_node=None):
        self.dir = tempfile.mkdtemp(prefix="%s%d-" % (kovlan.PREFIX, os.getpid()))
        os.chmod(self.dir, 0o755)
        self.pub = Node(self, "pub")
        self.srv = Node(self, "srv")
        self.routers = [Router(self, i + 1, **options) for i, options in enumerate(routers)]
        # hosts[i] is home i+1's first host; second[i] its second, if it has one.
        self.hosts = [Host(self, r) for r in self.routers]
        self.second = {r.index: Host(self, r, second=True) for r in self.routers if r.hosts > 1}
        self.turn = turn
        self.dht_program = dht_node  # kovrtc-host, to run the DHT bootstrap node in srv
        self.dht = None
        self.turn_secret = os.urandom(18).hex()
        self.turnserver = None
        self.procs = []
        self.made = []
        self.closed = False

    __enter__ = kovlan.Lan.__enter__  # start(), torn down again if it fails

    def __exit__(self, kind, value, trace):
        if kind is not None and issubclass(kind, Exception):
            # What every process said, before their files go with the run's directory.
            for proc in self.procs:
                print(proc.describe())
        self.close()
        return False

    def spawn(self, node, argv, label, extra_env=None):
        taken = {p.label for p in self.procs}
        unique, n = label, 1
        while unique in taken:
            n += 1
            unique = "%s-%d" % (label, n)
        proc = Proc(node.wrap(argv), node.env(extra_env), unique, self.dir)
        self.procs.append(proc)
        return proc

    def _namespace(self, node):
        os.makedirs(node.dir)
        kovlan.Lan._netns(self, node.netns)

    def _link(self, a, a_name, b, b_name):
        """A veth pair made inside namespace a, its peer moved straight into b."""
        run(["ip", "-n", a.netns, "link", "add", a_name, "type", "veth", "peer", "name", b_name,
             "netns", b.netns])

    @staticmethod
    def _address(node, dev, v4, v6):
        """Addresses on `dev` (no IPv6 one for v6 None; IPv6 then off on it altogether)."""
        run(["ip", "-n", node.netns, "addr", "add", v4, "dev", dev])
        if v6:
            run(["ip", "-n", node.netns, "addr", "add", v6, "dev", dev, "nodad"])
        else:
            run(["ip", "netns", "exec", node.netns, "sysctl", "-q", "-w",
                 "net.ipv6.conf.%s.disable_ipv6=1" % dev])
        run(["ip", "-n", node.netns, "link", "set", dev, "up"])

    def _on_bridge(self, node, index, v4, v6):
        port = "p%d" % index
        self._link(self.pub, port, node, "wan0")
        run(["ip", "-n", self.pub.netns, "link", "set", port, "master", "br0", "up"])
        self._address(node, "wan0", v4 + "/24", v6 + "/64")

    @staticmethod
    def _black_hole(node):
        """The rest of the internet: a default route into a veth pair whose other end, in the
        same namespace, has no address and drops every frame (they are addressed to a MAC
        nobody has). Without it a send to an address nobody routes (a peer's private host
        candidate) fails at once in the sender, and coturn ends the allocation over it."""
        ns = node.netns
        run(["ip", "-n", ns, "link", "add", "core0", "type", "veth", "peer", "name", "core1"])
        for dev in ("core0", "core1"):
            run(["ip", "-n", ns, "link", "set", dev, "up"])
        for family, gateway in (("-4", "192.0.2.1"), ("-6", "fe80::1")):
            run(["ip", "-n", ns, family, "neigh", "add", gateway, "lladdr", "02:00:00:00:00:01",
                 "dev", "core0", "nud", "permanent"])
            run(["ip", "-n", ns, family, "route", "add", "default", "via", gateway, "dev",
                 "core0", "onlink"])

    def start(self):
        kovlan.sweep_stale()
        self._namespace(self.pub)
        # No multicast snooping on any bridge: IPv6 neighbour discovery is multicast, and an
        # address made without DAD joins its group silently.
        run(["ip", "-n", self.pub.netns, "link", "add", "br0", "type", "bridge", "mcast_snooping",
             "0"])
        run(["ip", "-n", self.pub.netns, "link", "set", "br0", "up"])
        self._namespace(self.srv)
        self._on_bridge(self.srv, 0, SERVER4, SERVER6)
        run(["ip", "-n", self.srv.netns, "addr", "add", RELAY4 + "/24", "dev", "wan0"])
        run(["ip", "-n", self.srv.netns, "addr", "add", RELAY6 + "/64", "dev", "wan0", "nodad"])
        for router in self.routers:
            self._namespace(router)
            self._on_bridge(router, router.index, router.wan4, router.wan6)
            run(["ip", "-n", router.netns, "link", "add", "lan0", "type", "bridge",
                 "mcast_snooping", "0"])
            homes = [h for h in [self.hosts[router.index - 1], self.second.get(router.index)] if h]
            for host in homes:
                self._namespace(host)
                self._link(router, host.port, host, "lan0")
                run(["ip", "-n", router.netns, "link", "set", host.port, "master", "lan0", "up"])
            self._address(router, "lan0", router.lan4 + "/24",
                          router.lan6 + "/64" if router.ipv6 else None)
            for host in homes:
                self._address(host, "lan0", host.address4 + "/24",
                              host.address6 + "/64" if router.ipv6 else None)
                run(["ip", "-n", host.netns, "route", "add", "default", "via", router.lan4])
                if router.ipv6:
                    run(["ip", "-n", host.netns, "-6", "route", "add", "default", "via",
                         router.lan6])
            router.run(["sysctl", "-q", "-w", "net.ipv4.ip_forward=1",
                        "net.ipv6.conf.all.forwarding=1"])
            router.nft(router.ruleset())
        for node in [self.srv] + self.routers:
            self._black_hole(node)
        # IPv6 between the homes: each home's prefix is reached through its router's wan0.
        for node in [self.srv] + self.routers:
            for router in self.routers:
                if router is not node and router.ipv6:
                    run(["ip", "-n", node.netns, "-6", "route", "add", router.home6, "via",
                         router.wan6])
        if self.turn:
            self._start_turn()
        if self.dht_program:
            self._start_dht()
        for router in self.routers:
            if router.upnp:
                self.start_miniupnpd(router)

    def _start_turn(self):
        key = hashlib.md5(("%s:%s:%s" % (TURN_USER, TURN_REALM, self.turn_secret))
                          .encode()).hexdigest()
        config = self._private_file(self.srv, "turnserver.conf", turnserver_config(
            port=TURN_PORT, ip4=SERVER4, ip6=SERVER6, relay4=RELAY4, relay6=RELAY6,
            realm=TURN_REALM, user=TURN_USER, key=key, dir=self.srv.dir))
        self.turnserver = self.srv.spawn(["turnserver", "-c", config], "turnserver")
        self._wait_listening(self.srv, self.turnserver, "tcp", TURN_PORT)

    def _start_dht(self):
        self.dht = self.srv.spawn([self.dht_program, "--dht-node", "--listen",
                                   "[::]:%d" % DHT_PORT, "--dht-network", DHT_NETWORK],
                                  "dht-node")
        if not self.dht.wait_for(lambda line: "dht node on" in str(line), 20):
            raise LanError("the DHT node did not start:\n%s" % self.dht.describe())

    def turn_secret_file(self, node, secret=None):
        """The TURN secret (or `secret`) in a 0600 file of `node`'s directory, for a client."""
        return self._private_file(node, "turn-secret", (secret or self.turn_secret) + "\n")

    @staticmethod
    def _private_file(node, name, text):
        path = os.path.join(node.dir, name)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(text)
        return path

    def start_miniupnpd(self, router):
        # A refusing router answers UPnP with an error. (It does not speak NAT-PMP: miniupnpd
        # answers a refused NAT-PMP request only after trying every other port, for minutes.)
        allow = router.upnp == "allow"
        permission = ("allow 1024-65535 %s 1024-65535\n" % router.home4 if allow else "") + \
            "deny 0-65535 0.0.0.0/0 0-65535"
        config = os.path.join(router.dir, "miniupnpd.conf")
        with open(config, "w") as f:
            f.write(MINIUPNPD_CONFIG.format(uuid=os.getpid() * 10 + router.index,
                                            dir=router.dir, table=TABLE, permission=permission,
                                            natpmp="yes" if allow else "no"))
        router.miniupnpd = router.spawn(["miniupnpd", "-f", config, "-d", "-P",
                                         os.path.join(router.dir, "miniupnpd.pid")],
                                        router.label + "-miniupnpd")
        self._wait_listening(router, router.miniupnpd, "udp", 1900)

    @staticmethod
    def _wait_listening(node, proc, proto, port, timeout=15):
        deadline = time.monotonic() + timeout
        flag = "-lnt" if proto == "tcp" else "-lnu"
        while time.monotonic() < deadline:
            listing = node.run(["ss", "-H", flag, "sport", "= :%d" % port], check=False)
            if listing.strip():
                return
            if not proc.alive():
                break
            time.sleep(0.05)
        raise LanError("%s did not start listening on %s port %d:\n%s" % (
            proc.label, proto, port, proc.describe()))

    # Teardown as the LAN's: every process stopped (SIGTERM, then SIGKILL), every namespace
    # made removed, the run's directory deleted; the same attributes (procs, made, dir, closed).
    close = kovlan.Lan.close
