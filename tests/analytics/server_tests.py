#!/usr/bin/env python3
"""Analytics through real WinINet under Wine, against servers of this test's own.

The test makes a private Wine prefix and a test certificate authority with openssl,
adds the authority to that prefix's machine root store (never to this machine's),
serves HTTPS and plain HTTP on 127.0.0.1 only, runs analytics_driver.exe in the
prefix with VELORAN_ANALYTICS_SERVER pointing at a server, and checks what the
server received and what the maker key holds. Every wait is bounded; the servers
and the prefix's wineserver are stopped at the end, and a watchdog ends the whole
run if it ever takes longer than that.

Usage: server_tests.py --driver path/to/analytics_driver.exe
"""

import argparse
import http.server
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

RUN_LIMIT_S = 280
DRIVER_LIMIT_S = 60
MAKER_KEY = r"HKLM\Software\Merrowgate"
GUID = re.compile(r"[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")
SESSION_EVENTS = ["timing", "page_view", "ScreenView", "page_view", "end"]


class Recorder:
    """What a server received: one entry per request, and connection attempts."""

    def __init__(self):
        self.lock = threading.Lock()
        self.requests = []
        self.attempts = 0

    def add(self, request):
        with self.lock:
            self.requests.append(request)

    def take(self):
        with self.lock:
            requests, self.requests = self.requests, []
            attempts, self.attempts = self.attempts, 0
        return requests, attempts


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def record(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path, _, query = self.path.partition("?")
        self.server.recorder.add({
            "method": self.command,
            "path": path,
            "query": query,
            "headers": list(self.headers.items()),
            "body": body,
        })
        self.send_response(204)
        self.end_headers()

    do_GET = do_POST = do_HEAD = record

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    """A server on 127.0.0.1 and a free port; TLS when given a context."""

    daemon_threads = True

    def __init__(self, context=None):
        super().__init__(("127.0.0.1", 0), Handler)
        self.context = context
        self.recorder = Recorder()
        self.port = self.server_address[1]
        self.thread = threading.Thread(target=self.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
        self.thread.start()

    def get_request(self):
        conn, address = self.socket.accept()
        with self.recorder.lock:
            self.recorder.attempts += 1
        conn.settimeout(10)
        if self.context:
            try:
                conn = self.context.wrap_socket(conn, server_side=True)
            except (ssl.SSLError, OSError):
                conn.close()
                raise
        return conn, address

    def stop(self):
        self.shutdown()
        self.server_close()


class Run:
    def __init__(self, driver, work):
        self.driver = driver
        self.work = work
        self.passed = 0
        self.failed = 0
        self.env = dict(os.environ)
        self.env.update({
            "WINEPREFIX": os.path.join(work, "prefix"),
            "WINEARCH": "win64",
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
        })
        self.env.pop(ANALYTICS_VARIABLE, None)

    # -- checks ---------------------------------------------------------------

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAILED: {name}" + (f": {detail}" if detail else ""), flush=True)

    def equal(self, name, actual, expected):
        self.check(name, actual == expected, f"got {actual!r}, expected {expected!r}")

    # -- Wine -----------------------------------------------------------------

    def quiet(self, args, timeout):
        return subprocess.run(args, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=timeout).returncode

    def start_prefix(self):
        os.makedirs(self.env["WINEPREFIX"])
        # A persistent wineserver, and the prefix's services started with no pipe of ours.
        self.quiet(["wineserver", "-p"], 30)
        self.quiet(["wineboot", "-i"], 150)
        # Windows 10, so the version the client reports can be checked.
        self.reg("add", r"HKCU\Software\Wine", "/v", "Version", "/d", "win10", "/f")

    def stop_prefix(self):
        try:
            self.quiet(["wineserver", "-k"], 30)
        except subprocess.TimeoutExpired:
            pass

    def reg(self, *args):
        result = self.reg_once(*args)
        # A change is read back before a session may rely on it: on a machine
        # running two suites at once a session once ran as if a switch just
        # added were not there. A change that does not show is made again.
        if args and args[0] in ("add", "delete") and "/v" in args:
            key, name = args[1], args[list(args).index("/v") + 1]
            for _ in range(3):
                present = name in self.reg_values(key)
                if result.returncode == 0 and present == (args[0] == "add"):
                    break
                time.sleep(1)
                result = self.reg_once(*args)
            else:
                self.check(f"registry {args[0]} of {key}\\{name} shows", False, result.stderr)
        return result

    def reg_once(self, *args):
        return subprocess.run(["wine", "reg"] + list(args), env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=60)

    def reg_values(self, key):
        """The key's values as name to text; empty when the key does not exist."""
        result = self.reg_once("query", key)
        values = {}
        if result.returncode != 0:
            return values
        for line in result.stdout.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2] if len(parts) > 2 else ""
        return values

    def driver_run(self, *args, server=None):
        env = dict(self.env)
        if server:
            env[ANALYTICS_VARIABLE] = f"localhost:{server.port}"
        out_path = os.path.join(self.work, "driver.out")
        with open(out_path, "w") as out:
            rc = subprocess.run(["wine", self.driver] + list(args), env=env, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=subprocess.STDOUT, timeout=DRIVER_LIMIT_S).returncode
        with open(out_path, errors="replace") as out:
            text = out.read()
        return rc, text

    # -- certificates ---------------------------------------------------------

    def openssl(self, *args):
        subprocess.run(["openssl"] + list(args), cwd=self.work, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=60, check=True)

    def make_authority(self, name):
        self.openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-keyout", f"{name}.key",
                     "-out", f"{name}.pem", "-subj", f"/CN=Veloran {name} test authority",
                     "-addext", "basicConstraints=critical,CA:TRUE",
                     "-addext", "keyUsage=critical,keyCertSign,cRLSign")

    def make_server_context(self, authority, name):
        with open(os.path.join(self.work, f"{name}.ext"), "w") as ext:
            ext.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                      "keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
        self.openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.csr",
                     "-subj", "/CN=localhost")
        self.openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{authority}.pem", "-CAkey", f"{authority}.key",
                     "-CAcreateserial", "-days", "1", "-extfile", f"{name}.ext", "-out", f"{name}.pem")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(self.work, f"{name}.pem"), os.path.join(self.work, f"{name}.key"))
        return context


