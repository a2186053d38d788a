"""Housekeeping the settings file asks for: old input files leave the
archive, younger ones and anything that is no archived input file stay."""

import os
import time

from pavok import Collector, record, wait_for, write_input

DAY = 86400


def aged(path, days, data=b"x" * 10):
    path.write_bytes(data)
    then = time.time() - days * DAY
    os.utime(path, (then, then))
    return path


def test_archive_days_removes_older_input_files_and_keeps_the_rest(service):
    (service.home / "Pavok-Interface.ini").write_text("[GLOBAL]\nArchiveDays=2\n")
    archive = service.data / "Archive"
    archive.mkdir(parents=True)
    old = [aged(archive / "out_old.txt", 3), aged(archive / "OUT_ANCIENT.TXT", 400)]
    young = [aged(archive / "out_young.txt", 1.5, b"y" * 100), aged(archive / "out_new.txt", 0)]
    other = [aged(archive / "notes.txt", 30), aged(service.home / "outside.txt", 30)]
    # A link named like an input file, to an old file elsewhere: neither the
    # link nor what it points to is removed.
    link = archive / "out_link.txt"
    link.symlink_to(service.home / "outside.txt")

    service.start()
    assert service.started(), service.log()
    assert wait_for(lambda: not any(p.exists() for p in old)), sorted(os.listdir(archive))
    assert all(p.exists() for p in young + other) and link.is_symlink()
    assert "[000] Housekeeping: ArchiveDays=2, LogMaxSize=0, LogKeep=5" in service.log_lines()

    # Input files go on being taken up, and land in the archive to stay.
    host = Collector(service.data)
    name = write_input(service.data, [record(1, "", "status")]).name
    host.wait_record("status", "Channels=0")
    assert wait_for(lambda: (archive / name).exists())

    figures = (service.data / "Config" / "metrics.prom").read_text()
    assert "\npavok_archive_removed_files_total 2\n" in figures, figures
    assert "\npavok_archive_files 2\n" in figures and "\npavok_archive_bytes 110\n" in figures
    assert "\npavok_data_folder_free_bytes " in figures
    assert service.stop() == 0
    assert (archive / name).exists()
