#!/usr/bin/env python3
"""Speed of the DVD source, as ratios against reference tools in one run.

  scan:   vantora-cli scan  vs  lsdvd -x  vs  HandBrakeCLI --scan   (goal: < 0.10 of HandBrakeCLI)
  reader: vantora-cli dump of a whole title  vs  cat of its VOB files  (goal: >= 0.80 of cat's throughput)

Usage: bench/dvd_source.py [BUILD_DIR]   (default: build; run tools/build.sh first)
HandBrakeCLI is installed from Debian's handbrake-cli when missing.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
CLI = os.path.join(BUILD, "bin", "vantora-cli")
SAMPLES = os.path.join(BUILD, "samples")
RUNS = 7


def ensure_handbrake():
    if shutil.which("HandBrakeCLI"):
        return True
    subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends", "handbrake-cli"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    return shutil.which("HandBrakeCLI") is not None


def median_seconds(command, runs=RUNS, shell=False):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, shell=shell, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    manifest = json.load(open(os.path.join(SAMPLES, "manifest.json")))
    disc = manifest["discs"][0]
    folder = os.path.join(SAMPLES, disc["folder"])
    video_ts = os.path.join(folder, "VIDEO_TS")

    print(f"sample: {folder}")
    scan = median_seconds([CLI, "scan", folder])
    lsdvd = median_seconds(["lsdvd", "-x", folder])
    print(f"scan   vantora-cli {scan * 1000:8.1f} ms   lsdvd {lsdvd * 1000:8.1f} ms   ratio {scan / lsdvd:5.2f}")
    if ensure_handbrake():
        handbrake = median_seconds(["HandBrakeCLI", "--scan", "-t", "0", "-i", folder], runs=3)
        print(f"scan   HandBrakeCLI {handbrake * 1000:7.1f} ms   vantora-cli/HandBrakeCLI {scan / handbrake:5.3f}"
              f"   (goal < 0.10)")
    else:
        print("scan   HandBrakeCLI not available: no ratio")

    # The longest title of the sample, read whole through the "opendvd:" reader.
    titles = disc["titles"]
    longest = max(range(len(titles)), key=lambda i: titles[i]["length"])
    title = titles[longest]
    vts = title["titleset"]
    vobs = sorted(os.path.join(video_ts, name) for name in os.listdir(video_ts)
                  if name.startswith(f"VTS_{vts:02d}_") and name.endswith(".VOB") and not name.endswith("_0.VOB"))
    size = sum(os.path.getsize(v) for v in vobs)
    address = (f"opendvd:{folder}|Title={longest + 1},FromChapter=1,ToChapter={len(title['chapters']) + 1},"
               f"AudioID=0,SubtitleID=0,AudioChannels=2,Deinterlace=0")
    dumped = subprocess.run([CLI, "dump", address, "-"], stdout=subprocess.PIPE, check=True).stdout
    dump = median_seconds([CLI, "dump", address, "-"])
    cat = median_seconds("cat " + " ".join(vobs) + " > /dev/null", shell=True)
    dump_rate = len(dumped) / 1e6 / dump
    cat_rate = size / 1e6 / cat
    print(f"reader vantora-cli dump {dump_rate:8.1f} MB/s ({len(dumped) / 1e6:.1f} MB)   "
          f"cat {cat_rate:8.1f} MB/s ({size / 1e6:.1f} MB)   ratio {dump_rate / cat_rate:5.2f}   (goal >= 0.80)")


if __name__ == "__main__":
    main()
