import re
import shutil

import pytest

from harness import ARTIFACTS, Desktop


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, f"report_{report.when}", report)


def failed(request) -> bool:
    """Whether the test's setup or body failed, for a fixture's teardown."""
    return any(getattr(getattr(request.node, f"report_{w}", None), "failed", False) for w in ("setup", "call"))


def _print_app_trouble(request, desk: Desktop) -> None:
    """The program's last warnings and errors, marked so the test run's summary can quote them: the artifacts stay
    on the machine that ran the tests."""
    lines = []
    for log in sorted(desk.root.glob("home/.local/state/*/app.log*")):
        lines += [line for line in log.read_text(encoding="utf-8", errors="replace").splitlines()
                  if re.search(r"\s(WARN|ERROR)\s", line) and "no tray host" not in line]
    # Past pytest's capture, which would keep a teardown's output to itself.
    terminal = request.config.pluginmanager.get_plugin("terminalreporter")
    for line in lines[-6:]:
        terminal.write_line(f"app-trouble: {line[:300]}")


def keep_failure_evidence(request, desk: Desktop, suffix: str = "") -> None:
    """When the test failed: the screen of `desk`, then its programs stopped and their standard error, reports and
    logs kept beside it in the artifacts, and the program's trouble quoted."""
    if not failed(request):
        return
    name = re.sub(r"[^A-Za-z0-9_.-]", "_", request.node.nodeid) + suffix
    desk.screenshot(ARTIFACTS / f"{name}.png")
    desk.stop_all()
    for log in [*desk.root.glob("*.stderr"), *desk.root.glob("*.jsonl"),
                *desk.root.glob("home/.local/state/*/app.log*")]:
        shutil.copyfile(log, ARTIFACTS / f"{name}-{log.name}")
    _print_app_trouble(request, desk)


@pytest.fixture
def desktop_factory(request):
    """Makes Desktops for a test; each is screenshotted on failure and closed at the end."""
    made: list[Desktop] = []

    def make(**options) -> Desktop:
        desk = Desktop(**options)
        made.append(desk)
        return desk

    yield make
    criticals = []
    for i, desk in enumerate(made):
        keep_failure_evidence(request, desk, f"-{i}")
        # Read after the programs stopped, so nothing they print on the way out is missed.
        desk.stop_all()
        criticals += desk.critical_lines()
        desk.close()
    if criticals and not failed(request):
        pytest.fail("the programs printed CRITICAL messages:\n" + "\n".join(criticals), pytrace=False)


@pytest.fixture
def desktop(desktop_factory) -> Desktop:
    return desktop_factory()
