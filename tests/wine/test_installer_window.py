"""The installer's window on a virtual display: caption, size and place,
the four buttons and the message box each one shows.  Screenshots are kept
in build/wine-artefacts/."""

import re
import subprocess

import pytest

from wine_support import ARTEFACTS_DIR, poll_until, project_version
from x11_support import Screen

CLIENT_WIDTH, CLIENT_HEIGHT = 313, 105
# Centres of the buttons in the client area (145 x 41 each).
BUTTONS = {
    "Install": (8 + 72, 8 + 20),
    "Uninstall": (160 + 72, 8 + 20),
    "Start": (8 + 72, 56 + 20),
    "Stop": (160 + 72, 56 + 20),
}
FORM_NAME = r"^Pavok Interface Installer -?[0-9]+\.-?[0-9]+$"  # POSIX regex
MESSAGE_BOX_NAME = r"^Pavok Interface Installer$"
TRACED_TEXT = re.compile(r'MSGBOX_OnInit L"(.*)"')
ESCAPES = {"n": "\n", "r": "\r", "t": "\t"}


def unescape(traced):
    """A text as Wine's trace writes it (C escapes) back to the text."""
    return re.sub(r"\\(.)", lambda m: ESCAPES.get(m.group(1), m.group(1)), traced)


def icon_kind(screen, screenshot, box):
    """"warning" (yellow triangle) or "information" (blue disc), from the
    icon's corner of the message box below its caption."""
    left, top, _, _ = box
    pixels = screen.pixels(screenshot, left + 5, top + 25, 50, 45)
    warm = sum(1 for r, g, b in pixels if r > 180 and g > 100 and b < 90)
    blue = sum(1 for r, g, b in pixels if b > 120 and b > r + 50)
    if warm > 100 and blue < 20:
        return "warning"
    if blue > 100 and warm < 20:
        return "information"
    return None


class InstallerWindow:
    """The installer run with a window; message box texts are read from
    Wine's trace of the message box it builds."""

    def __init__(self, screen, folder, *arguments, name="installer"):
        self.screen = screen
        ARTEFACTS_DIR.mkdir(parents=True, exist_ok=True)
        self.name = name
        self.trace_path = ARTEFACTS_DIR / f"{name}-trace.txt"
        with open(self.trace_path, "wb") as trace:
            self.process = folder.spawn(*arguments, env={"WINEDEBUG": "+msgbox"}, stderr=trace)
        self.boxes = 0
        windows = screen.wait_windows(FORM_NAME)
        assert windows, "the installer window does not appear"
        self.form = windows[0]

    def traced_texts(self):
        text = self.trace_path.read_text(errors="replace")
        return [unescape(traced) for traced in TRACED_TEXT.findall(text)]

    def click(self, button, near_left_edge=False):
        left, top, width, height = self.screen.geometry(self.form)
        border = (width - CLIENT_WIDTH) // 2
        client_top = top + height - CLIENT_HEIGHT - border
        x, y = BUTTONS[button]
        if near_left_edge:
            x -= 72 - 4
        self.screen.click(left + border + x, client_top + y)

    def press(self, button, then_click=None):
        """Clicks a button; returns the text and icon of the message box it
        shows, and closes that box.  then_click: a button to click while the
        box is open, which must do nothing."""
        self.click(button)
        boxes = self.screen.wait_windows(MESSAGE_BOX_NAME)
        assert boxes, f"{button}: no message box"
        self.boxes += 1
        texts = poll_until(lambda: (lambda t: t if len(t) == self.boxes else None)(
            self.traced_texts()), 10)
        assert texts, f"{button}: message box text not traced"
        if then_click:
            # The message box, centred on the screen, covers the middle of
            # every button but not the left edge of Install or Start.
            self.click(then_click, near_left_edge=True)
            assert not poll_until(lambda: len(self.traced_texts()) > self.boxes, 2), \
                f"{then_click} acted behind the message box of {button}"
        shot = ARTEFACTS_DIR / f"{self.name}-message-{self.boxes:02d}.png"
        self.screen.screenshot(shot)
        icon = icon_kind(self.screen, shot, self.screen.geometry(boxes[0]))
        self.screen.key("Return")
        assert poll_until(lambda: not self.screen.windows(MESSAGE_BOX_NAME), 10), \
            f"{button}: message box stays"
        return texts[-1], icon

    def close(self):
        """Closes the window; returns the exit code."""
        self.screen.key("alt+F4")
        try:
            return self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise


@pytest.fixture
def screen(wine, display):
    if display is None:
        pytest.skip("Xvfb is not installed (apt-get install xvfb)")
    return Screen(display.display)


def test_window_caption_size_and_place(screen, display, installer_folder, wine):
    window = InstallerWindow(screen, installer_folder, name="installer-window")
    major, minor, _, _ = project_version()
    assert screen.name(window.form) == f"Pavok Interface Installer {major}.{minor}"
    left, top, width, height = screen.geometry(window.form)
    # The frame Wine draws: a thin border all round and a caption on top.
    border, rest = divmod(width - CLIENT_WIDTH, 2)
    assert rest == 0 and 1 <= border <= 8, (width, height)
    assert 10 <= height - CLIENT_HEIGHT - 2 * border <= 40, (width, height)
    assert abs(left - (display.width - width) // 2) <= 1
    assert abs(top - (display.height - height) // 2) <= 1
    screen.screenshot(ARTEFACTS_DIR / "installer-window.png")
    assert window.close() == 0
    assert wine.service_state() is None


# Button, message text, icon, state of the service afterwards.  The last
# failure is Start's, and the exit code keeps it through later successes.
BUTTON_STEPS = [
    ("Start", "An error occured starting service!", "warning", None),
    ("Install", "Service succesfully installed!", "information", "STOPPED"),
    ("Install", "Service already installed!", "warning", "STOPPED"),
    ("Start", "Service succesfully started.", "information", "RUNNING"),
    ("Start", "Service already running!", "warning", "RUNNING"),
    ("Stop", "Service succesfully stopped.", "information", "STOPPED"),
    ("Stop", "An error occured stopping service!", "warning", "STOPPED"),
    ("Uninstall", "Service succesfully uninstalled.", "information", None),
    ("Uninstall", "An error occured uninstalling service!", "warning", None),
    ("Start", "An error occured starting service!", "warning", None),
    ("Install", "Service succesfully installed!", "information", "STOPPED"),
    ("Start", "Service succesfully started.", "information", "RUNNING"),
    ("Stop", "Service succesfully stopped.", "information", "STOPPED"),
]


def test_buttons_tell_each_outcome_and_exit_code_is_last_failure(screen, installer_folder,
                                                                 wine):
    window = InstallerWindow(screen, installer_folder, name="installer-buttons")
    for number, (button, text, icon, state) in enumerate(BUTTON_STEPS):
        step = f"step {number}: {button}"
        # The window takes no clicks while a message box is open.
        then_click = "Install" if number == 0 else None
        assert window.press(button, then_click) == (text, icon), step
        assert wine.wait_service_state(state), f"{step}: service not {state}"
    assert window.close() == 202


def test_argument_without_prefix_is_no_switch(screen, lone_installer_folder, wine):
    # "install" alone opens the window instead of installing.
    window = InstallerWindow(screen, lone_installer_folder, "install",
                             name="installer-no-switch")
    assert wine.service_state() is None
    missing = lone_installer_folder.service
    assert window.press("Install") == (f"Unable to find {missing}.", "warning")
    assert window.close() == 150
    assert wine.service_state() is None
