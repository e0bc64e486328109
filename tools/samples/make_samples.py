"""Authors the sample DVDs into OUTDIR and describes them in OUTDIR/manifest.json.

Work happens in OUTDIR/.staging; finished discs are moved into place and the
manifest is written last, so a failed run never leaves a manifest that
describes discs that are not there. Running it twice gives the same bytes.

manifest.json:
  version                    format of this file (1)
  discs[]                    in the order of discs.DISCS
    name, folder             folder is the DVD root (holding VIDEO_TS), relative to OUTDIR
    iso, volume_label        image file relative to OUTDIR and its volume id, or null
    titles[]                 in the disc's title order (title 1 first)
      title, titleset, name  disc-wide title number, titleset number, short name
      length, frames         seconds (frames / frame rate) and video frames,
                             both checked against the authored streams by ffprobe
      frame_rate             "25/1" or "30000/1001"; NTSC IFO times count 30
                             frames a second, so lsdvd shows 8.000 for 8.008
      chapters[], chapter_frames[]   per chapter, seconds and frames
      norm, width, height, aspect ("4:3"/"16:9"), interlaced (top field first)
      audio[]                logical track order as the program chain lists it:
                             format (ac3/mp2/lpcm), stream_id (program stream id,
                             e.g. 128 = 0x80, 192 = 0xC0, 160 = 0xA0), sample_rate,
                             channels, language, tone_hz (the sine it carries)
      subtitles[]            stream_id (32 + n), language, color (text fill),
                             placement (top/bottom), events[] of start/end
                             seconds from the title start and the text shown;
                             ends may come up to 12 ms late (subpicture delays
                             count in units of 1024/90000 s)
"""
import json
import shutil
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from author import author_disc, make_iso
from discs import DISCS
from encode import audio_ids, encode_title, frame_count, seconds, subtitle_ids
from run import SampleError, probe

JOBS = 2
MANIFEST_VERSION = 1


def rounded(value):
    return round(float(value), 6)


def title_entry(number, ts_number, ts, title, frames):
    rate = ts.norm.rate
    return {
        "title": number,
        "titleset": ts_number,
        "name": title.name,
        "length": rounded(seconds(frames, rate)),
        "frames": frames,
        "frame_rate": f"{rate.numerator}/{rate.denominator}",
        "chapters": [rounded(seconds(n, rate)) for n in title.chapters],
        "chapter_frames": list(title.chapters),
        "norm": ts.norm.name,
        "width": ts.norm.width,
        "height": ts.norm.height,
        "aspect": ts.aspect,
        "interlaced": title.interlaced,
        "audio": [{"format": a.format, "stream_id": sid, "sample_rate": a.sample_rate,
                   "channels": a.channels, "language": a.language, "tone_hz": a.tone_hz}
                  for a, sid in zip(ts.audio, audio_ids(ts.audio))],
        "subtitles": [{"stream_id": sid, "language": s.language, "color": s.color,
                       "placement": s.placement,
                       "events": [{"start": c.start, "end": c.end, "text": c.text} for c in cues]}
                      for s, sid, cues in zip(ts.subtitles, subtitle_ids(ts.subtitles), title.cues)],
    }


def titleset_frames(folder, ts_number):
    """Video frames in a titleset's VOBs, counted by ffprobe."""
    vobs = sorted((folder / "VIDEO_TS").glob(f"VTS_{ts_number:02d}_[1-9].VOB"))
    if not vobs:
        raise SampleError(f"{folder.name}: no VOB for titleset {ts_number}")
    source = vobs[0] if len(vobs) == 1 else "concat:" + "|".join(map(str, vobs))
    video = [s for s in probe(source) if s["codec_type"] == "video"]
    return int(video[0]["nb_read_packets"]) if video else 0


def build(out):
    staging = out / ".staging"
    shutil.rmtree(staging, ignore_errors=True)
    work = staging / "work"
    work.mkdir(parents=True)

    jobs = {}
    with ThreadPoolExecutor(JOBS) as pool:
        for disc in DISCS:
            for ts_index, ts in enumerate(disc.titlesets):
                for t_index, title in enumerate(ts.titles):
                    stem = f"{disc.name}_ts{ts_index + 1}_{title.name}"
                    jobs[disc.name, ts_index, t_index] = pool.submit(encode_title, ts, title, work, stem)
        streams = {key: job.result() for key, job in jobs.items()}

    manifest = {"version": MANIFEST_VERSION, "discs": []}
    for disc in DISCS:
        folder = staging / disc.name
        author_disc(disc, folder, {k[1:]: v for k, v in streams.items() if k[0] == disc.name}, work)
        titles = []
        for ts_index, ts in enumerate(disc.titlesets):
            want = sum(frame_count(t) for t in ts.titles)
            got = titleset_frames(folder, ts_index + 1)
            if got != want:
                raise SampleError(f"{disc.name} titleset {ts_index + 1}: {got} frames in the VOBs, "
                                  f"want {want}")
            for title in ts.titles:
                titles.append(title_entry(len(titles) + 1, ts_index + 1, ts, title,
                                          frame_count(title)))
        if disc.iso:
            make_iso(disc, folder, staging / disc.iso)
        manifest["discs"].append({"name": disc.name, "folder": disc.name,
                                  "iso": disc.iso or None,
                                  "volume_label": disc.volume_label or None,
                                  "titles": titles})

    for disc in DISCS:
        for name in filter(None, (disc.name, disc.iso)):
            target = out / name
            if target.is_dir():
                shutil.rmtree(target)
            elif target.exists():
                target.unlink()
            (staging / name).rename(target)
    pending = out / "manifest.json.part"
    pending.write_text(json.dumps(manifest, indent=2) + "\n", encoding="utf-8")
    pending.rename(out / "manifest.json")
    shutil.rmtree(staging)
    return manifest


def main(argv):
    if len(argv) != 2:
        print("usage: make_samples.py OUTDIR", file=sys.stderr)
        return 2
    out = Path(argv[1]).resolve()
    out.mkdir(parents=True, exist_ok=True)
    (out / "manifest.json").unlink(missing_ok=True)
    started = time.monotonic()
    try:
        manifest = build(out)
    except SampleError as error:
        print(f"make_samples: {error}", file=sys.stderr)
        return 1
    for disc in manifest["discs"]:
        names = ", ".join(f"{t['title']}:{t['name']} ({t['length']:.3f} s)" for t in disc["titles"])
        print(f"sample disc {disc['folder']}{' + ' + disc['iso'] if disc['iso'] else ''}: {names}")
    print(f"sample discs authored in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
