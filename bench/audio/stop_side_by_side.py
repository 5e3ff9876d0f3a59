#!/usr/bin/python3
"""The stop work of our build and of the numpy reference, side by side on the same synthetic call.

For each call length the reference writes its call out as raw files once; then the two run
alternately, each as a fresh process, on that same call. Every pair must find the same lag and write
byte-identical WAVs. Printed per length: min / median / max of wall, user and sys seconds of the stop
work (as each program measures it, from the buffers held at stop to the WAV closed), the peak memory
beyond the buffers held at stop, and the ratio reference / ours of the wall time (of the medians and
pair by pair).

    bench/audio/stop_side_by_side.py --bench build/bench/audio/audio_stop_bench \\
        --reference /path/to/postcall_numpy.py --runs 5 0.25 1 3

Needs /usr/bin/python3 with numpy (Debian's python3-numpy) for the reference. A 3-hour call needs
about 5 GiB of memory for the reference and takes a few minutes per pair; give it fewer runs.
"""

import argparse
import hashlib
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

FIGURES = ("wall", "user", "sys", "peak")


def parse(text, who):
    """The figures one run printed: TOTAL_SECONDS, LAG_SAMPLES and the peak beyond the buffers."""
    total = re.search(r"^TOTAL_SECONDS ([\d.]+)\s+\(user ([\d.]+) sys ([\d.]+)\)", text, re.M)
    lag = re.search(r"^LAG_SAMPLES (\S+)", text, re.M)
    if not total or not lag:
        sys.exit("%s printed no TOTAL_SECONDS / LAG_SAMPLES:\n%s" % (who, text))
    run = {"wall": float(total[1]), "user": float(total[2]), "sys": float(total[3]), "lag": lag[1]}
    ours = re.search(r"^PEAK_BEYOND_BUFFERS_MIB ([\d.]+)", text, re.M)
    if ours:
        run["peak"] = float(ours[1])
    else:
        # The reference: its peak over the whole process less what it held once the call was made
        # (its generator peaks well below the stop work).
        held = re.search(r"^RSS_AFTER_SYNTH_MB ([\d.]+)", text, re.M)
        peak = re.search(r"PEAK_RSS_MB ([\d.]+)", text)
        run["peak"] = float(peak[1]) - float(held[1]) if held and peak else float("nan")
    tracks = re.search(r"^TRACK_SAMPLES (\d+)", text, re.M)
    run["track_mib"] = int(tracks[1]) * 4 / 2**20 if tracks else float("nan")
    return run


def run(cmd, who):
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        sys.exit("%s failed (%d): %s\n%s" % (who, done.returncode, " ".join(cmd), done.stdout))
    return parse(done.stdout, who)


def md5(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def spread(values):
    return "%8.3f %8.3f %8.3f" % (min(values), statistics.median(values), max(values))


def side_by_side(hours, args, work):
    call = os.path.join(work, "call-%g" % hours)
    ref_wav, our_wav = os.path.join(work, "ref.wav"), os.path.join(work, "ours.wav")
    reference = ["/usr/bin/python3", args.reference, "--hours", str(hours), "-q", "--out", ref_wav]
    if not os.path.isdir(call):
        print("%g h: writing the call out (not counted) ..." % hours, flush=True)
        run(reference + ["--dump-input", call], "reference")
    ours = [args.bench, call, our_wav]

    runs = {"ours": [], "reference": []}
    for i in range(args.runs):
        for who, cmd in (("reference", reference), ("ours", ours)) if i % 2 == 0 else \
                        (("ours", ours), ("reference", reference)):
            runs[who].append(run(cmd, who))
        if runs["ours"][-1]["lag"] != runs["reference"][-1]["lag"]:
            sys.exit("%g h: lags differ: ours %s, reference %s"
                     % (hours, runs["ours"][-1]["lag"], runs["reference"][-1]["lag"]))
        if md5(our_wav) != md5(ref_wav):
            sys.exit("%g h: the WAVs differ (%s vs %s)" % (hours, our_wav, ref_wav))
        print("  pair %d: reference %.3f s, ours %.3f s" % (i + 1, runs["reference"][-1]["wall"],
                                                              runs["ours"][-1]["wall"]), flush=True)

    track_mib = runs["ours"][0]["track_mib"]
    print("%g h call: %d pairs, lag %s, WAVs identical (md5 %s), track %.0f MiB"
          % (hours, args.runs, runs["ours"][0]["lag"], md5(our_wav), track_mib))
    print("  %-10s %-5s %8s %8s %8s" % ("", "", "min", "median", "max"))
    for who in ("reference", "ours"):
        for figure in FIGURES:
            unit = "MiB" if figure == "peak" else "s"
            print("  %-10s %-5s %s %s" % (who, figure, spread([r[figure] for r in runs[who]]), unit))
        peaks = [r["peak"] for r in runs[who]]
        print("  %-10s %-5s %8.2f float tracks (median)" % (who, "peak", statistics.median(peaks) / track_mib))
    ref_wall = [r["wall"] for r in runs["reference"]]
    our_wall = [r["wall"] for r in runs["ours"]]
    pairs = [a / b for a, b in zip(ref_wall, our_wall)]
    print("  ratio reference/ours (wall): of the medians %.2f; pair by pair %s"
          % (statistics.median(ref_wall) / statistics.median(our_wall), spread(pairs)))
    os.remove(ref_wav)
    os.remove(our_wav)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("hours", type=float, nargs="*", default=[0.25, 1.0, 3.0])
    ap.add_argument("--bench", default=os.path.join(here, "..", "..", "build", "bench", "audio", "audio_stop_bench"))
    ap.add_argument("--reference", required=True, help="the numpy reference, postcall_numpy.py")
    ap.add_argument("--runs", type=int, default=5, help="pairs per call length")
    ap.add_argument("--work", help="folder for the calls and WAVs, kept (default: a temporary one, removed)")
    args = ap.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="stop_side_by_side_")
    os.makedirs(work, exist_ok=True)
    try:
        for hours in args.hours:
            side_by_side(hours, args, work)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
