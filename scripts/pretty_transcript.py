#!/usr/bin/env python3
"""Prints a script-runner transcript (JSON Lines on stdin) for a person.

    ./tulva script FILE | scripts/pretty_transcript.py [--scenario FILE]

With --scenario, each step is headed by the event that caused it and the
comments above it in the scenario. Requests, cache writes, toasts and host
actions read as one line each; a screen dump is drawn as a phone screen,
one visible text or picture per line.
"""

import argparse
import json
import sys
import unicodedata
from urllib.parse import urlsplit

BEACON = "track/v4/va.gif"


def width(text):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


class Style:
    def __init__(self, enabled):
        self.enabled = enabled

    def _wrap(self, code, text):
        return f"\033[{code}m{text}\033[0m" if self.enabled else text

    def head(self, text):
        return self._wrap("1", text)

    def dim(self, text):
        return self._wrap("2", text)

    def bad(self, text):
        return self._wrap("1;31", text)


def short_url(url):
    parts = urlsplit(url)
    return parts.path or url


def fields(values):
    if not values:
        return ""
    return "  " + " ".join(f"{k}={v if isinstance(v, str) else json.dumps(v, ensure_ascii=False)}"
                           for k, v in values.items())


def describe_request(r):
    method = r.get("method", "?")
    url = r.get("url", "")
    if url.endswith(BEACON):
        q = r.get("query", {})
        return f"beacon  cat={q.get('cat', '')} cid={q.get('cid', '')} rs={q.get('rs', '')}"
    text = f"{method} {short_url(url)}"
    if "file" in r:
        text += f"  file={r['file']}"
    text += fields(r.get("query", {})) if method == "GET" else fields(r.get("form", {}))
    if method != "GET" and r.get("query"):
        text += "  ?" + fields(r["query"]).strip()
    return text


def draw_screen(entries, style):
    inner = max([width(e) for e in entries] + [20]) + 2
    lines = ["  ┌" + "─" * inner + "┐"]
    if not entries:
        lines.append("  │" + style.dim(" (nothing on screen)".ljust(inner)) + "│")
    for e in entries:
        lines.append("  │ " + e + " " * (inner - 1 - width(e)) + "│")
    lines.append("  └" + "─" * inner + "┘")
    return "\n".join(lines)


def read_scenario(path):
    """Line number -> (comments above it, event text)."""
    events = {}
    comments = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, start=1):
            text = line.strip()
            if not text:
                continue
            if text.startswith("//"):
                comments.append(text[2:].strip())
                continue
            events[number] = (comments, text)
            comments = []
    return events


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scenario", help="the scenario the transcript came from")
    parser.add_argument("--color", choices=["auto", "always", "never"], default="auto")
    args = parser.parse_args()
    style = Style(args.color == "always" or (args.color == "auto" and sys.stdout.isatty()))
    events = read_scenario(args.scenario) if args.scenario else {}

    failed = False
    # Without the scenario a step heading is only worth a line when
    # something happened in that step.
    pending = []

    def emit(line):
        for heading in pending:
            print(heading)
        pending.clear()
        print(line)

    for raw in sys.stdin:
        raw = raw.strip()
        if not raw:
            continue
        try:
            record = json.loads(raw)
        except json.JSONDecodeError:
            emit(style.bad(f"?? {raw}"))
            continue
        if "error" in record:
            failed = True
            emit(style.bad(f"✗ step {record.get('step', '?')}: {record['error']}"))
        elif "step" in record:
            step = record["step"]
            comments, event = events.get(step, ([], None))
            pending.clear()
            heading = [""] + [style.dim(f"# {c}") for c in comments]
            heading.append(style.head(f"step {step}") + (f"  {event}" if event else ""))
            if event:
                for line in heading:
                    print(line)
            else:
                pending.extend(heading)
        elif "request" in record:
            emit("  → " + describe_request(record["request"]))
        elif "cacheSave" in record:
            c = record["cacheSave"]
            emit(f"  cache  {c.get('key')} = {c.get('value')}")
        elif "cacheDelete" in record:
            keys = record["cacheDelete"]
            emit(f"  cache  delete {len(keys)} key{'s' if len(keys) != 1 else ''}: {', '.join(keys)}")
        elif "toast" in record:
            emit(f"  toast  「{record['toast']}」")
        elif "action" in record:
            a = record["action"]
            extra = " ".join(str(a[k]) if isinstance(a[k], str) else json.dumps(a[k], ensure_ascii=False)
                             for k in ("value", "payload") if k in a)
            emit(f"  action {a.get('name')} {extra}".rstrip())
        elif "picker" in record:
            emit("  picker opens")
        elif "screen" in record:
            emit(draw_screen(record["screen"], style))
        else:
            emit("  " + json.dumps(record, ensure_ascii=False))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
