#!/usr/bin/env python3
"""Prints one line of what a Brisvel process holds: memory, threads and descriptors from /proc, and from
pw-dump the PipeWire nodes it made, the links that touch them and the routing entries in the "default"
metadata.

    metrics.py PID [--busy]   -> "rss_kib pss_kib threads fds nodes links routes"
                                 (--busy: the graph figures read "busy" when pw-dump cannot finish)
"""
import json
import os
import subprocess
import sys

OWN_NODE_KEY = "brisvel.node"
ROUTING_KEYS = ("target.object", "target.node")


def proc_figures(pid):
    rss = threads = 0
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    pss = 0
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            if line.startswith("Pss:"):
                pss = int(line.split()[1])
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    return rss, pss, threads, fds


def graph_figures():
    # pw-dump follows every object until the graph holds still; while streams come and go every few
    # milliseconds it may never get there.
    try:
        text = subprocess.run(["pw-dump"], check=True, capture_output=True, text=True, timeout=20).stdout
    except subprocess.TimeoutExpired:
        return None
    # pw-dump may print a second update after the first array when objects change while it runs.
    dump, _ = json.JSONDecoder().raw_decode(text.lstrip())
    own = set()
    for obj in dump:
        if obj.get("type", "").endswith(":Node"):
            props = (obj.get("info") or {}).get("props") or {}
            if OWN_NODE_KEY in props:
                own.add(obj["id"])
    links = 0
    routes = 0
    for obj in dump:
        kind = obj.get("type", "")
        if kind.endswith(":Link"):
            info = obj.get("info") or {}
            if info.get("output-node-id") in own or info.get("input-node-id") in own:
                links += 1
        elif kind.endswith(":Metadata"):
            props = obj.get("props") or {}
            if props.get("metadata.name") != "default":
                continue
            for entry in obj.get("metadata") or []:
                if entry.get("key") in ROUTING_KEYS:
                    routes += 1
    return len(own), links, routes


def main():
    pid = int(sys.argv[1])
    busy_graph_allowed = len(sys.argv) > 2 and sys.argv[2] == "--busy"
    rss, pss, threads, fds = proc_figures(pid)
    graph = graph_figures()
    if rss <= 0 or pss <= 0 or threads <= 0:
        sys.exit(f"metrics: nothing measured for PID {pid}")
    if graph is None:
        if not busy_graph_allowed:
            sys.exit("metrics: pw-dump did not answer within 20 s (the graph never held still)")
        graph = ("busy", "busy", "busy")
    print(rss, pss, threads, fds, *graph)


if __name__ == "__main__":
    main()
