#!/usr/bin/env python3
"""Every benchmark of the project, each figure printed beside its reference
from the same run and their ratio. Run by ./tulva bench on the release build.

The core figures come from the Google Benchmark programs (each pairs a figure
with its reference in alternating rounds); the service figures from load runs
against the release service with a real broker: wrk beside nginx serving a
small static file (only when wrk and nginx are installed), and the push
fan-out beside the same payload published straight to the broker.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "service"))
import against_nginx  # noqa: E402


class Table:
    def __init__(self):
        self.rows = []

    def add(self, what, figure, reference_name, reference, ratio):
        self.rows.append((what, figure, reference_name, reference, ratio))

    def print_text(self):
        width = max(len(r[0]) for r in self.rows)
        ref_width = max(len(r[2]) for r in self.rows)
        for what, figure, ref_name, ref, ratio in self.rows:
            print("%-*s  %14s   %-*s  %14s   %7s" % (width, what, figure, ref_width, ref_name, ref,
                                                   ratio))

    def print_markdown(self, command):
        print("| Figure | Measured | Reference (same run) | Reference | Ratio |")
        print("|---|---|---|---|---|")
        for what, figure, ref_name, ref, ratio in self.rows:
            print("| %s | %s | %s | %s | %s |" % (what, figure, ref_name, ref, ratio))
        print("\nMade by `%s`." % command)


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


def paired_row(table, runs, name, what, reference_name):
    run = runs[name]
    reference = next(v for k, v in run.items() if k.endswith("_us") and k != "figure_us")
    table.add(what, us(run["figure_us"]), reference_name, us(reference), "%.2f×" % run["ratio"])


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
    steps = 4 + (0 if args.skip_service else 2 + bool(have_wrk))
    table = Table()
    scratch = tempfile.mkdtemp(prefix="tulva-bench-")
    try:
        progress(1, steps, "sync message and its parse, in the process and through the C interface", started)
        room = google_benchmark(os.path.join(build, "bench/tulva_core_room_bench"), scratch)
        paired_row(table, room, "BM_SyncMessageVersusItsParse/manual_time",
                   "vote sync message on a page (updateActive + takeChanges)",
                   "parse of the same bytes")

        capi = google_benchmark(os.path.join(build, "bench/tulva_capi_host_bench"), scratch)
        for display, shown in ((1, "shares"), (2, "counts")):
            for inline, how in ((0, "payload as a JSON string"), (1, "payload inline")):
                paired_row(table, capi,
                           "BM_CapiSyncMessageVersusItsParse/display:%d/inline:%d/manual_time" %
                           (display, inline),
                           "C interface: vote sync message, %s shown, %s" % (shown, how),
                           "parse of the same bytes")
        run = capi["BM_CapiHeapPerWatcherPage/iterations:20"]
        table.add("C interface: heap per watcher page with an open vote",
                  "%.1f KiB" % run["heap_KiB"], "goal", "%.0f KiB" % run["goal_KiB"],
                  "%.2f×" % run["ratio"])

        progress(2, steps, "heap per watcher page", started)
        heap = google_benchmark(os.path.join(build, "bench/tulva_core_heap_bench"), scratch)
        run = next(iter(heap.values()))
        table.add("heap per watcher page with an open vote", "%.1f KiB" % run["heap_KiB"],
                  "goal", "%.0f KiB" % run["goal_KiB"], "%.2f×" % run["ratio"])

        progress(3, steps, "list reload and scroll, 100 and 100,000 rows", started)
        scene = google_benchmark(os.path.join(build, "bench/tulva_core_scene_bench"), scratch)
        for kind, label in (("Reload", "reload"), ("Scroll", "scroll step")):
            for uniform, how in (("1", "rows of one height"), ("0", "heights asked row by row")):
                name = "BM_List%s100000Versus%s100/uniform:%s/manual_time" % (kind, kind, uniform)
                paired_row(table, scene, name, "list %s, 100,000 rows (%s)" % (label, how),
                           "100 rows")

        progress(4, steps, "history and participant lists, 100 and 100,000 rows", started)
        lists = google_benchmark(os.path.join(build, "bench/tulva_history_lists_bench"), scratch)
        for name, label in (("BM_HistoryListScrollStep", "history list scroll step"),
                            ("BM_ParticipantListScrollStep", "participant list scroll step")):
            large, small = lists[name + "/100000"], lists[name + "/100"]
            table.add(label + ", 100,000 rows", us(large["real_time"] / 1000), "100 rows",
                      us(small["real_time"] / 1000), "%.2f×" % (large["real_time"] /
                                                               small["real_time"]))

        service = os.path.join(build, "service/tulva-service")
        step = 5
        if not args.skip_service:
            progress(step, steps, "the writer's CPU per vote and like batch beside bare SQLite rows",
                     started)
            step += 1
            out = subprocess.run([os.path.join(build, "bench/service/tulva_writer_load")],
                                 capture_output=True, text=True, check=True).stdout
            for label, writer, bare in re.findall(
                    r"^\s+(votes|like batches)\s.*?writer\s+([\d.]+) us.*?bare rows\s+([\d.]+) us",
                    out, re.M):
                one = {"votes": "vote", "like batches": "like batch"}[label]
                table.add("service writer, CPU per %s" % one,
                          us(float(writer)), "the same rows by a bare SQLite loop", us(float(bare)),
                          "%.2f×" % (float(writer) / float(bare)))
        if not args.skip_service and have_wrk:
            progress(step, steps, "service under wrk beside nginx (3 alternating rounds)", started)
            step += 1
            figures = against_nginx.measure(against_nginx.arguments(["--service", service]))
            nginx = figures["nginx"]
            for name, label in (("votes", "votes"), ("likes", "like batches")):
                f = figures[name]
                table.add("service, %s (synchronous=FULL, group commit)" % label,
                          "%.0f/s" % f["rate"], "nginx, small static file",
                          "%.0f/s" % nginx["rate"], "%.2f×" % (f["rate"] / nginx["rate"]))
                table.add("service, %s: p99 latency" % label, "%.2f ms" % f["p99"],
                          "nginx p99", "%.2f ms" % nginx["p99"], "%.2f×" % (f["p99"] / nginx["p99"]))
        elif not args.skip_service:
            print("wrk or nginx missing (./tulva setup installs them): no service-vs-nginx figures",
                  file=sys.stderr)
        if not args.skip_service:
            progress(step, steps, "push fan-out to %d subscribers beside the raw broker" %
                     args.subscribers, started)
            out = subprocess.run(
                [sys.executable, os.path.join(HERE, "service/push_fanout.py"), "--service", service,
                 "--probe", os.path.join(build, "bench/service/tulva_push_fanout"),
                 "--subscribers", str(args.subscribers)],
                capture_output=True, text=True, check=True).stdout
            number = r"\s+p50\s+([\d.]+) ms\s+p99\s+([\d.]+) ms"
            service_p = re.search(r"accepted vote.*?" + number, out)
            broker_p = re.search(r"straight to the broker" + number, out)
            for i, label in ((1, "p50"), (2, "p99")):
                s, b = float(service_p.group(i)), float(broker_p.group(i))
                table.add("push fan-out, accepted vote to %d subscribers, %s" %
                          (args.subscribers, label), "%.2f ms" % s, "same payload via the broker",
                          "%.2f ms" % b, "%.2f×" % (s / b))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    progress(steps, steps, "done", started)
    if args.markdown:
        table.print_markdown("./tulva bench --markdown")
    else:
        table.print_text()


if __name__ == "__main__":
    main()