ANALYTICS_VARIABLE = "VELORAN_ANALYTICS_SERVER"


def header(request, name):
    values = [v for k, v in request["headers"] if k.lower() == name.lower()]
    return values[0] if len(values) == 1 else values or None


def query_keys(query):
    return [pair.split("=", 1)[0] for pair in query.split("&")]


def query_values(query):
    return dict(urllib.parse.parse_qsl(query, keep_blank_values=True, strict_parsing=True))


def check_session_hits(run, name, server, out, settings, expect_sct, expect_first_visit):
    """The five hits of one driver session, as the server received them."""
    requests, _ = server.recorder.take()
    run.equal(f"{name}: hit count", len(requests), len(SESSION_EVENTS))
    if len(requests) != len(SESSION_EVENTS):
        return None
    stored = run.reg_values(MAKER_KEY)
    client_id = stored.get("ClientGuid")
    run.check(f"{name}: stored client id is a GUID", bool(client_id and GUID.fullmatch(client_id)), client_id)
    run.equal(f"{name}: stored session count", stored.get("SessionCount"), str(expect_sct))
    run.equal(f"{name}: completion lines", out.count("Status: Request complete: \n"), len(SESSION_EVENTS))
    agent = re.search(r"^user agent (.*)$", out, re.M)
    agent = agent.group(1).strip() if agent else None
    nt_version = re.search(r"^nt version ([0-9.]+)", out, re.M)
    nt_version = nt_version.group(1) if nt_version else None
    run.check(f"{name}: the prefix reports Windows 10", (nt_version or "").startswith("10.0."), nt_version)

    hits = []
    for request in requests:
        values = query_values(request["query"])
        hits.append((int(values.get("_s", "0")), request, values))
    hits.sort(key=lambda hit: hit[0])
    run.equal(f"{name}: hit numbers", [hit[0] for hit in hits], [1, 2, 3, 4, 5])
    run.equal(f"{name}: events in order", [hit[2].get("en") for hit in hits], SESSION_EVENTS)

    session_ids = set()
    for number, request, values in hits:
        tag = f"{name}: hit {number}"
        run.equal(f"{tag} method", request["method"], "POST")
        run.equal(f"{tag} path", request["path"], "/g/collect")
        run.equal(f"{tag} empty body", request["body"], b"")
        run.equal(f"{tag} Content-Length", header(request, "Content-Length"), "0")
        run.equal(f"{tag} Content-Type", header(request, "Content-Type"), "text/plain; charset=utf-8")
        run.equal(f"{tag} Origin", header(request, "Origin"), settings["origin"])
        run.equal(f"{tag} sec-fetch-site", header(request, "sec-fetch-site"), "cross-site")
        run.equal(f"{tag} sec-fetch-mode", header(request, "sec-fetch-mode"), "no-cors")
        run.equal(f"{tag} sec-fetch-dest", header(request, "sec-fetch-dest"), "empty")
        # The block asks for "Connection: close", but the request's keep-connection
        # flag lets WinINet set the header itself (Wine sends "Keep-Alive"); either
        # way there is exactly one.
        run.check(f"{tag} one Connection header", header(request, "Connection") in ("close", "Keep-Alive"),
                  header(request, "Connection"))
        run.equal(f"{tag} Referer", header(request, "Referer"), "Application")
        run.equal(f"{tag} User-Agent", header(request, "User-Agent"), agent)
        run.equal(f"{tag} Host", header(request, "Host"), f"localhost:{server.port}")

        keys = query_keys(request["query"])
        run.equal(f"{tag} base keys", keys[:6], ["v", "tid", "cid", "seg", "sr", "ul"])
        run.equal(f"{tag} hit keys in byte order", keys[6:], sorted(keys[6:], key=lambda k: k.encode()))
        run.equal(f"{tag} keys once each", len(keys), len(set(keys)))
        run.equal(f"{tag} base values", [values.get(k) for k in ("v", "tid", "cid", "seg", "sr", "ul")],
                  ["2", settings["tid"], client_id, "1", "1280x1024", "en"])
        run.equal(f"{tag} session count", values.get("sct"), str(expect_sct))
        run.equal(f"{tag} first visit", values.get("_fv"), "1" if expect_first_visit and number == 1 else None)
        run.equal(f"{tag} session start", values.get("_ss"), "1" if number == 1 else None)
        run.check(f"{tag} random part", re.fullmatch(r"[0-9]+", values.get("_p", "")) is not None, values.get("_p"))
        run.equal(f"{tag} user properties",
                  {k: v for k, v in values.items() if k.startswith(("up.", "upn."))
                   and k not in ("up.country", "up.os_language")},
                  {"up.app_name": "Veloran", "up.app_version": "1.2.9", "up.language": "en",
                   "up.os_version": nt_version, "upn.screen_count": "1", "up.screen_size": "1280x1024"})
        if values.get("en") == "page_view":
            run.check(f"{tag} page view has no sid or _et", "sid" not in values and "_et" not in values)
            run.check(f"{tag} page view has no event parameters",
                      not any(k.startswith(("ep.", "epn.")) for k in values))
        else:
            run.check(f"{tag} session id", re.fullmatch(r"[0-9]+", values.get("sid", "")) is not None)
            run.check(f"{tag} engagement time", re.fullmatch(r"[0-9]+", values.get("_et", "")) is not None)
            session_ids.add(values.get("sid"))
        if number >= 2:
            run.equal(f"{tag} page location", (values.get("dl"), values.get("dt")),
                      ("Veloran/Screensaver", "Veloran/Screensaver"))
    run.equal(f"{name}: one session id", len(session_ids), 1)
    run.equal(f"{name}: timing value", hits[0][2].get("epn.value"), "1500")
    run.equal(f"{name}: screen view parameters",
              (hits[2][2].get("ep.page_location"), hits[2][2].get("ep.page_title")),
              ("Veloran/Screensaver", "Veloran/Screensaver"))
    return client_id


