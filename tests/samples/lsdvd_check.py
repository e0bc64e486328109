"""Checks the authored sample DVDs against their manifest.

lsdvd reads every disc folder and ISO image: titles, lengths, chapters, video
format, audio formats/channels/languages and subtitle languages must match.
The ISO image must hold the folder's files unchanged.
lsdvd guesses stream ids from the track position, which is wrong when MPEG
audio is listed before AC-3, so ids are checked twice elsewhere: against the
program chains in the IFO files and against the streams ffprobe finds in the
VOBs.

usage: lsdvd_check.py SAMPLES_DIR
"""
import ast
import json
import struct
import subprocess
import sys
from pathlib import Path

TOLERANCE = 0.05  # seconds
SECTOR = 2048
LSDVD_AUDIO_FORMAT = {"ac3": "ac3", "mp2": "mpeg1", "lpcm": "lpcm"}
LSDVD_ASPECT = {"4:3": "4/3", "16:9": "16/9"}
# VTS audio attribute coding mode -> first program stream id of that format
IFO_AUDIO_ID_BASE = {0: 0x80, 2: 0xC0, 3: 0xC0, 4: 0xA0, 6: 0x88}


class Report:
    def __init__(self):
        self.problems = []

    def expect(self, where, what, got, want):
        if got != want:
            self.problems.append(f"{where}: {what} is {got!r}, manifest says {want!r}")

    def expect_seconds(self, where, what, got, want):
        if abs(got - want) > TOLERANCE:
            self.problems.append(f"{where}: {what} is {got:.3f} s, manifest says {want:.3f} s")


def run(cmd):
    done = subprocess.run(cmd, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} failed ({done.returncode}): {done.stderr.strip()}")
    return done.stdout


def lsdvd(path):
    # libdvdread prints banners on stdout too; the dictionary starts at "lsdvd = {".
    out = run(["lsdvd", "-x", "-Oy", str(path)])
    start = out.find("lsdvd = {")
    if start < 0:
        raise RuntimeError(f"lsdvd printed no disc description for {path}")
    return ast.literal_eval(out[start + len("lsdvd = "):])


def check_lsdvd(report, disc, path):
    info = lsdvd(path)
    where = path.name
    if path.suffix == ".iso":
        report.expect(where, "volume label", info.get("title"), disc["volume_label"])
    tracks = info.get("track", [])
    report.expect(where, "title count", len(tracks), len(disc["titles"]))
    for track, title in zip(tracks, disc["titles"]):
        at = f"{where} title {title['title']} ({title['name']})"
        report.expect(at, "number", track["ix"], title["title"])
        report.expect(at, "titleset", track["vts"], title["titleset"])
        report.expect_seconds(at, "length", track["length"], title["length"])
        report.expect(at, "norm", track["format"], title["norm"])
        report.expect(at, "size", (track["width"], track["height"]), (title["width"], title["height"]))
        report.expect(at, "aspect", track["aspect"], LSDVD_ASPECT[title["aspect"]])
        chapters = track.get("chapter", [])
        report.expect(at, "chapter count", len(chapters), len(title["chapters"]))
        for n, (chapter, length) in enumerate(zip(chapters, title["chapters"]), 1):
            report.expect_seconds(at, f"chapter {n} length", chapter["length"], length)
        audio = track.get("audio", [])
        report.expect(at, "audio track count", len(audio), len(title["audio"]))
        for n, (got, want) in enumerate(zip(audio, title["audio"]), 1):
            report.expect(at, f"audio {n}",
                          (got["format"].strip(), got["channels"], got["frequency"], got["langcode"]),
                          (LSDVD_AUDIO_FORMAT[want["format"]], want["channels"],
                           want["sample_rate"], want["language"]))
        subp = track.get("subp", [])
        report.expect(at, "subtitle languages", [s["langcode"] for s in subp],
                      [s["language"] for s in title["subtitles"]])


def u16(data, at):
    return struct.unpack_from(">H", data, at)[0]


def u32(data, at):
    return struct.unpack_from(">I", data, at)[0]


