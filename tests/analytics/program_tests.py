#!/usr/bin/env python3
"""The real player and settings dialog against the analytics test server.

Reuses the set-up of server_tests.py: a private Wine prefix that trusts a test
certificate authority, and an HTTPS server on 127.0.0.1. Runs the player in
screensaver mode and the screensaver module's settings dialog in that prefix,
with VELORAN_ANALYTICS_SERVER pointing at the server, and checks the hits they
send and what the maker key counts. Every wait is bounded.

Usage: program_tests.py --driver analytics_driver.exe --tool veloran_driver.exe
                        --player "Veloran Screensaver.exe" --saver "Veloran Screensaver.scr"
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_tests import (ANALYTICS_VARIABLE, GUID, MAKER_KEY, Run, Server,  # noqa: E402
                          query_values, run_guarded)

RUN_LIMIT_S = 380
START_LIMIT_S = 120
SCREENSAVER_QUIT_EVENT = "Merrowgate Screensaver event"


class ProgramRun(Run):
    def __init__(self, args, work):
        super().__init__(os.path.abspath(args.driver), work)
        self.tool = os.path.abspath(args.tool)
        self.player = os.path.abspath(args.player)
        self.saver = os.path.abspath(args.saver)

    def start(self, program, *args, server=None):
        env = dict(self.env)
        if server:
            env[ANALYTICS_VARIABLE] = f"localhost:{server.port}"
        return subprocess.Popen(["wine", program] + list(args), env=env, cwd=os.path.dirname(program),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def tool_run(self, *args):
        return subprocess.run(["wine", self.tool] + list(args), env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=60).returncode

    def log_text(self):
        path = os.path.join(self.env["WINEPREFIX"], "drive_c", "windows", "system32", "Veloran.log")
        try:
            with open(path, errors="replace") as log:
                return log.read()
        except OSError:
            return ""

    def finish(self, process, limit=60):
        try:
            return process.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            process.kill()
            return None


def wait_for(condition, limit):
    end = time.time() + limit
    while time.time() < end:
        if condition():
            return True
        time.sleep(0.25)
    return condition()


def events(requests):
    hits = sorted((int(query_values(r["query"]).get("_s", "0")), query_values(r["query"])) for r in requests)
    return [values for _, values in hits]


def user_properties(values):
    return {k.split(".", 1)[1]: v for k, v in values.items() if k.startswith(("up.", "upn."))}


def collected(server):
    with server.recorder.lock:
        return list(server.recorder.requests)


def check_program_hits(run, name, hits, page, expect_sct, expect_first_visit, expected_properties):
    stored = run.reg_values(MAKER_KEY)
    client_id = stored.get("ClientGuid")
    run.check(f"{name}: stored client id is a GUID", bool(client_id and GUID.fullmatch(client_id)), client_id)
    run.equal(f"{name}: stored session count", stored.get("SessionCount"), str(expect_sct))
    for number, values in enumerate(hits, 1):
        tag = f"{name}: hit {number}"
        run.equal(f"{tag} number", values.get("_s"), str(number))
        run.equal(f"{tag} client id", values.get("cid"), client_id)
        run.equal(f"{tag} session count", values.get("sct"), str(expect_sct))
        run.equal(f"{tag} first visit", values.get("_fv"), "1" if expect_first_visit and number == 1 else None)
        run.equal(f"{tag} sr", values.get("sr"), "1280x1024")
        run.equal(f"{tag} ul", values.get("ul"), "en")
        properties = user_properties(values)
        run.check(f"{tag} os_version", re.fullmatch(r"\d+\.\d+\.\d+", properties.pop("os_version", "")) is not None)
        properties.pop("country", None)
        properties.pop("os_language", None)
        run.equal(f"{tag} user properties", properties, expected_properties)
        if number >= 2 or values.get("en") != "timing":
            run.equal(f"{tag} page", values.get("dl"), page)


def main():
    parser = argparse.ArgumentParser()
    for option in ("--driver", "--tool", "--player", "--saver"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="veloran-programs-", dir=os.environ.get("VELORAN_TEST_TMP"))
    run = ProgramRun(args, work)
    servers = []
    processes = []

    def body():
        run.make_authority("trusted")
        https = Server(run.make_server_context("trusted", "server"))
        servers.append(https)
        run.start_prefix()
        rc, out = run.driver_run("add-root", os.path.join(work, "trusted.pem"))
        run.check("test authority added to the prefix's root store", rc == 0 and "root added" in out, out)

        # A screensaver run: timing, then the first screen view, and "end" at exit.
        player = run.start(run.player, server=https)
        processes.append(player)
        started = wait_for(lambda: len(collected(https)) >= 3, START_LIMIT_S)
        run.check("player: start-up hits arrive", started, run.log_text())
        run.equal("player: nothing more while it runs", len(collected(https)), 3)
        run.tool_run("signal-event", SCREENSAVER_QUIT_EVENT)
        run.equal("player: ends normally", run.finish(player), 0)
        wait_for(lambda: len(collected(https)) >= 4, 10)
        requests, _ = https.recorder.take()
        hits = events(requests)
        run.equal("player: events", [h.get("en") for h in hits], ["timing", "page_view", "ScreenView", "end"])
        if len(hits) == 4:
            run.check("player: timing is the start-up time in ms", re.fullmatch(r"\d+", hits[0].get("epn.value", ""))
                      is not None, hits[0])
            run.equal("player: screen view names the page",
                      (hits[2].get("ep.page_location"), hits[2].get("ep.page_title")),
                      ("Veloran/Screensaver", "Veloran/Screensaver"))
            check_program_hits(run, "player", hits, "Veloran/Screensaver", 1, True,
                               {"app_name": "Veloran", "app_version": "1.2.9", "language": "en",
                                "is_wallpaper": "False", "screen_count": "1", "screen_size": "1280x1024"})

        # The settings dialog: a session of its own and the "Veloran/Settings" view.
        saver = run.start(run.saver, "/c", server=https)
        processes.append(saver)
        opened = wait_for(lambda: len(collected(https)) >= 2, START_LIMIT_S)
        run.check("dialog: opening hits arrive", opened)
        # The hits can come before the dialog's window exists: the cancel is
        # posted again until a window of the dialog's class takes it.
        cancelled = wait_for(lambda: run.tool_run("post", "#32770", "0x0111", "2", "0") == 0,  # WM_COMMAND IDCANCEL
                             START_LIMIT_S)
        run.check("dialog: the cancel reaches its window", cancelled)
        run.equal("dialog: ends normally", run.finish(saver), 0)
        wait_for(lambda: len(collected(https)) >= 3, 10)
        requests, _ = https.recorder.take()
        hits = events(requests)
        run.equal("dialog: events", [h.get("en") for h in hits], ["page_view", "ScreenView", "end"])
        if len(hits) == 3:
            run.equal("dialog: screen view", hits[1].get("ep.page_title"), "Veloran/Settings")
            check_program_hits(run, "dialog", hits, "Veloran/Settings", 2, False,
                               {"app_name": "Veloran", "app_version": "1.2.9", "language": "en",
                                "screen_count": "1", "screen_size": "1280x1024"})

        # DisableAnalytics stops every hit of the player and counts nothing.
        run.reg("add", MAKER_KEY, "/v", "DisableAnalytics", "/t", "REG_SZ", "/d", "", "/f")
        player = run.start(run.player, server=https)
        processes.append(player)
        running = wait_for(lambda: "Register power setting notifications SUCCESSFUL" in run.log_text(),
                           START_LIMIT_S)
        run.check("disabled player: runs", running, run.log_text())
        time.sleep(2)
        run.tool_run("signal-event", SCREENSAVER_QUIT_EVENT)
        run.equal("disabled player: ends normally", run.finish(player), 0)
        time.sleep(1)
        requests, attempts = https.recorder.take()
        run.equal("disabled player: no request", len(requests), 0)
        run.equal("disabled player: no connection", attempts, 0)
        run.equal("disabled player: count unchanged", run.reg_values(MAKER_KEY).get("SessionCount"), "2")

    return run_guarded(run, work, RUN_LIMIT_S, body, servers, processes)


if __name__ == "__main__":
    sys.exit(main())
