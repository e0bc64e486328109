"""The sample discs as data: what each disc, titleset and title holds.

Everything the tests rely on is decided here; the other modules only carry it
out and record what came out. Lengths are whole frame counts so that chapter
cuts fall on GOP boundaries and the durations are exact.
"""
from dataclasses import dataclass
from fractions import Fraction


@dataclass(frozen=True)
class Norm:
    name: str
    width: int
    height: int
    rate: Fraction
    target: str            # ffmpeg -target preset that sets the DVD mux rules


PAL = Norm("PAL", 720, 576, Fraction(25), "pal-dvd")
NTSC = Norm("NTSC", 720, 480, Fraction(30000, 1001), "ntsc-dvd")

# Frames per GOP; every chapter length is a multiple so that dvdauthor can cut
# exactly at the chapter time (cells start on a VOBU).
GOP = 15


@dataclass(frozen=True)
class Audio:
    format: str            # ac3, mp2 or lpcm
    language: str
    channels: int
    tone_hz: int           # distinct per track so a test can tell which was decoded
    sample_rate: int = 48000


@dataclass(frozen=True)
class Cue:
    start: float           # seconds from the title start
    end: float
    text: str


@dataclass(frozen=True)
class Subtitle:
    language: str
    color: str             # text fill, distinct per stream for burn-in checks
    placement: str         # top or bottom of the picture


@dataclass(frozen=True)
class Title:
    name: str
    chapters: tuple        # frames per chapter
    picture: str           # "bars" (moving test card) or "pan" (fast horizontal pan)
    interlaced: bool = False
    cues: tuple = ()       # one tuple of Cue per subtitle stream of the titleset


@dataclass(frozen=True)
class Titleset:
    norm: Norm
    aspect: str            # "4:3" or "16:9"
    audio: tuple
    subtitles: tuple
    titles: tuple
    video_kbps: int = 1200


@dataclass(frozen=True)
class Disc:
    name: str
    titlesets: tuple
    iso: str = ""          # ISO file name; empty for a folder-only disc
    volume_label: str = ""


EN_SUB = Subtitle("en", "#FFFFFF", "bottom")
DE_SUB = Subtitle("de", "#FFFF00", "top")

# Disc 1: the main fixture, also written as an ISO image. Titleset 1 holds the
# PAL titles (two audio tracks of different formats, two subtitle streams);
# titleset 2 an NTSC widescreen title with LPCM audio and no subtitles.
PAL_NTSC = Disc(
    name="pal_ntsc",
    iso="pal_ntsc.iso",
    volume_label="VANTORA_SAMPLE",
    titlesets=(
        Titleset(
            norm=PAL, aspect="4:3",
            audio=(Audio("ac3", "en", 2, 440), Audio("mp2", "de", 2, 1000)),
            subtitles=(EN_SUB, DE_SUB),
            titles=(
                Title("main", chapters=(150,) * 5, picture="bars", cues=(
                    (Cue(1.0, 3.0, "ENGLISH ONE"), Cue(7.0, 9.0, "ENGLISH TWO"),
                     Cue(19.0, 21.0, "ENGLISH THREE")),
                    (Cue(2.0, 4.0, "DEUTSCH EINS"), Cue(13.0, 15.0, "DEUTSCH ZWEI"),
                     Cue(25.0, 27.0, "DEUTSCH DREI")),
                )),
                Title("short", chapters=(30,), picture="bars", cues=(
                    (Cue(0.2, 1.0, "SHORT EN"),),
                    (Cue(0.4, 1.1, "KURZ DE"),),
                )),
                Title("interlaced", chapters=(60, 60), picture="pan", interlaced=True, cues=(
                    (Cue(0.5, 2.0, "INTERLACED EN"),),
                    (Cue(2.6, 4.2, "ZEILENSPRUNG DE"),),
                )),
            ),
        ),
        Titleset(
            norm=NTSC, aspect="16:9",
            audio=(Audio("lpcm", "en", 2, 660),),
            subtitles=(),
            titles=(Title("ntsc", chapters=(120, 120), picture="bars"),),
        ),
    ),
)

# Disc 2: MPEG audio listed before AC-3 (both physical stream 0, so 0xC0 then
# 0x80), 5.1 AC-3, and a single subtitle stream. A reader has to take the
# stream ids from the program chain, not from the track position.
MIXED_AUDIO = Disc(
    name="mixed_audio",
    titlesets=(
        Titleset(
            norm=PAL, aspect="16:9",
            audio=(Audio("mp2", "fr", 2, 1500), Audio("ac3", "en", 6, 550)),
            subtitles=(Subtitle("fr", "#00FFFF", "bottom"),),
            titles=(
                Title("mixed", chapters=(75, 75), picture="bars", cues=(
                    (Cue(1.0, 4.0, "FRANCAIS UN"),),
                )),
            ),
        ),
    ),
)

DISCS = (PAL_NTSC, MIXED_AUDIO)

# First program stream id of each audio format; further tracks of the same
# format count up from it.
AUDIO_ID_BASE = {"ac3": 0x80, "mp2": 0xC0, "lpcm": 0xA0}
SUBTITLE_ID_BASE = 0x20
