#!/usr/bin/env python3
"""Cold start under Wine: the CPU time of one "ping" answered by the Windows host, against a trivial
C host built with the same toolchain (bench/hospedeiro_trivial.c), interleaved in one run. Wine's
server is kept running, so each sample is one process start: Wine's own start, loading the
executable and what it imports, and the answer.

Usage: bench/partida_wine.py HOST_EXE TRIVIAL_EXE [N]   (WINEPREFIX set to a prefix made for the run)
Prints: "wine cold start CPU (median of N): host X ms, trivial C host Y ms, ratio Zx"
"""
import os
import resource
import statistics
import struct
import subprocess
import sys


def quadro():
    # A ping from an extension, as the browser that started the host sends it.
    corpo = b'{"acao":"ping","origem":"chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni"}'
    return struct.pack("<I", len(corpo)) + corpo


def cpu_de_uma_partida(exe):
    antes = resource.getrusage(resource.RUSAGE_CHILDREN)
    r = subprocess.run(["wine", exe, "chrome-extension://ejpmcakhbfoldgniepkjabhcmfdgloni/"], input=quadro(), capture_output=True, timeout=120)
    depois = resource.getrusage(resource.RUSAGE_CHILDREN)
    if len(r.stdout) < 4 or len(r.stdout) < 4 + struct.unpack("<I", r.stdout[:4])[0]:
        sys.exit(f"{exe} did not answer: {r.stdout!r}")
    return (depois.ru_utime - antes.ru_utime + depois.ru_stime - antes.ru_stime) * 1000


def main():
    host, trivial = sys.argv[1], sys.argv[2]
    n = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    if not os.environ.get("WINEPREFIX"):
        sys.exit("set WINEPREFIX to a prefix made for this run")
    os.environ.setdefault("WINEDEBUG", "-all")
    # wineserver needs the prefix's folder; wineboot then fills it.
    os.makedirs(os.environ["WINEPREFIX"], exist_ok=True)
    subprocess.run(["wineserver", "-p"], check=True, timeout=60)
    try:
        # The prefix's services start with the first program and outlive it; started here, they
        # hold none of the pipes of the samples.
        subprocess.run(["wineboot"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
        for _ in range(3):  # warm the page cache and the prefix
            cpu_de_uma_partida(host)
            cpu_de_uma_partida(trivial)
        h, t = [], []
        for _ in range(n):
            h.append(cpu_de_uma_partida(host))
            t.append(cpu_de_uma_partida(trivial))
    finally:
        subprocess.run(["wineserver", "-k"], timeout=60)
    mh, mt = statistics.median(h), statistics.median(t)
    print(f"wine cold start CPU (median of {n}): host {mh:.0f} ms, trivial C host {mt:.0f} ms, ratio {mh / mt:.2f}x")


if __name__ == "__main__":
    main()
