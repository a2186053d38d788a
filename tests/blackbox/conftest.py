import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from pavok import SERVICE, Collector, Service  # noqa: E402
from peers import PtyPair  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "faultfs"))
from faultfs import FaultFs, unusable_reason  # noqa: E402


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


@pytest.fixture
def running(service):
    """The service started, with a host that collects its output records."""
    service.start()
    assert service.started(), service.log()
    yield service, Collector(service.data)
    service.stop()


@pytest.fixture
def mount(tmp_path):
    """The fault file system mounted over a backing folder in the test's
    folder (skipped where FUSE cannot be used here)."""
    reason = unusable_reason()
    if reason:
        pytest.skip(reason)
    with FaultFs(tmp_path / "backing", tmp_path / "mnt") as fs:
        yield fs
