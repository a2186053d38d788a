import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from pavok import SERVICE, Service  # noqa: E402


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
