"""The install layout: `cmake --install` lays the whole program out under a prefix, the installed program runs its
pages through the installed web extension, and an update replaces every installed file together (or none)."""
import json
import os
import re
import shutil
import subprocess
from pathlib import Path

from harness import BUILD_DIR, SOURCE_DIR, program, wait_report, wait_until


def installed_files() -> list[str]:
    """The files an update package must hold, as the program lists them."""
    header = (SOURCE_DIR / "src" / "base" / "app_identity.h").read_text()
    block = re.search(r"kInstalledFiles = \{(.*?)\};", header, re.S).group(1)
    return re.findall(r'"([^"]+)"', block)


def install(prefix: Path) -> None:
    subprocess.run(["cmake", "--install", str(BUILD_DIR), "--prefix", str(prefix)], check=True,
                   stdout=subprocess.DEVNULL)


def files_under(root: Path) -> dict[str, bytes]:
    return {str(p.relative_to(root)): p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}


def extension_mappings(path: Path) -> set[int]:
    """The inodes under which some process has `path` mapped (the web process loads the extension)."""
    inodes = set()
    for maps in Path("/proc").glob("[0-9]*/maps"):
        try:
            for line in maps.read_text().splitlines():
                fields = line.split(maxsplit=5)
                if len(fields) == 6 and fields[5] == str(path):
                    inodes.add(int(fields[4]))
        except (OSError, UnicodeDecodeError):
            pass
    return inodes


def run_installed(desktop, prefix: Path, tag: str):
    """Starts the installed program and waits until its settings page has logged through the bridge."""
    report = desktop.root / f"report-{tag}.jsonl"
    config = desktop.root / "config.json"
    config.write_text(json.dumps({"language": "en"}))
    env = {"E2E": "1", "E2E_REPORT": str(report), "E2E_CONFIG_PATH": str(config)}
    logs = desktop.home / ".local" / "state" / "com.varnel.app"

    def page_reports() -> int:
        return sum(p.read_text(errors="replace").count("settings: nav en") for p in logs.glob("app.log.*"))

    before = page_reports()
    app = desktop.spawn([prefix / "bin" / "varnel_app"], env=env)
    wait_report(report, "ready", timeout=60)

    def page_spoke():
        return page_reports() > before

    wait_until(page_spoke, 60, 0.1, "the settings page's report through the bridge")
    return app


def stop(app) -> None:
    os.killpg(app.pid, 15)
    app.wait(10)


def test_the_installed_program_uses_its_installed_extension_and_an_update_replaces_every_file(desktop):
    prefix = desktop.root / "prefix"
    install(prefix)
    old = files_under(prefix)
    assert sorted(old) == sorted(installed_files())
    assert os.access(prefix / "bin" / "varnel_app", os.X_OK) and os.access(prefix / "bin" / "varnel", os.X_OK)
    entry = (prefix / "share" / "applications" / "com.varnel.app.desktop").read_text()
    assert "Exec=varnel_app %u" in entry and "MimeType=x-scheme-handler/varnel;" in entry
    assert "Icon=com.varnel.app" in entry
    # The icon as icon themes look it up: the SVG for any size, and each PNG drawn at the size its folder names.
    icons = [n for n in installed_files() if n.startswith("share/icons/hicolor/")]
    assert "share/icons/hicolor/scalable/apps/com.varnel.app.svg" in icons
    assert b"<svg" in old["share/icons/hicolor/scalable/apps/com.varnel.app.svg"]
    sizes = []
    for name in icons:
        folder = re.fullmatch(r"share/icons/hicolor/(\d+)x\1/apps/com\.varnel\.app\.png", name)
        if folder:
            drawn = subprocess.run(["identify", "-format", "%w %h %[channels]", str(prefix / name)],
                                   capture_output=True, text=True, check=True).stdout
            assert drawn.startswith(f"{folder[1]} {folder[1]} ") and "a" in drawn.split()[2], (name, drawn)
            sizes.append(int(folder[1]))
    assert {16, 22, 24, 32, 48, 256} <= set(sizes)

    extension = prefix / "lib" / "varnel" / "varnel_web_extension.so"
    app = run_installed(desktop, prefix, "v1")
    assert extension_mappings(extension) == {extension.stat().st_ino}
    stop(app)

    # The next version: every installed file differs (trailing bytes change neither the programs nor the image).
    staged = desktop.root / "v2"
    shutil.copytree(prefix, staged)
    for name in installed_files():
        with open(staged / name, "ab") as f:
            f.write(b"\n# build 2\n")
    package = desktop.root / "varnel-v2.tar"
    subprocess.run(["tar", "--format=ustar", "-C", str(staged), "-cf", str(package), "bin", "lib", "share"], check=True)
    new = files_under(staged)
    host = program("desktop_services_host")

    # A folder in the way of the last file: nothing of the update stays, the rest of the install is the old one.
    icon = prefix / installed_files()[-1]
    icon.unlink()
    (icon / "occupied").mkdir(parents=True)
    failed = subprocess.run([host, "install-update", prefix, package], capture_output=True, text=True)
    assert failed.returncode != 0, failed.stdout
    assert str(icon) in failed.stdout
    remaining = files_under(prefix)
    assert remaining == {k: v for k, v in old.items() if prefix / k != icon}
    shutil.rmtree(icon)
    icon.write_bytes(old[installed_files()[-1]])

    done = subprocess.run([host, "install-update", prefix, package], capture_output=True, text=True)
    assert done.returncode == 0, done.stdout
    assert files_under(prefix) == new
    assert os.access(prefix / "bin" / "varnel_app", os.X_OK)

    # The updated program starts and its pages run on the new extension file.
    app = run_installed(desktop, prefix, "v2")
    assert extension_mappings(extension) == {extension.stat().st_ino}
    stop(app)
