#!/usr/bin/env python3
"""Speed and memory of a conversion, as ratios against reference tools in one run.

  vantora-cli convert  vs  ffmpeg with the same settings  vs  HandBrakeCLI at equivalent H.264 settings

The work: the sample disc's main title (pal_ntsc title 1, chapters 1-5, 30 s) with the MP4
format's default preset, the first audio track and no subtitle. Each tool runs 3 times; the
median wall time and the median peak memory (ru_maxrss of the process) are compared.

  goals: wall time <= 0.9 of ffmpeg's and <= 1.0 of HandBrakeCLI's; peak memory <= 1.2 of ffmpeg's

ffmpeg gets the title's sectors of VTS_01_1.VOB (the cells of the same chapter range, cut out
once beforehand, untimed, from the IFO's cell table) and the options the preset builder gives
for that preset (PRESET_OPTIONS below, with the successors the engine's legacy table maps the
old names to). HandBrakeCLI reads the DVD folder itself.

Usage: bench/convert.py [BUILD_DIR]   (default: build; run tools/build.sh first)
HandBrakeCLI is installed from Debian's handbrake-cli when missing.
"""
import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

from common import BUILD, CLI, SAMPLES, ensure_handbrake

RUNS = 3
TITLE = 1
FORMAT, PRESET = "MP4", 3  # the MP4 format's default preset
AUDIO_ID = 0x80            # the title's first audio track, as the program picks it
SECTOR = 2048

# What BuildOutputOptions(video class, MP4, preset 3, one input) sets: libx264 at 640 kbit/s
# with crf 24 (crf wins), 640x420, 30 fps; libfaac (the engine's "aac") 128 kbit/s, 44.1 kHz,
# stereo. The option block, with the engine's 5.1 successors for the legacy names.
PRESET_OPTIONS = [
    "-c:v", "libx264", "-b:v", "640k", "-s", "640x420", "-r", "30",
    "-flags", "+loop", "-cmp", "+chroma", "-deblock", "0:0", "-crf", "24", "-refs", "1", "-coder", "0",
    "-me_range", "16", "-subq", "5", "-partitions", "i4x4,i8x8,p8x8", "-g", "250", "-keyint_min", "25",
    "-level", "30", "-qmin", "10", "-qmax", "51", "-trellis", "2", "-sc_threshold", "40",
    "-i_qfactor", "0.71",
    "-c:a", "aac", "-b:a", "128k", "-ar", "44100", "-ac", "2",
]

# The same encoder settings in HandBrake's terms (x264 option names; ipratio = 1 / i_qfactor).
# The level goes in here rather than --encoder-level, which would add a VBV limit the others
# lack; with it the x264 settings string in the three outputs is the same.
HANDBRAKE_X264 = ("ref=1:subme=5:partitions=i4x4,i8x8,p8x8:merange=16:trellis=2:cabac=0:deblock=0,0:"
                  "keyint=250:min-keyint=25:qpmin=10:qpmax=51:scenecut=40:ipratio=1.41:level=30")


def be32(data, offset):
    return struct.unpack_from(">I", data, offset)[0]


def be16(data, offset):
    return struct.unpack_from(">H", data, offset)[0]


def title_sector_ranges(video_ts, title, first_chapter, last_chapter):
    """The VOB sector ranges of a title's chapter range, from the IFO files:
    the title's title set and number in it (VMG TT_SRPT), its chapters' program
    chain and programs (VTS_PTT_SRPT), the programs' cells (PGC program map)
    and the cells' sectors (cell playback table)."""
    vmg = open(os.path.join(video_ts, "VIDEO_TS.IFO"), "rb").read()
    tt_srpt = be32(vmg, 0xC4) * SECTOR
    entry = tt_srpt + 8 + (title - 1) * 12
    title_set, vts_ttn = vmg[entry + 6], vmg[entry + 7]
    vts = open(os.path.join(video_ts, f"VTS_{title_set:02d}_0.IFO"), "rb").read()

    ptt_srpt = be32(vts, 0xC8) * SECTOR
    ptts = ptt_srpt + be32(vts, ptt_srpt + 8 + (vts_ttn - 1) * 4)
    chapters = []
    for chapter in range(first_chapter, last_chapter + 1):
        chapters.append((be16(vts, ptts + (chapter - 1) * 4), be16(vts, ptts + (chapter - 1) * 4 + 2)))

    pgciti = be32(vts, 0xCC) * SECTOR
    ranges = []
    for pgcn, pgn in chapters:
        pgc = pgciti + be32(vts, pgciti + 8 + (pgcn - 1) * 8 + 4)
        programs, cells = vts[pgc + 2], vts[pgc + 3]
        program_map = pgc + be16(vts, pgc + 0xE6)
        cell_table = pgc + be16(vts, pgc + 0xE8)
        first_cell = vts[program_map + pgn - 1]
        last_cell = vts[program_map + pgn] - 1 if pgn < programs else cells
        for cell in range(first_cell, last_cell + 1):
            info = cell_table + (cell - 1) * 24
            ranges.append((be32(vts, info + 8), be32(vts, info + 20)))
    return title_set, ranges


def cut_title(video_ts, title, chapters, target):
    title_set, ranges = title_sector_ranges(video_ts, title, 1, chapters)
    vobs = []
    for part in range(1, 10):
        path = os.path.join(video_ts, f"VTS_{title_set:02d}_{part}.VOB")
        if os.path.exists(path):
            vobs.append(path)
    data = b"".join(open(path, "rb").read() for path in vobs)
    with open(target, "wb") as out:
        for first, last in ranges:
            out.write(data[first * SECTOR:(last + 1) * SECTOR])
    return ranges


