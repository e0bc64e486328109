"""Running the authoring tools: one place that turns a failure into a clear error."""
import json
import subprocess


class SampleError(Exception):
    pass


def run(cmd, cwd=None, env=None, stdin=None, stdout=subprocess.PIPE):
    done = subprocess.run(cmd, cwd=cwd, env=env, stdin=stdin, stdout=stdout,
                          stderr=subprocess.PIPE, check=False)
    if done.returncode != 0:
        tail = done.stderr.decode(errors="replace").strip().splitlines()[-15:]
        raise SampleError(f"{cmd[0]} failed ({done.returncode}): {' '.join(map(str, cmd))}\n"
                          + "\n".join(tail))
    return done.stdout


def probe(path, *entries):
    """ffprobe's stream table of a program stream, with ids, as a list of dicts.

    Probing reads far ahead: subtitle packets may first appear seconds in.
    """
    out = run(["ffprobe", "-v", "error", "-probesize", "400M", "-analyzeduration", "400M",
               "-count_packets", "-show_entries",
               "stream=" + ",".join(("index", "id", "codec_type", "codec_name", "nb_read_packets")
                                              + entries),
               "-of", "json", str(path)])
    streams = json.loads(out)["streams"]
    for s in streams:
        # ffprobe shows PES stream ids with their start code prefix (0x1e0,
        # 0x1c0) and private stream 1 substreams bare (0x80, 0x20).
        s["stream_id"] = int(s["id"], 16) & 0xFF
    return streams