def ifo_stream_ids(video_ts):
    """(titleset, title within it) -> (audio ids, subtitle ids), read from the
    title's first program chain the way a player maps logical streams."""
    vmg = (video_ts / "VIDEO_TS.IFO").read_bytes()
    tt_srpt = u32(vmg, 0xC4) * SECTOR
    titles = {}
    for n in range(u16(vmg, tt_srpt)):
        entry = tt_srpt + 8 + 12 * n
        titles[n + 1] = (vmg[entry + 6], vmg[entry + 7])
    result = {}
    for number, (vts, ttn) in titles.items():
        ifo = (video_ts / f"VTS_{vts:02d}_0.IFO").read_bytes()
        ptt = u32(ifo, 0xC8) * SECTOR
        pgcn = u16(ifo, ptt + u32(ifo, ptt + 8 + 4 * (ttn - 1)))
        pgcit = u32(ifo, 0xCC) * SECTOR
        pgc = pgcit + u32(ifo, pgcit + 8 + 8 * (pgcn - 1) + 4)
        widescreen = (ifo[0x200] >> 2) & 3 == 3
        audio = []
        for i in range(u16(ifo, 0x202)):
            control = u16(ifo, pgc + 0x0C + 2 * i)
            if control & 0x8000:
                mode = ifo[0x204 + 8 * i] >> 5
                audio.append(IFO_AUDIO_ID_BASE.get(mode, -1) + ((control >> 8) & 7))
        subtitles = []
        for i in range(u16(ifo, 0x254)):
            control = u32(ifo, pgc + 0x1C + 4 * i)
            if control & 0x80000000:
                subtitles.append(0x20 + ((control >> (16 if widescreen else 24)) & 0x1F))
        result[number] = (audio, subtitles)
    return result


def vob_stream_ids(video_ts, titleset):
    vobs = sorted(video_ts.glob(f"VTS_{titleset:02d}_[1-9].VOB"))
    if not vobs:
        return set()
    source = str(vobs[0]) if len(vobs) == 1 else "concat:" + "|".join(map(str, vobs))
    out = run(["ffprobe", "-v", "error", "-probesize", "400M", "-analyzeduration", "400M",
               "-show_entries", "stream=id", "-of", "json", source])
    # PES ids come with their start code prefix (0x1c0), substreams bare (0x80).
    return {int(s["id"], 16) & 0xFF for s in json.loads(out)["streams"]}


def hexes(ids):
    return [f"0x{i:02x}" for i in ids]


def check_stream_ids(report, disc, folder):
    video_ts = folder / "VIDEO_TS"
    from_ifo = ifo_stream_ids(video_ts)
    in_vobs = {}
    for title in disc["titles"]:
        at = f"{folder.name} title {title['title']} ({title['name']})"
        audio = [a["stream_id"] for a in title["audio"]]
        subtitles = [s["stream_id"] for s in title["subtitles"]]
        got_audio, got_subtitles = from_ifo.get(title["title"], ([], []))
        report.expect(at, "audio ids in the program chain", hexes(got_audio), hexes(audio))
        report.expect(at, "subtitle ids in the program chain", hexes(got_subtitles),
                      hexes(subtitles))
        ts = title["titleset"]
        if ts not in in_vobs:
            in_vobs[ts] = vob_stream_ids(video_ts, ts)
        missing = sorted(set(audio + subtitles) - in_vobs[ts])
        if missing:
            report.problems.append(f"{at}: ffprobe finds no stream {', '.join(hexes(missing))} "
                                   f"in the VOBs of titleset {ts}")


def check_iso_files(report, folder, iso):
    """The image must hold the folder's files byte for byte."""
    for path in sorted((folder / "VIDEO_TS").iterdir()):
        inside = subprocess.run(["isoinfo", "-i", str(iso), "-x", f"/VIDEO_TS/{path.name};1"],
                                capture_output=True, check=False).stdout
        if inside != path.read_bytes():
            report.problems.append(f"{iso.name}: VIDEO_TS/{path.name} differs from {folder.name}")


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    root = Path(argv[1])
    manifest = json.loads((root / "manifest.json").read_text(encoding="utf-8"))
    report = Report()
    checked = []
    for disc in manifest["discs"]:
        folder = root / disc["folder"]
        paths = [folder] + ([root / disc["iso"]] if disc["iso"] else [])
        for path in paths:
            if not path.exists():
                report.problems.append(f"{path} is missing")
                continue
            check_lsdvd(report, disc, path)
            checked.append(path.name)
        if folder.exists():
            check_stream_ids(report, disc, folder)
            if disc["iso"] and (root / disc["iso"]).exists():
                check_iso_files(report, folder, root / disc["iso"])
    if not manifest["discs"]:
        report.problems.append("the manifest lists no discs")
    if report.problems:
        print("sample discs do not match manifest.json:", file=sys.stderr)
        for problem in report.problems:
            print("  " + problem, file=sys.stderr)
        return 1
    titles = sum(len(d["titles"]) for d in manifest["discs"])
    print(f"samples match manifest.json: {', '.join(checked)} ({titles} titles)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
