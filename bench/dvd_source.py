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
import time

from common import BUILD, CLI, SAMPLES, ensure_handbrake

RUNS = 7
BENCH_DISC = os.path.join(BUILD, "bench", "long_title")


def author_long_title():
    """A 240 s title of 12 cells (about 250 MB), so that reading it measures
    throughput rather than process start-up. Cached in the build tree."""
    video_ts = os.path.join(BENCH_DISC, "VIDEO_TS")
    if os.path.isdir(video_ts):
        return
    work = BENCH_DISC + ".work"
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    clip = os.path.join(work, "clip.mpg")
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                    "testsrc2=size=720x576:rate=25,noise=alls=30:allf=t", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=48000", "-t", "20", "-target", "pal-dvd", "-b:v", "8000k",
                    "-maxrate", "9000k", "-bufsize", "1835k", "-ac", "2", clip], check=True)
    cells = []
    for i in range(12):  # dvdauthor wants a file name per cell
        os.symlink("clip.mpg", os.path.join(work, f"cell{i}.mpg"))
        cells.append(f'<vob file="cell{i}.mpg"/>')
    with open(os.path.join(work, "dvd.xml"), "w") as xml:
        xml.write(f'<dvdauthor dest="{BENCH_DISC}"><vmgm/><titleset><titles><pgc>'
                  f'{"".join(cells)}</pgc></titles></titleset></dvdauthor>')
    subprocess.run(["dvdauthor", "-x", "dvd.xml"], cwd=work, check=True, env=dict(os.environ, VIDEO_FORMAT="PAL"),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.rmtree(work)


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

    print(f"sample: {folder}")
    # Process start-up alone: loading the FFmpeg libraries the program links.
    startup = median_seconds([CLI, "--help"])
    print(f"start  vantora-cli --help {startup * 1000:6.1f} ms (dynamic linking of FFmpeg; included below)")
    scan = median_seconds([CLI, "scan", folder])
    lsdvd = median_seconds(["lsdvd", "-x", folder])
    print(f"scan   vantora-cli {scan * 1000:8.1f} ms   lsdvd {lsdvd * 1000:8.1f} ms   ratio {scan / lsdvd:5.2f}")
    if ensure_handbrake():
        handbrake = median_seconds(["HandBrakeCLI", "--scan", "-t", "0", "-i", folder], runs=3)
        print(f"scan   HandBrakeCLI {handbrake * 1000:7.1f} ms   vantora-cli/HandBrakeCLI {scan / handbrake:5.3f}"
              f"   (goal < 0.10)   without start-up {max(scan - startup, 0) / handbrake:5.3f}")
    else:
        print("scan   HandBrakeCLI not available: no ratio")

    # A long title read whole through the "opendvd:" reader, against cat of its VOBs.
    author_long_title()
    video_ts = os.path.join(BENCH_DISC, "VIDEO_TS")
    vobs = sorted(os.path.join(video_ts, name) for name in os.listdir(video_ts)
                  if name.startswith("VTS_01_") and name.endswith(".VOB") and not name.endswith("_0.VOB"))
    size = sum(os.path.getsize(v) for v in vobs)
    scan = json.loads(subprocess.run([CLI, "scan", "--json", BENCH_DISC], stdout=subprocess.PIPE, check=True).stdout)
    chapters = scan[0]["ChapterCount"]
    address = (f"opendvd:{BENCH_DISC}|Title=1,FromChapter=1,ToChapter={chapters + 1},"
               f"AudioID=128,SubtitleID=0,AudioChannels=2,Deinterlace=0")
    dumped = subprocess.run([CLI, "dump", address, "-"], stdout=subprocess.PIPE, check=True).stdout
    dump = median_seconds([CLI, "dump", address, "-"])
    cat = median_seconds("cat " + " ".join(vobs) + " > /dev/null", shell=True)
    dump_rate = len(dumped) / 1e6 / dump
    cat_rate = size / 1e6 / cat
    print(f"reader vantora-cli dump {dump_rate:8.1f} MB/s ({len(dumped) / 1e6:.1f} MB)   "
          f"cat {cat_rate:8.1f} MB/s ({size / 1e6:.1f} MB)   ratio {dump_rate / cat_rate:5.2f}   (goal >= 0.80)")
    reading = len(dumped) / 1e6 / max(dump - startup, 1e-6)
    print(f"reader without start-up {reading:8.1f} MB/s   ratio {reading / cat_rate:5.2f}")


if __name__ == "__main__":
    main()
