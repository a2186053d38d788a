import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from pavok import SERVICE, Service  # noqa: E402
from peers import PtyPair  # noqa: E402


@pytest.fixture
def service(tmp_path):
    if not SERVICE.exists():
        pytest.skip(f"{SERVICE} is not built")
    svc = Service(tmp_path)
    yield svc
    svc.kill()
    # A command dropped unfinished or finished twice is a fault of the
    # service itself (log code 213).
    faults = [line for line in svc.log_lines() if line.startswith("[213]")]
    assert not faults, faults[:10]


@pytest.fixture
def pty(tmp_path):
    """Two pseudo-terminals joined back to back, reached through links in
    the test's folder (pty.a for the service, pty.open_far_end() for the
    test)."""
    pair = PtyPair(str(tmp_path / "ttyA"), str(tmp_path / "ttyB"))
    if not pair.socat:
        pytest.skip("socat is not installed")
    pair.start()
    yield pair
    pair.stop()