def measure(command, output_folder, env=None):
    """Median wall seconds and median peak memory (KiB) over RUNS runs; every
    run starts with an empty output folder."""
    times, peaks = [], []
    for _ in range(RUNS):
        shutil.rmtree(output_folder, ignore_errors=True)
        os.makedirs(output_folder)
        start = time.perf_counter()
        process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        _, status, usage = os.wait4(process.pid, 0)
        times.append(time.perf_counter() - start)
        process.returncode = os.waitstatus_to_exitcode(status)
        if process.returncode != 0:
            sys.exit(f"failed ({process.returncode}): {' '.join(command)}")
        peaks.append(usage.ru_maxrss)
    return statistics.median(times), statistics.median(peaks)


def x264_settings(path):
    """The options line libx264 writes into its first SEI."""
    data = open(path, "rb").read()
    start = data.find(b"x264 - core")
    if start < 0:
        return None
    return data[start:data.find(b"\0", start)].split(b" options: ")[-1].decode("ascii", "replace")


def probe_duration(path):
    result = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                            capture_output=True, text=True, check=True)
    return float(result.stdout.strip())


def main():
    manifest = json.load(open(os.path.join(SAMPLES, "manifest.json")))
    disc = next(d for d in manifest["discs"] if d["name"] == "pal_ntsc")
    title = disc["titles"][TITLE - 1]
    chapters = len(title["chapters"])
    folder = os.path.join(SAMPLES, disc["folder"])
    video_ts = os.path.join(folder, "VIDEO_TS")

    work = tempfile.mkdtemp(prefix="vantora-bench-")
    try:
        vob = os.path.join(work, "title.vob")
        ranges = cut_title(video_ts, TITLE, chapters, vob)
        print(f"sample: {folder} title {TITLE}, chapters 1-{chapters} ({title['length']} s), "
              f"{sum(last - first + 1 for first, last in ranges)} sectors in {len(ranges)} cells")
        print(f"preset: {FORMAT} {PRESET}; audio 0x{AUDIO_ID:X}; no subtitle\n")

        # Away from the user's settings: the command line reads them, and the
        # format and preset are given anyway.
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"))
        outputs = {name: os.path.join(work, name) for name in ("vantora", "ffmpeg", "handbrake")}
        files = {"vantora": os.path.join(outputs["vantora"], "Local_DVD.mp4"),
                 "ffmpeg": os.path.join(outputs["ffmpeg"], "ffmpeg.mp4"),
                 "handbrake": os.path.join(outputs["handbrake"], "handbrake.mp4")}
        vantora_cmd = [CLI, "convert", folder, "--titles", str(TITLE), "--chapters", f"1-{chapters}",
                       "--audio", str(AUDIO_ID), "--subtitle", "0", "--format", FORMAT, "--preset", str(PRESET),
                       "--output", outputs["vantora"]]
        vantora = measure(vantora_cmd, outputs["vantora"], env)

        ffmpeg_cmd = ["ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-i", vob, "-map", "0:v:0",
                      "-map", f"0:i:0x{AUDIO_ID:x}"] + PRESET_OPTIONS + [files["ffmpeg"]]
        ffmpeg = measure(ffmpeg_cmd, outputs["ffmpeg"])

        rows = [("vantora-cli convert", "vantora", vantora), ("ffmpeg", "ffmpeg", ffmpeg)]
        handbrake = None
        if ensure_handbrake():
            handbrake_cmd = ["HandBrakeCLI", "-i", folder, "-t", str(TITLE), "-c", f"1-{chapters}",
                             "-o", files["handbrake"], "-f", "av_mp4", "--no-markers",
                             "-e", "x264", "--encoder-preset", "medium", "-q", "24", "-x", HANDBRAKE_X264,
                             "-w", "640", "-l", "420", "--crop", "0:0:0:0", "--custom-anamorphic",
                             "--pixel-aspect", "1:1", "--no-keep-display-aspect", "-r", "30", "--cfr",
                             "--no-comb-detect", "--no-decomb", "--no-deinterlace", "--no-detelecine",
                             "--no-hqdn3d", "--no-nlmeans", "--no-chroma-smooth", "--no-unsharp", "--no-lapsharp",
                             "-a", "1", "-E", "av_aac", "-B", "128", "-6", "stereo", "-R", "44.1"]
            handbrake = measure(handbrake_cmd, outputs["handbrake"])
            rows.append(("HandBrakeCLI", "handbrake", handbrake))
        else:
            print("HandBrakeCLI is not available; its comparison is left out")

        print(f"{'':22}{'wall (median)':>14}{'peak memory':>14}{'output length':>15}")
        for name, key, (seconds, peak) in rows:
            print(f"{name:22}{seconds:12.3f} s{peak / 1024:11.1f} MB{probe_duration(files[key]):13.2f} s")
        settings = {key: x264_settings(files[key]) for _, key, _ in rows}
        reference = settings["vantora"]
        differing = [key for key, line in settings.items() if line != reference]
        print("x264 settings: " + ("the same in every output" if not differing and reference
                                   else "DIFFER in " + ", ".join(differing or ["vantora (none found)"])))
        print()

        def verdict(ratio, goal):
            return f"{ratio:5.2f}  (goal <= {goal:.2f}: {'met' if ratio <= goal else 'NOT met'})"

        print("wall time   vantora / ffmpeg       " + verdict(vantora[0] / ffmpeg[0], 0.9))
        if handbrake:
            print("wall time   vantora / HandBrakeCLI " + verdict(vantora[0] / handbrake[0], 1.0))
            print(f"            (ffmpeg / HandBrakeCLI  {ffmpeg[0] / handbrake[0]:5.2f})")
        print("peak memory vantora / ffmpeg       " + verdict(vantora[1] / ffmpeg[1], 1.2))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
