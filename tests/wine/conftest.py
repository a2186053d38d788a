"""Fixtures of the Wine tests: one fresh Wine prefix per session inside the
build folder, a virtual X display for window tests, and clean service state
around each test.

Run with: /usr/bin/python3 -m pytest tests/wine
The programs come from dist/windows/ (scripts/build.sh windows)."""

import os
import shutil

import pytest

import wine_support
from wine_support import BUILD_DIR, INSTALLER_EXE, SERVICE_EXE, WinePrefix, Xvfb

PREFIX_STEM = "wine-prefix-pytest-"


def _remove_stale_prefixes():
    """Prefixes of earlier sessions whose process is gone (each is large)."""
    if not BUILD_DIR.is_dir():
        return
    for path in BUILD_DIR.glob(PREFIX_STEM + "*"):
        pid = path.name[len(PREFIX_STEM):]
        if pid.isdigit() and not wine_support.pid_alive(int(pid)):
            shutil.rmtree(path, ignore_errors=True)


@pytest.fixture(scope="session")
def display():
    """A virtual X display for the session, or None without Xvfb."""
    if shutil.which("Xvfb") is None:
        yield None
        return
    server = Xvfb()
    server.start()
    yield server
    server.stop()


@pytest.fixture(scope="session")
def wine(display):
    """The session's Wine prefix, with one Wine process kept alive."""
    if shutil.which("wine") is None or shutil.which("wineserver") is None:
        pytest.skip("wine is not installed (apt-get install wine wine64)")
    _remove_stale_prefixes()
    prefix = WinePrefix(BUILD_DIR / f"{PREFIX_STEM}{os.getpid()}",
                        display.display if display else None)
    prefix.create()
    prefix.keep_alive()
    yield prefix
    alive = prefix.keeper_alive()
    prefix.close()
    if not os.environ.get("PAVOK_KEEP_WINE_PREFIX"):
        shutil.rmtree(prefix.path, ignore_errors=True)
    # Without it, Wine may have ended the services in the middle of a test.
    assert alive, "the Wine process that keeps the services alive has ended"


@pytest.fixture(scope="session")
def service_exe():
    if not SERVICE_EXE.is_file():
        pytest.skip(f"{SERVICE_EXE} is missing: build it with scripts/build.sh windows")
    return SERVICE_EXE


@pytest.fixture(scope="session")
def installer_exe():
    if not INSTALLER_EXE.is_file():
        pytest.skip(f"{INSTALLER_EXE} is missing: build it with scripts/build.sh windows")
    return INSTALLER_EXE


@pytest.fixture
def clean_service(wine):
    """No Pavok-Interface service before and after the test."""
    wine.remove_service()
    yield
    wine.remove_service()


class InstallerFolder:
    """A folder with blanks in its path holding the installer and, unless
    told otherwise, the service program beside it."""

    def __init__(self, wine, folder):
        self.wine = wine
        self.folder = folder
        self.installer = wine.windows_path(folder) + "\\PavokInterfaceInstaller.exe"
        self.service = wine.windows_path(folder) + "\\Pavok-Interface.exe"

    def run(self, *arguments):
        """Runs the installer to its end; a silent run never waits for a
        window or a message box, so a hang fails here."""
        return self.wine.wine(self.installer, *arguments, cwd=self.folder).returncode

    def spawn(self, *arguments, env=None, stderr=None):
        return self.wine.spawn(self.installer, *arguments, cwd=self.folder, env=env,
                               stderr=stderr)

    def log_file(self):
        return self.folder / "Log" / wine_support.LOG_FILE_NAME


def _installer_folder(wine, installer_exe, service_exe, with_service):
    folder = wine.fresh_folder("Pavok Installer Test")
    shutil.copy(installer_exe, folder)
    if with_service:
        shutil.copy(service_exe, folder)
    return InstallerFolder(wine, folder)


@pytest.fixture
def installer_folder(wine, clean_service, installer_exe, service_exe):
    return _installer_folder(wine, installer_exe, service_exe, True)


@pytest.fixture
def lone_installer_folder(wine, clean_service, installer_exe, service_exe):
    return _installer_folder(wine, installer_exe, service_exe, False)
