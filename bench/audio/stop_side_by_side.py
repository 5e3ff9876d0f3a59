#!/usr/bin/python3
"""The stop work of our build and of the numpy reference, side by side on the same synthetic call,
with the floor beside them.

For each call length the reference writes its call out as raw files once; then the three run in
turn, each as a fresh process, on that same call. The floor is our bench with --floor: a fresh float
track of the mix's length made as the mix makes its own, written as the WAV, which is what no stop
can avoid on this machine. Every round must find the same lag in ours and the reference and write
byte-identical WAVs. Printed per length: min / median / max of wall, user and sys seconds of the stop
work (as each program measures it, from the buffers held at stop to the WAV closed), the peak memory
beyond the buffers held at stop, the ratio reference / ours and the ratio ours / floor of the wall
time (of the medians and round by round).

    bench/audio/stop_side_by_side.py --bench build/bench/audio/audio_stop_bench \\
        --reference /path/to/postcall_numpy.py --runs 5 0.25 1 3

Needs /usr/bin/python3 with numpy (Debian's python3-numpy) for the reference. A 3-hour call needs
about 5 GiB of memory for the reference and takes a few minutes per round; give it fewer runs.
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
    save = re.search(r"^STAGE save_wav\s+([\d.]+)", text, re.M)
    plain = re.search(r"^PLAIN_WRITE_SECONDS ([\d.]+) \(with fsync ([\d.]+)\)", text, re.M)
    if save and plain:
        run["save_wav"], run["plain"], run["plain_fsync"] = float(save[1]), float(plain[1]), float(plain[2])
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
    floor_wav = os.path.join(work, "floor.wav")
    reference = ["/usr/bin/python3", args.reference, "--hours", str(hours), "-q", "--out", ref_wav]
    if not os.path.isdir(call):
        print("%g h: writing the call out (not counted) ..." % hours, flush=True)
        run(reference + ["--dump-input", call], "reference")
    ours = [args.bench, call, our_wav]
    # The floor's track is as long as ours: one run, not counted, tells the length.
    samples = re.search(r"^TRACK_SAMPLES (\d+)", subprocess.run(ours, stdout=subprocess.PIPE, text=True).stdout, re.M)
    if not samples:
        sys.exit("%g h: our bench printed no TRACK_SAMPLES" % hours)
    floor = [args.bench, "--floor", samples[1], call, floor_wav]

    who_all = ("reference", "ours", "floor")
    commands = {"reference": reference, "ours": ours, "floor": floor}
    runs = {who: [] for who in who_all}
    for i in range(args.runs):
        order = who_all[i % 3:] + who_all[:i % 3]  # each takes each place in turn
        for who in order:
            runs[who].append(run(commands[who], who))
        if runs["ours"][-1]["lag"] != runs["reference"][-1]["lag"]:
            sys.exit("%g h: lags differ: ours %s, reference %s"
                     % (hours, runs["ours"][-1]["lag"], runs["reference"][-1]["lag"]))
        if md5(our_wav) != md5(ref_wav):
            sys.exit("%g h: the WAVs differ (%s vs %s)" % (hours, our_wav, ref_wav))
        print("  round %d: reference %.3f s, ours %.3f s, floor %.3f s"
              % (i + 1, runs["reference"][-1]["wall"], runs["ours"][-1]["wall"], runs["floor"][-1]["wall"]), flush=True)

    track_mib = runs["ours"][0]["track_mib"]
    print("%g h call: %d rounds, lag %s, WAVs identical (md5 %s), track %.0f MiB"
          % (hours, args.runs, runs["ours"][0]["lag"], md5(our_wav), track_mib))
    print("  %-10s %-5s %8s %8s %8s" % ("", "", "min", "median", "max"))
    for who in who_all:
        for figure in FIGURES:
            unit = "MiB" if figure == "peak" else "s"
            print("  %-10s %-5s %s %s" % (who, figure, spread([r[figure] for r in runs[who]]), unit))
        peaks = [r["peak"] for r in runs[who]]
        print("  %-10s %-5s %8.2f float tracks (median)" % (who, "peak", statistics.median(peaks) / track_mib))
    wall = {who: [r["wall"] for r in runs[who]] for who in who_all}
    for a, b in (("reference", "ours"), ("ours", "floor")):
        rounds = [x / y for x, y in zip(wall[a], wall[b])]
        print("  ratio %s/%s (wall): of the medians %.2f; round by round %s"
              % (a, b, statistics.median(wall[a]) / statistics.median(wall[b]), spread(rounds)))
    saves = [r["save_wav"] for r in runs["ours"]]
    plains = [r["plain"] for r in runs["ours"]]
    print("  ours save_wav %s s; one plain write of its bytes %s s, with fsync %s s; ratio save_wav/plain "
          "write round by round %s" % (spread(saves), spread(plains), spread([r["plain_fsync"] for r in runs["ours"]]),
                                      spread([a / b for a, b in zip(saves, plains)])))
    for path in (ref_wav, our_wav, floor_wav):
        os.remove(path)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("hours", type=float, nargs="*", default=[0.25, 1.0, 3.0])
    ap.add_argument("--bench", default=os.path.join(here, "..", "..", "build", "bench", "audio", "audio_stop_bench"))
    ap.add_argument("--reference", required=True, help="the numpy reference, postcall_numpy.py")
    ap.add_argument("--runs", type=int, default=5, help="rounds per call length")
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
