"""Looking at and driving windows on the test session's virtual display,
with Debian's xdotool, xwininfo and ImageMagick."""

import re
import subprocess
from pathlib import Path

from wine_support import poll_until


class Screen:
    def __init__(self, display):
        self.display = display
        self.env = {"DISPLAY": display, "PATH": "/usr/bin:/bin"}

    def _run(self, *args):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True,
                              timeout=30)

    def windows(self, name_pattern):
        """Ids of the visible windows whose name matches the regular
        expression."""
        result = self._run("xdotool", "search", "--onlyvisible", "--name", name_pattern)
        return [int(line) for line in result.stdout.split()]

    def wait_windows(self, name_pattern, count=1, timeout=30.0):
        """Polls until exactly `count` windows match; their ids, or []."""
        found = poll_until(lambda: (lambda ids: ids if len(ids) == count else None)(
            self.windows(name_pattern)), timeout, 0.1)
        return found or []

    def name(self, window):
        return self._run("xdotool", "getwindowname", str(window)).stdout.rstrip("\n")

    def geometry(self, window):
        """(left, top, width, height) of the window on the screen."""
        text = self._run("xwininfo", "-id", str(window)).stdout
        numbers = {}
        for key, pattern in [("left", r"Absolute upper-left X:\s+(-?\d+)"),
                             ("top", r"Absolute upper-left Y:\s+(-?\d+)"),
                             ("width", r"Width:\s+(\d+)"), ("height", r"Height:\s+(\d+)")]:
            match = re.search(pattern, text)
            assert match, f"xwininfo -id {window}: {text}"
            numbers[key] = int(match.group(1))
        return numbers["left"], numbers["top"], numbers["width"], numbers["height"]

    def click(self, x, y):
        self._run("xdotool", "mousemove", str(x), str(y), "click", "1")

    def key(self, keys):
        """Presses keys in the window that has the keyboard focus."""
        self._run("xdotool", "key", keys)

    def screenshot(self, path):
        Path(path).parent.mkdir(parents=True, exist_ok=True)
        result = self._run("import", "-window", "root", str(path))
        assert result.returncode == 0, result.stderr

    def pixels(self, screenshot, left, top, width, height):
        """The (r, g, b) pixels of an area of a screenshot."""
        data = subprocess.run(
            ["convert", str(screenshot), "-crop", f"{width}x{height}+{left}+{top}", "+repage",
             "-depth", "8", "rgb:-"], capture_output=True, timeout=30, check=True).stdout
        return [tuple(data[i:i + 3]) for i in range(0, len(data) - 2, 3)]
