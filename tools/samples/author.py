"""A disc from finished title streams: dvdauthor lays out VIDEO_TS, genisoimage
wraps a folder into a DVD-Video ISO image."""
import os
from xml.sax.saxutils import quoteattr

from encode import seconds
from iso_pin import ImageError, pin_image
from run import SampleError, run

# Written into every file and folder before the image is made, so that the
# recorded file dates do not depend on when the build ran.
FIXED_MTIME = 946684800  # 2000-01-01


def element(name, **attrs):
    return f"<{name} " + " ".join(f"{k}={quoteattr(str(v))}" for k, v in attrs.items()) + "/>"


def audio_element(track):
    # The format is always given: it pins the logical track order to the
    # catalogue's (left to infer, dvdauthor lists AC-3 before MPEG audio).
    attrs = {"format": {"lpcm": "pcm"}.get(track.format, track.format),
             "channels": track.channels, "lang": track.language}
    if track.format == "lpcm":  # dvdauthor cannot infer PCM parameters
        attrs.update(quant="16bps", samplerate=f"{track.sample_rate // 1000}khz")
    return element("audio", **attrs)


def chapter_times(title, rate):
    starts, frames = [], 0
    for length in title.chapters:
        starts.append(frames)
        frames += length
    return ",".join(f"{float(seconds(f, rate)):.6f}" for f in starts)


def control_file(disc, dest, streams):
    """dvdauthor's XML; streams maps (titleset index, title index) to its file."""
    lines = [f"<dvdauthor dest={quoteattr(str(dest))}>", "<vmgm/>"]
    for ts_index, ts in enumerate(disc.titlesets):
        lines += ["<titleset>", "<titles>",
                  element("video", format=ts.norm.name.lower(), aspect=ts.aspect)]
        lines += [audio_element(track) for track in ts.audio]
        lines += [element("subpicture", lang=sub.language) for sub in ts.subtitles]
        for t_index, title in enumerate(ts.titles):
            lines.append("<pgc>" + element("vob", file=streams[ts_index, t_index],
                                           chapters=chapter_times(title, ts.norm.rate)) + "</pgc>")
        lines += ["</titles>", "</titleset>"]
    lines.append("</dvdauthor>")
    return "\n".join(lines) + "\n"


def author_disc(disc, dest, streams, workdir):
    script = workdir / f"{disc.name}.xml"
    script.write_text(control_file(disc, dest, streams), encoding="utf-8")
    env = dict(os.environ, VIDEO_FORMAT=disc.titlesets[0].norm.name)
    run(["dvdauthor", "-x", str(script)], env=env)


def pin_dates(folder):
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            os.utime(os.path.join(root, name), (FIXED_MTIME, FIXED_MTIME))
    os.utime(folder, (FIXED_MTIME, FIXED_MTIME))


def make_iso(disc, folder, iso):
    pin_dates(folder)
    run(["genisoimage", "-quiet", "-dvd-video", "-V", disc.volume_label,
         "-o", str(iso), str(folder)])
    try:
        pin_image(iso, FIXED_MTIME)
    except ImageError as error:
        raise SampleError(str(error)) from error