def run_guarded(run, work, limit_s, body, servers, processes=()):
    """Runs `body`, then ends `processes`, stops `servers` and the prefix and removes
    `work`; a run that takes longer than `limit_s` fails and is ended the same way.
    Returns the exit code."""
    def clean_up():
        for process in processes:
            if process.poll() is None:
                process.kill()
        for server in servers:
            server.stop()
        run.stop_prefix()
        shutil.rmtree(work, ignore_errors=True)

    def watchdog():
        print(f"FAILED: the run took longer than {limit_s} s", flush=True)
        clean_up()
        os._exit(3)

    timer = threading.Timer(limit_s, watchdog)
    timer.daemon = True
    timer.start()
    try:
        body()
    except Exception as error:  # a broken set-up is a failure, not a crash
        run.check("set-up", False, repr(error))
    finally:
        timer.cancel()
        clean_up()

    print(f"{run.passed} passed, {run.failed} failed", flush=True)
    return 0 if run.failed == 0 and run.passed > 0 else 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="veloran-analytics-", dir=os.environ.get("VELORAN_TEST_TMP"))
    run = Run(os.path.abspath(args.driver), work)
    servers = []

    def body():
        run.make_authority("trusted")
        run.make_authority("stranger")
        https = Server(run.make_server_context("trusted", "server"))
        untrusted = Server(run.make_server_context("stranger", "impostor"))
        plain = Server()
        servers.extend([https, untrusted, plain])

        run.start_prefix()
        rc, out = run.driver_run("settings")
        settings = dict(line.split(" ", 1) for line in out.splitlines() if line.startswith(("tid ", "origin ")))
        run.check("settings printed", rc == 0 and "tid" in settings and "origin" in settings, out)
        rc, out = run.driver_run("add-root", os.path.join(work, "trusted.pem"))
        run.check("test authority added to the prefix's root store", rc == 0 and "root added" in out, out)

        # First session: the client id and the count are created in the maker key.
        run.equal("no maker key before the first session", run.reg_values(MAKER_KEY), {})
        rc, out = run.driver_run("session", server=https)
        run.check("first session ends with nothing pending", rc == 0 and "pending 0" in out, out)
        first_id = check_session_hits(run, "first session", https, out, settings, 1, True)

        # Second session: same id, the count goes up, no first visit.
        rc, out = run.driver_run("session", server=https)
        run.check("second session ends with nothing pending", rc == 0 and "pending 0" in out, out)
        second_id = check_session_hits(run, "second session", https, out, settings, 2, False)
        run.equal("client id kept", second_id, first_id)

        # DisableAnalytics as an empty REG_SZ stops every hit and counts nothing.
        run.reg("add", MAKER_KEY, "/v", "DisableAnalytics", "/t", "REG_SZ", "/d", "", "/f")
        rc, out = run.driver_run("session", server=https)
        run.check("disabled session says so", rc == 0 and "analytics disabled" in out, out)
        time.sleep(1)
        requests, attempts = https.recorder.take()
        run.equal("disabled: no request", len(requests), 0)
        run.equal("disabled: no connection", attempts, 0)
        stored = run.reg_values(MAKER_KEY)
        run.equal("disabled: count unchanged", stored.get("SessionCount"), "2")
        run.equal("disabled: client id unchanged", stored.get("ClientGuid"), first_id)

        # A DisableAnalytics of another type does not switch analytics off.
        run.reg("delete", MAKER_KEY, "/v", "DisableAnalytics", "/f")
        run.reg("add", MAKER_KEY, "/v", "DisableAnalytics", "/t", "REG_DWORD", "/d", "1", "/f")
        rc, out = run.driver_run("session", server=https)
        run.check("DWORD switch session ends with nothing pending", rc == 0 and "pending 0" in out, out)
        check_session_hits(run, "DWORD switch", https, out, settings, 3, False)
        run.reg("delete", MAKER_KEY, "/v", "DisableAnalytics", "/f")

        # A stored id that is not a GUID is replaced, and cannot add query parameters.
        run.reg("add", MAKER_KEY, "/v", "ClientGuid", "/t", "REG_SZ", "/d", "x&tid=G-OTHER", "/f")
        rc, out = run.driver_run("session", server=https)
        run.check("foreign id session ends with nothing pending", rc == 0 and "pending 0" in out, out)
        new_id = check_session_hits(run, "foreign id", https, out, settings, 4, True)
        run.check("foreign id replaced by a new GUID", new_id not in (None, first_id, "x&tid=G-OTHER"), new_id)

        # A server whose certificate the prefix does not trust gets no request.
        rc, out = run.driver_run("session", server=untrusted)
        run.check("untrusted session ends with nothing pending", rc == 0 and "pending 0" in out, out)
        time.sleep(1)
        requests, attempts = untrusted.recorder.take()
        run.check("untrusted: the client tried to connect", attempts >= 1, f"{attempts} attempts")
        run.equal("untrusted: no request passed the certificate check", len(requests), 0)

        # The plain client's three verbs with the default header block.
        rc, out = run.driver_run("verbs", server=plain)
        run.check("verbs all started and finished", rc == 0 and "started all" in out and "pending 0" in out, out)
        requests, _ = plain.recorder.take()
        by_method = {r["method"]: r for r in requests}
        run.equal("verbs: methods", sorted(by_method), ["GET", "HEAD", "POST"])
        expected = {"GET": ("/verbs/get", "", "ref-get"), "HEAD": ("/verbs/head", "", None),
                    "POST": ("/verbs/post", "a=1", "Application")}
        for method, (path, query, referrer) in expected.items():
            request = by_method.get(method)
            if not request:
                continue
            run.equal(f"verbs: {method} target", (request["path"], request["query"]), (path, query))
            run.equal(f"verbs: {method} referrer", header(request, "Referer"), referrer)
            run.equal(f"verbs: {method} Accept-Encoding", header(request, "Accept-Encoding"), "gzip, deflate")
            run.equal(f"verbs: {method} Content-Type", header(request, "Content-Type"), "text/plain; charset=UTF-8")
            run.equal(f"verbs: {method} User-Agent", header(request, "User-Agent"), "veloran-verbs")
            run.equal(f"verbs: {method} no accept types", header(request, "Accept"), None)
            run.equal(f"verbs: {method} no cookies", header(request, "Cookie"), None)
        if "POST" in by_method:
            run.equal("verbs: POST empty body", (header(by_method["POST"], "Content-Length"), by_method["POST"]["body"]),
                      ("0", b""))

    return run_guarded(run, work, RUN_LIMIT_S, body, servers)


if __name__ == "__main__":
    sys.exit(main())
