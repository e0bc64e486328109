"""What the benchmark scripts share: where the build is, and the reference tools."""
import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
CLI = os.path.join(BUILD, "bin", "vantora-cli")
SAMPLES = os.path.join(BUILD, "samples")


def ensure_handbrake():
    """True when HandBrakeCLI is there, installed from Debian's handbrake-cli if need be."""
    if shutil.which("HandBrakeCLI"):
        return True
    subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends", "handbrake-cli"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    return shutil.which("HandBrakeCLI") is not None
