#!/usr/bin/env python3
"""Every benchmark of the project, each figure printed beside its reference
from the same run and their ratio. Run by ./tulva bench on the release build.

The core figures come from the Google Benchmark programs (each pairs a figure
with its reference in alternating rounds); the service figures from load runs
against the release service with a real broker: wrk beside nginx serving a
small static file (only when wrk and nginx are installed), and the push
fan-out beside the same payload published straight to the broker.

Every figure carries the machine's 1-minute load average during its run
(lowest and highest seen): ratios against a reference hold for the load
they were measured under, and on a busy machine the service's fall.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "service"))
import against_nginx  # noqa: E402


class LoadDuring:
    """The 1-minute load average while a run lasts: sampled at its start, every
    second and at its end; `text` gives the lowest and highest."""

    def __init__(self):
        self.samples = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._sample, daemon=True)

    def _sample(self):
        while True:
            self.samples.append(against_nginx.load_average())
            if self._stop.wait(1):
                return

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *_):
        self._stop.set()
        self._thread.join()

    def text(self):
        return "%.2f–%.2f" % (min(self.samples), max(self.samples))


class Table:
    def __init__(self):
        self.rows = []

    def add(self, what, figure, reference_name, reference, ratio, load):
        self.rows.append((what, figure, reference_name, reference, ratio, load))

    def print_text(self):
        width = max(len(r[0]) for r in self.rows)
        ref_width = max(len(r[2]) for r in self.rows)
        print("%-*s  %14s   %-*s  %14s   %7s   %s" % (width, "figure", "measured", ref_width,
                                                    "reference (same run)", "", "ratio",
                                                    "load average"))
        for what, figure, ref_name, ref, ratio, load in self.rows:
            print("%-*s  %14s   %-*s  %14s   %7s   %s" % (width, what, figure, ref_width, ref_name,
                                                        ref, ratio, load))

    def print_markdown(self, command):
        print("| Figure | Measured | Reference (same run) | Reference | Ratio | Load average "
              "(1 min) during the run |")
        print("|---|---|---|---|---|---|")
        for row in self.rows:
            print("| %s | %s | %s | %s | %s | %s |" % row)
        print("\nMade by `%s` on %d cores." % (command, os.cpu_count()))


def progress(step, total, text, started):
    print("[%d/%d %3.0f s] %s" % (step, total, time.time() - started, text), file=sys.stderr,
          flush=True)


def google_benchmark(binary, out_dir):
    out = os.path.join(out_dir, os.path.basename(binary) + ".json")
    subprocess.run([binary, "--benchmark_out=" + out, "--benchmark_out_format=json"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(out) as f:
        return {b["name"]: b for b in json.load(f)["benchmarks"] if b.get("run_type") == "iteration"}


def us(value):
    return "%.2f µs" % value


def paired_row(table, runs, name, what, reference_name, load):
    run = runs[name]
    reference = next(v for k, v in run.items() if k.endswith("_us") and k != "figure_us")
    table.add(what, us(run["figure_us"]), reference_name, us(reference), "%.2f×" % run["ratio"],
              load.text())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/release", help="the release build directory")
    parser.add_argument("--markdown", action="store_true", help="print the table as Markdown")
    parser.add_argument("--subscribers", type=int, default=1000, help="push fan-out subscribers")
    parser.add_argument("--skip-service", action="store_true")
    args = parser.parse_args()
    build = args.build
    started = time.time()
    have_wrk = shutil.which("wrk") and shutil.which("nginx")
    steps = 4 + (0 if args.skip_service else 2 + 2 * bool(have_wrk))
    table = Table()
    scratch = tempfile.mkdtemp(prefix="tulva-bench-")
    try:
        progress(1, steps, "sync message and its parse, in the process and through the C interface",
                 started)
        with LoadDuring() as load:
            room = google_benchmark(os.path.join(build, "bench/tulva_core_room_bench"), scratch)
        paired_row(table, room, "BM_SyncMessageVersusItsParse/manual_time",
                   "vote sync message on a page (updateActive + takeChanges)",
                   "parse of the same bytes", load)

        with LoadDuring() as load:
            capi = google_benchmark(os.path.join(build, "bench/tulva_capi_host_bench"), scratch)
        for display, shown in ((1, "shares"), (2, "counts")):
            for inline, how in ((0, "payload as a JSON string"), (1, "payload inline")):
                paired_row(table, capi,
                           "BM_CapiSyncMessageVersusItsParse/display:%d/inline:%d/manual_time" %
                           (display, inline),
                           "C interface: vote sync message, %s shown, %s" % (shown, how),
                           "parse of the same bytes", load)
        run = capi["BM_CapiHeapPerWatcherPage/iterations:20"]
        table.add("C interface: heap per watcher page with an open vote",
                  "%.1f KiB" % run["heap_KiB"], "goal", "%.0f KiB" % run["goal_KiB"],
                  "%.2f×" % run["ratio"], load.text())

        progress(2, steps, "heap per watcher page", started)
        with LoadDuring() as load:
            heap = google_benchmark(os.path.join(build, "bench/tulva_core_heap_bench"), scratch)
        run = next(iter(heap.values()))
        table.add("heap per watcher page with an open vote", "%.1f KiB" % run["heap_KiB"],
                  "goal", "%.0f KiB" % run["goal_KiB"], "%.2f×" % run["ratio"], load.text())

        progress(3, steps, "list reload and scroll, 100 and 100,000 rows", started)
        with LoadDuring() as load:
            scene = google_benchmark(os.path.join(build, "bench/tulva_core_scene_bench"), scratch)
        for kind, label in (("Reload", "reload"), ("Scroll", "scroll step")):
            for uniform, how in (("1", "rows of one height"), ("0", "heights asked row by row")):
                name = "BM_List%s100000Versus%s100/uniform:%s/manual_time" % (kind, kind, uniform)
                paired_row(table, scene, name, "list %s, 100,000 rows (%s)" % (label, how),
                           "100 rows", load)

        progress(4, steps, "history and participant lists, 100 and 100,000 rows", started)
        with LoadDuring() as load:
            lists = google_benchmark(os.path.join(build, "bench/tulva_history_lists_bench"),
                                     scratch)
        for name, label in (("BM_HistoryListScrollStep", "history list scroll step"),
                            ("BM_ParticipantListScrollStep", "participant list scroll step")):
            large, small = lists[name + "/100000"], lists[name + "/100"]
            table.add(label + ", 100,000 rows", us(large["real_time"] / 1000), "100 rows",
                      us(small["real_time"] / 1000), "%.2f×" % (large["real_time"] /
                                                               small["real_time"]), load.text())

        service = os.path.join(build, "service/tulva-service")
        step = 5
        if not args.skip_service:
            progress(step, steps, "the writer's CPU per vote and like batch beside bare SQLite rows",
                     started)
            step += 1
            with LoadDuring() as load:
                out = subprocess.run([os.path.join(build, "bench/service/tulva_writer_load")],
                                     capture_output=True, text=True, check=True).stdout
            for label, writer, bare in re.findall(
                    r"^\s+(votes|like batches)\s.*?writer\s+([\d.]+) us.*?bare rows\s+([\d.]+) us",
                    out, re.M):
                one = {"votes": "vote", "like batches": "like batch"}[label]
                table.add("service writer, CPU per %s" % one,
                          us(float(writer)), "the same rows by a bare SQLite loop", us(float(bare)),
                          "%.2f×" % (float(writer) / float(bare)), load.text())
            with LoadDuring() as load:
                counting = google_benchmark(
                    os.path.join(build, "bench/service/tulva_request_counting_bench"), scratch)
            run = counting["BM_CountingVersusReadingTheHead/manual_time"]
            requests_per_round = 1000  # as in request_counting.cpp
            table.add("counting a request for /metrics", "%.0f ns" % run["per_request_ns"],
                      "reading the same request's head",
                      "%.0f ns" % (run["head_us"] * 1000 / requests_per_round),
                      "%.2f×" % run["ratio"], load.text())
        if not args.skip_service and have_wrk:
            progress(step, steps, "service under wrk beside nginx (4 alternating rounds)", started)
            step += 1
            with LoadDuring() as load:
                figures = against_nginx.measure(against_nginx.arguments(["--service", service]))
            nginx = figures["nginx"]
            for name, label in (("votes", "votes"), ("likes", "like batches")):
                f = figures[name]
                table.add("service, %s (synchronous=FULL, group commit)" % label,
                          "%.0f/s" % f["rate"], "nginx, small static file",
                          "%.0f/s" % nginx["rate"], "%.2f×" % (f["rate"] / nginx["rate"]),
                          load.text())
                table.add("service, %s: p99 latency" % label, "%.2f ms" % f["p99"],
                          "nginx p99", "%.2f ms" % nginx["p99"], "%.2f×" % (f["p99"] / nginx["p99"]),
                          load.text())
            # What counting for /metrics costs a vote: the same rounds against a service
            # that counts nothing.
            counted, uncounted = figures["votes"], figures["votes_uncounted"]
            table.add("service, votes with metrics counted",
                      "%.0f/s" % counted["rate"], "the same, --metrics false",
                      "%.0f/s" % uncounted["rate"], "%.2f×" % (counted["rate"] / uncounted["rate"]),
                      load.text())
            table.add("service, votes with metrics counted: p99", "%.2f ms" % counted["p99"],
                      "the same, --metrics false", "%.2f ms" % uncounted["p99"],
                      "%.2f×" % (counted["p99"] / uncounted["p99"]), load.text())
        if not args.skip_service and have_wrk:
            progress(step, steps, "every phone asking for a drawn lottery's winners, beside nginx",
                     started)
            step += 1
            with LoadDuring() as load:
                out = subprocess.run(
                    [sys.executable, os.path.join(HERE, "service/winner_check.py"), "--service",
                     service], capture_output=True, text=True, check=True).stdout
            nginx_rate = float(re.search(r"nginx, small static file\s+([\d.]+)/s", out).group(1))
            draw = re.search(r"drawn lottery's winners\s+([\d.]+)/s\s+p50\s+[\d.]+ ms\s+p99\s+"
                             r"([\d.]+) ms", out)
            table.add("service, a drawn lottery's winners as a phone asks for them",
                      "%.0f/s" % float(draw.group(1)), "nginx, small static file",
                      "%.0f/s" % nginx_rate, "%.2f×" % (float(draw.group(1)) / nginx_rate),
                      load.text())
        elif not args.skip_service:
            print("wrk or nginx missing (./tulva setup installs them): no service-vs-nginx figures",
                  file=sys.stderr)
        if not args.skip_service:
            progress(step, steps, "push fan-out to %d subscribers beside the raw broker" %
                     args.subscribers, started)
            with LoadDuring() as load:
                out = subprocess.run(
                    [sys.executable, os.path.join(HERE, "service/push_fanout.py"), "--service",
                     service, "--probe", os.path.join(build, "bench/service/tulva_push_fanout"),
                     "--subscribers", str(args.subscribers)],
                    capture_output=True, text=True, check=True).stdout
            number = r"\s+p50\s+([\d.]+) ms\s+p99\s+([\d.]+) ms"
            service_p = re.search(r"accepted vote.*?" + number, out)
            broker_p = re.search(r"straight to the broker" + number, out)
            for i, label in ((1, "p50"), (2, "p99")):
                s, b = float(service_p.group(i)), float(broker_p.group(i))
                table.add("push fan-out, accepted vote to %d subscribers, %s" %
                          (args.subscribers, label), "%.2f ms" % s, "same payload via the broker",
                          "%.2f ms" % b, "%.2f×" % (s / b), load.text())
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    progress(steps, steps, "done", started)
    if args.markdown:
        table.print_markdown("./tulva bench --markdown")
    else:
        table.print_text()


if __name__ == "__main__":
    main()
