"""One title as an MPEG-2 program stream with DVD navigation packets and
subtitles muxed in: ffmpeg renders picture and tones, spumux adds one
subpicture stream per subtitle track."""
import os
from fractions import Fraction
from xml.sax.saxutils import quoteattr

from discs import AUDIO_ID_BASE, GOP, SUBTITLE_ID_BASE
from run import SampleError, probe, run

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"  # fonts-dejavu-core
PAN_STEP = 24  # pixels per field: large enough that the two fields differ clearly

CODECS = {  # format: (encoder, kbit/s per channel pair or 0 for PCM, ffprobe codec name)
    "ac3": ("ac3", 192, "ac3"),
    "mp2": ("mp2", 192, "mp2"),
    "lpcm": ("pcm_s16be", 0, "pcm_dvd"),
}
LAYOUTS = {1: "mono", 2: "stereo", 6: "5.1"}
LFE_INDEX = 3  # in the 5.1 layout; left silent, tones are not bass


def audio_ids(audio):
    """Program stream id of each track: per format, counted up from its base."""
    seen = {}
    ids = []
    for track in audio:
        ids.append(AUDIO_ID_BASE[track.format] + seen.get(track.format, 0))
        seen[track.format] = seen.get(track.format, 0) + 1
    return ids


def subtitle_ids(subtitles):
    return [SUBTITLE_ID_BASE + n for n in range(len(subtitles))]


def frame_count(title):
    return sum(title.chapters)


def seconds(frames, rate):
    return Fraction(frames) / rate


def video_source(norm, picture):
    size = f"{norm.width}x{norm.height}"
    if picture == "bars":
        return f"testsrc2=size={size}:rate={norm.rate}"
    # Rendered at field rate and woven, so each frame's fields are one field
    # period apart in a fast pan: combing that a deinterlacer must remove.
    return (f"testsrc2=size={2 * norm.width}x{norm.height}:rate={2 * norm.rate},"
            f"crop={norm.width}:{norm.height}:x='mod(n*{PAN_STEP},{norm.width})':y=0,"
            "tinterlace=mode=interleave_top,setfield=tff")


def pan_filter(channels):
    gains = "|".join(f"c{n}={'0*' if channels == 6 and n == LFE_INDEX else ''}c0"
                     for n in range(channels))
    return f"pan={LAYOUTS[channels]}|{gains}"


def ffmpeg_command(titleset, title, output):
    norm = titleset.norm
    frames = frame_count(title)
    duration = float(seconds(frames, norm.rate))
    cmd = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
           "-f", "lavfi", "-i", video_source(norm, title.picture)]
    for track in titleset.audio:
        cmd += ["-f", "lavfi", "-i",
                f"sine=frequency={track.tone_hz}:sample_rate={track.sample_rate}:duration={duration}"]
    cmd += ["-map", "0:v"] + [x for n in range(len(titleset.audio)) for x in ("-map", f"{n + 1}:a")]
    # Closed GOPs of exactly GOP frames: with one B-frame ffmpeg keeps the
    # length (two would shorten it to 13), and scene cuts are switched off.
    flags = "+bitexact+cgop" + ("+ilme+ildct" if title.interlaced else "")
    cmd += ["-target", norm.target, "-frames:v", str(frames),
            "-b:v", f"{titleset.video_kbps}k", "-g", str(GOP), "-bf", "1",
            "-sc_threshold", "1000000000", "-flags", flags, "-aspect", titleset.aspect]
    if title.interlaced:
        cmd += ["-top", "1"]
    for n, track in enumerate(titleset.audio):
        encoder, kbps, _ = CODECS[track.format]
        cmd += [f"-c:a:{n}", encoder, f"-ar:a:{n}", str(track.sample_rate),
                f"-filter:a:{n}", pan_filter(track.channels)]
        if kbps:
            cmd += [f"-b:a:{n}", f"{kbps * max(1, track.channels // 2)}k"]
    cmd += ["-threads", "1", "-fflags", "+bitexact", str(output)]
    return cmd


