"""The installer from the command line: one action per run, no window, the
outcome in the exit code; and what Install leaves in the registry."""

import pytest

from wine_support import SERVICE_KEY, log_texts, poll_until, start_line

# Each step: switch, exit code, state of the service afterwards (None: no
# such service).  Start only sends the request, so the state is polled for;
# Stop answers once the service has stopped, so a Start right after it
# starts it again.
LIFE_CYCLE = [
    ("/install", 0, "STOPPED"),
    ("/install", 100, "STOPPED"),
    ("/start", 0, "RUNNING"),
    ("/start", 101, "RUNNING"),
    ("/stop", 0, "STOPPED"),
    ("/start", 0, "RUNNING"),
    ("/stop", 0, "STOPPED"),
    ("/stop", 203, "STOPPED"),
    ("/uninstall", 0, None),
    ("/uninstall", 201, None),
    ("/start", 202, None),
    ("/stop", 203, None),
]


def test_life_cycle_exit_codes(wine, installer_folder):
    for number, (switch, code, state) in enumerate(LIFE_CYCLE):
        step = f"step {number}: {switch}"
        assert installer_folder.run(switch) == code, step
        if switch == "/stop" and code == 0:
            assert wine.service_state() == "STOPPED", f"{step}: answered before the stop"
        assert wine.wait_service_state(state), f"{step}: service not {state}"
        if switch == "/start" and code == 0:
            # The registered command line really starts the program, although
            # its path has blanks.
            assert poll_until(lambda: start_line() in log_texts(installer_folder.log_file())), \
                step


def test_install_registers_service_with_quoted_path_and_description(wine, installer_folder):
    assert installer_folder.run("/install") == 0
    values = wine.reg_query(SERVICE_KEY)
    assert values is not None, "no service key"
    assert values["ImagePath"][1] == '"' + installer_folder.service + '"'
    assert values["DisplayName"][1] == "Pavok-Interface"
    assert values["Start"] == ("REG_DWORD", "0x2")  # automatic
    assert values["ErrorControl"] == ("REG_DWORD", "0x1")  # normal
    assert values["Type"] == ("REG_DWORD", "0x10")  # own process, not interactive
    assert values["ObjectName"][1] == "LocalSystem"
    assert values["Description"] == ("REG_SZ", "Pavok software communications interface.")


def test_install_without_service_program_beside_it(wine, lone_installer_folder):
    assert lone_installer_folder.run("-install") == 150
    assert wine.service_state() is None
    assert wine.reg_query(SERVICE_KEY) is None


@pytest.mark.parametrize("install, uninstall", [
    ("/INSTALL", "-uninstall"),
    ("-install", "/UNINSTALL"),
    ("/InStAlL", "-UnInStAlL"),
])
def test_switches_take_hyphen_or_slash_in_any_case(wine, installer_folder, install, uninstall):
    assert installer_folder.run(install) == 0
    assert wine.service_state() == "STOPPED"
    assert installer_folder.run(uninstall) == 0
    assert wine.wait_service_state(None)


def test_first_switch_in_fixed_order_is_the_only_action(wine, installer_folder):
    # INSTALL comes before UNINSTALL whatever the order of the arguments.
    assert installer_folder.run("/uninstall", "/install") == 0
    assert wine.service_state() == "STOPPED"
    # START before STOP: the service runs afterwards.
    assert installer_folder.run("/stop", "/start") == 0
    assert wine.wait_service_state("RUNNING")
    # Not a switch: the word alone, a doubled prefix, trailing text.
    assert installer_folder.run("install", "//stop", "-stopped", "/stop") == 0
    assert wine.wait_service_state("STOPPED")


def test_uninstall_of_a_running_service_then_stop_and_install_again(wine, installer_folder):
    assert installer_folder.run("/install") == 0
    assert installer_folder.run("/start") == 0
    assert wine.wait_service_state("RUNNING")
    # Marked for deletion; it goes once it has stopped.
    assert installer_folder.run("/uninstall") == 0
    assert installer_folder.run("/uninstall") == 0
    assert installer_folder.run("/stop") == 0
    assert wine.service_state() in ("STOPPED", None)
    assert log_texts(installer_folder.log_file())[-1] == "STOP"
    # Install waits for the old service to be removed.
    assert installer_folder.run("/install") == 0
    assert wine.service_state() == "STOPPED"
    assert installer_folder.run("/start") == 0
    assert wine.wait_service_state("RUNNING")