def srt_time(t):
    ms = round(t * 1000)
    return f"{ms // 3600000:02d}:{ms // 60000 % 60:02d}:{ms // 1000 % 60:02d},{ms % 1000:03d}"


def write_subtitle_script(workdir, stem, titleset, subtitle, cues):
    norm = titleset.norm
    srt = workdir / f"{stem}.srt"
    srt.write_text("".join(f"{n + 1}\n{srt_time(c.start)} --> {srt_time(c.end)}\n{c.text}\n\n"
                           for n, c in enumerate(cues)), encoding="utf-8")
    fps = f"{float(norm.rate):.3f}"
    attrs = {
        "filename": srt.name, "characterset": "UTF-8", "font": FONT, "fontsize": "32.0",
        "fill-color": subtitle.color, "outline-color": "#000000", "outline-thickness": "3.0",
        "horizontal-alignment": "center", "vertical-alignment": subtitle.placement,
        "top-margin": "40", "bottom-margin": "40", "subtitle-fps": fps, "movie-fps": fps,
        "movie-width": str(norm.width), "movie-height": str(norm.height),
        "aspect": titleset.aspect, "force": "no",
    }
    script = workdir / f"{stem}.xml"
    script.write_text("<subpictures><stream><textsub "
                      + " ".join(f"{k}={quoteattr(v)}" for k, v in attrs.items())
                      + "/></stream></subpictures>\n", encoding="utf-8")
    return script


def encode_title(titleset, title, workdir, stem):
    """Renders the title into workdir and returns the finished program stream."""
    if titleset.subtitles and not os.path.exists(FONT):
        raise SampleError(f"subtitle font {FONT} is missing (package fonts-dejavu-core)")
    if any(length % GOP for length in title.chapters):
        raise SampleError(f"{stem}: chapter lengths {title.chapters} are not whole GOPs of {GOP}")
    if len(title.cues) != len(titleset.subtitles):
        raise SampleError(f"{stem}: {len(title.cues)} cue lists for "
                          f"{len(titleset.subtitles)} subtitle streams")
    current = workdir / f"{stem}.mpg"
    run(ffmpeg_command(titleset, title, current))
    env = dict(os.environ, VIDEO_FORMAT=titleset.norm.name)
    for n, (subtitle, cues) in enumerate(zip(titleset.subtitles, title.cues)):
        script = write_subtitle_script(workdir, f"{stem}.sub{n}", titleset, subtitle, cues)
        muxed = workdir / f"{stem}.sub{n}.mpg"
        with open(current, "rb") as src, open(muxed, "wb") as dst:
            run(["spumux", "-s", str(n), script.name], cwd=workdir, env=env, stdin=src, stdout=dst)
        current.unlink()
        current = muxed
    check_title(titleset, title, current)
    return current


def check_title(titleset, title, path):
    """The rendered stream must hold exactly what the catalogue says."""
    streams = probe(path, "sample_rate", "channels", "field_order")
    found = {s["stream_id"]: s for s in streams}
    video = found.get(0xE0)
    problems = []
    if video is None or int(video["nb_read_packets"]) != frame_count(title):
        problems.append(f"video frames {video and video['nb_read_packets']}, "
                        f"want {frame_count(title)}")
    elif video.get("field_order") != ("tt" if title.interlaced else "progressive"):
        problems.append(f"field order {video.get('field_order')}")
    for track, sid in zip(titleset.audio, audio_ids(titleset.audio)):
        s = found.get(sid)
        want = (CODECS[track.format][2], track.sample_rate, track.channels)
        got = s and (s["codec_name"], int(s["sample_rate"]), s["channels"])
        if got != want:
            problems.append(f"audio 0x{sid:x}: {got}, want {want}")
    for sid in subtitle_ids(titleset.subtitles):
        if found.get(sid, {}).get("codec_type") != "subtitle":
            problems.append(f"subtitle stream 0x{sid:x} missing")
    if problems:
        raise SampleError(f"{path.name}: " + "; ".join(problems))
