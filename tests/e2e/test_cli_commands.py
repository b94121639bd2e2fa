"""`varnel` from a terminal without a screen: argument errors, help, settings get/set on config.json and the
account commands on the account snapshot, each run as the real program against its exact output and exit code."""
import base64
import json
import os
import stat
import subprocess
import time
import zlib
from pathlib import Path

import pytest

from harness import program
from pins_support import bomb_pngs

USAGE = """Varnel CLI — 用法: varnel <command> [options]

commands:
  snip --rect x,y,w,h [--out file.png] [--format png|jpg] [--quality 1-100(仅 jpg 生效,默认 90)] [--clipboard]
  settings get | settings set --key <dotted.path> --value <value>
  pin <imagefile>
  unpin --all
  auth status | login | logout
  help

(独立 CLI exe 与 GUI 主程序同目录安装;旧写法 varnel_app --cli <command> 仍兼容)
"""

DEFAULTS = {
    "language": "en", "theme": "system",
    "hotkeys": {"snip": "F1", "pin": "F3", "togglePins": "Shift+F3", "toggleClickThrough": "Alt+Shift+X"},
    "output": {"jpegQuality": 90, "namingTemplate": "Screenshot-{timestamp}", "quickSavePath": ""},
    "behavior": {"cancelOnBlur": True, "restorePinCount": 1, "historyCount": 50, "launchAtLogin": False,
                 "ocrEnabled": True, "frameShot": False, "frameShotFrame": "macbook"},
    "sync": {"enabled": False, "serverUrl": "", "username": "", "remoteDir": "Varnel"},
}


class Home:
    """A private home with its XDG folders; config.json and the account snapshot live inside it."""

    def __init__(self, root: Path):
        self.root = root
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("XDG_", "APPDATA", "VARNEL_ACCOUNT", "E2E", "DISPLAY"))}
        self.env.update(HOME=str(root), XDG_CONFIG_HOME=str(root / "cfg"), XDG_DATA_HOME=str(root / "data"),
                        XDG_STATE_HOME=str(root / "state"), XDG_RUNTIME_DIR=str(root), LANG="C.UTF-8")
        self.config = root / "cfg" / "varnel_app" / "config.json"
        self.snapshot = root / "data" / "varnel_app" / "account-snapshot.json"

    def run(self, *args: bytes | str) -> tuple[int, str, str]:
        out = subprocess.run([str(program("varnel")), *args], env=self.env, cwd=self.root, capture_output=True,
                             timeout=30)
        return out.returncode, out.stdout.decode(), out.stderr.decode()


@pytest.fixture
def home(tmp_path) -> Home:
    return Home(tmp_path)


def arg_error(message: str) -> tuple[int, str, str]:
    return 2, "", f"参数错误: {message}\n用 varnel help 查看用法。\n"


@pytest.mark.parametrize("args, expected", [
    pytest.param([], (2, USAGE, ""), id="no_command_prints_usage"),
    pytest.param(["help"], (0, USAGE, ""), id="help"),
    pytest.param(["--cli", "help", "extra"], (0, USAGE, ""), id="legacy_cli_form"),
    pytest.param(["--cli"], arg_error("--cli 需要一个子命令"), id="cli_alone"),
    pytest.param(["SNIP"], arg_error("未知子命令: SNIP"), id="unknown_command"),
    pytest.param(["settings"], arg_error("settings 需要 get 或 set 子命令"), id="settings_alone"),
    pytest.param(["settings", "set", "--value", "1"], arg_error("--key 需要一个值"), id="no_key"),
    pytest.param(["settings", "set", "--key", "a.b"], arg_error("--value 需要一个值"), id="no_value"),
    pytest.param(["unpin"], arg_error("unpin 需要 --all(单图 unpin 暂不支持)"), id="unpin_alone"),
    pytest.param(["snip", "--rect"], arg_error("--rect 需要一个值"), id="rect_last"),
    pytest.param(["snip", "--rect", "0x10,0,5,5"], arg_error("--rect 需要格式 x,y,w,h(数字),收到:「0x10,0,5,5」"),
                 id="rect_hex_refused"),
    pytest.param(["snip", "--rect", "0x1p3,0,5,5"], arg_error("--rect 需要格式 x,y,w,h(数字),收到:「0x1p3,0,5,5」"),
                 id="rect_hex_float_refused"),
    pytest.param(["snip", "--rect", "1,2,3,4px"], arg_error("--rect 需要格式 x,y,w,h(数字),收到:「1,2,3,4px」"),
                 id="rect_partial_number_refused"),
    pytest.param(["snip", "--format"], arg_error("--format 需要一个值"), id="format_last"),
    pytest.param(["snip", "--quality"], arg_error("--quality 需要一个值"), id="quality_last"),
    pytest.param(["snip", "--quality", "0"], arg_error("--quality 需要 1-100 的整数,收到:「0」"), id="quality_0"),
    pytest.param(["snip", "--out"], arg_error("--out 需要一个值"), id="out_last"),
    pytest.param(["snip", b"--out", b"caf\xe9.png"], arg_error("参数不是有效的 UTF-8"), id="non_utf8_argument"),
    pytest.param(["auth", "whoami"], (1, "", "auth 未知动作: whoami(支持 status | login | logout)\n"),
                 id="auth_unknown_action"),
    pytest.param(["pin", "missing.png"], (1, "", "无法读取图片:missing.png: No such file or directory\n"),
                 id="pin_unreadable_file_starts_nothing"),
])
def test_arguments_give_exact_output_and_exit_code(home, args, expected):
    assert home.run(*args) == expected


def test_snip_without_a_screen_fails_with_capture_message(home):
    assert home.run("snip", "--rect", "0,0,10,10") == (1, "", "snip 失败: 无法捕获屏幕\n")


def pretty(settings: dict) -> str:
    return json.dumps(settings, indent=2, ensure_ascii=False) + "\n"


def with_changes(**groups) -> dict:
    settings = json.loads(json.dumps(DEFAULTS))
    for group, fields in groups.items():
        if isinstance(fields, dict):
            settings[group].update(fields)
        else:
            settings[group] = fields
    return settings


@pytest.mark.parametrize("config, expected", [
    pytest.param(None, DEFAULTS, id="missing_file_gives_defaults"),
    pytest.param("{not json", DEFAULTS, id="damaged_file_gives_defaults"),
    pytest.param(json.dumps({"language": "zh", "theme": 5, "output": {"jpegQuality": 500, "namingTemplate": "截图"},
                             "behavior": {"historyCount": "7"}, "extra": 1}),
                 with_changes(language="zh", output={"namingTemplate": "截图"}), id="normalised"),
])
def test_settings_get_prints_the_normalised_settings(home, config, expected):
    if config is not None:
        home.config.parent.mkdir(parents=True)
        home.config.write_text(config)
    assert home.run("settings", "get") == (0, pretty(expected), "")


@pytest.mark.parametrize("test_mode", [False, True], ids=["outside_test_mode", "in_test_mode"])
def test_settings_use_the_config_named_by_e2e_config_path(home, test_mode):
    """E2E_CONFIG_PATH names config.json for the command line as for the application; the user's own stays as it
    was. A relative path lies in the working directory, and its temporary file beside it."""
    home.config.parent.mkdir(parents=True)
    own = json.dumps({"language": "de"})
    home.config.write_text(own)
    named = home.root / "named.json"
    named.write_text(json.dumps({"language": "ja"}))
    home.env["E2E_CONFIG_PATH"] = "named.json"
    if test_mode:
        home.env["E2E"] = "1"

    assert home.run("settings", "get") == (0, pretty(with_changes(language="ja")), "")
    stored = with_changes(language="ja", output={"jpegQuality": 70})
    assert home.run("settings", "set", "--key", "output.jpegQuality", "--value", "70") == (0, pretty(stored), "")
    assert json.loads(named.read_text()) == stored
    assert home.config.read_text() == own
    assert sorted(p.name for p in home.config.parent.iterdir()) == ["config.json"]

    # Empty, it names nothing: the user's own is used.
    home.env["E2E_CONFIG_PATH"] = ""
    assert home.run("settings", "get") == (0, pretty(with_changes(language="de")), "")


def odd_config(home, kind: str) -> None:
    """Puts something other than a small regular JSON file where config.json belongs."""
    home.config.parent.mkdir(parents=True)
    if kind == "fifo":
        os.mkfifo(home.config)
    elif kind in ("dev_zero", "dev_urandom"):
        home.config.symlink_to("/dev/" + kind[4:])
    elif kind == "oversized":
        home.config.write_text(json.dumps({"language": "zh", "pad": "x" * (50 << 20)}))
    elif kind == "too_deep":
        home.config.write_text("[" * 2_000_000 + "]" * 2_000_000)


ODD_CONFIGS = ["fifo", "dev_zero", "dev_urandom", "oversized", "too_deep"]


@pytest.mark.parametrize("kind", ODD_CONFIGS)
def test_odd_config_gives_defaults_at_once_and_is_set_aside_at_the_next_set(home, kind):
    odd_config(home, kind)
    begin = time.monotonic()
    code, out, _ = home.run("settings", "get")
    assert (code, out) == (0, pretty(DEFAULTS))
    code, out, _ = home.run("settings", "set", "--key", "output.jpegQuality", "--value", "75")
    assert (code, out) == (0, pretty(with_changes(output={"jpegQuality": 75})))
    assert time.monotonic() - begin < 10, "each read is refused at once"
    assert home.config.is_file() and not home.config.is_symlink()
    assert json.loads(home.config.read_text()) == with_changes(output={"jpegQuality": 75})
    backup = home.config.with_name("config.json.bad")
    assert backup.exists() or backup.is_symlink(), "the odd file is kept aside"
    if kind in ("dev_zero", "dev_urandom"):
        assert os.readlink(backup) == "/dev/" + kind[4:]
    elif kind == "fifo":
        assert backup.is_fifo()
    else:
        assert backup.stat().st_size > 1 << 20


def test_a_byte_order_mark_is_read_past_and_dropped_at_the_next_set(home):
    home.config.parent.mkdir(parents=True)
    home.config.write_bytes(b"\xef\xbb\xbf" + json.dumps({"language": "de"}).encode())
    assert home.run("settings", "get") == (0, pretty(with_changes(language="de")), "")
    code, out, _ = home.run("settings", "set", "--key", "output.jpegQuality", "--value", "75")
    assert (code, out) == (0, pretty(with_changes(language="de", output={"jpegQuality": 75})))
    assert home.config.read_bytes()[:1] == b"{"
    assert sorted(p.name for p in home.config.parent.iterdir()) == ["config.json"], "nothing kept aside"


def test_settings_set_refuses_a_config_that_is_a_loop_of_links(home):
    home.config.parent.mkdir(parents=True)
    home.config.symlink_to("loop.json")
    (home.config.parent / "loop.json").symlink_to("config.json")
    assert home.run("settings", "get")[:2] == (0, pretty(DEFAULTS))
    code, _, err = home.run("settings", "set", "--key", "output.jpegQuality", "--value", "75")
    assert code == 1 and "Too many levels of symbolic links" in err
    assert home.config.is_symlink() and os.readlink(home.config) == "loop.json"
    assert sorted(p.name for p in home.config.parent.iterdir()) == ["config.json", "loop.json"]


def test_settings_set_keeps_a_linked_private_config_where_it_is(home):
    """A config.json that is a link into a dotfiles folder, readable by its owner only, stays both."""
    dotfiles = home.root / "dotfiles"
    dotfiles.mkdir()
    real = dotfiles / "varnel.json"
    real.write_text(json.dumps(DEFAULTS))
    real.chmod(0o600)
    home.config.parent.mkdir(parents=True)
    home.config.symlink_to(real)
    code, out, _ = home.run("settings", "set", "--key", "output.jpegQuality", "--value", "75")
    assert (code, out) == (0, pretty(with_changes(output={"jpegQuality": 75})))
    assert home.config.is_symlink() and os.readlink(home.config) == str(real)
    assert json.loads(real.read_text()) == with_changes(output={"jpegQuality": 75})
    assert stat.S_IMODE(real.stat().st_mode) == 0o600
    assert sorted(p.name for p in dotfiles.iterdir()) == ["varnel.json"]
    assert sorted(p.name for p in home.config.parent.iterdir()) == ["config.json"]


@pytest.mark.parametrize("key, value, stored", [
    pytest.param("output.jpegQuality", "75", with_changes(output={"jpegQuality": 75}), id="number"),
    pytest.param("hotkeys.snip", "F2", with_changes(hotkeys={"snip": "F2"}), id="bare_word_is_a_string"),
    pytest.param("behavior.ocrEnabled", "false", with_changes(behavior={"ocrEnabled": False}), id="boolean"),
    pytest.param("behavior.historyCount", "300", DEFAULTS, id="out_of_bounds_normalised"),
])
def test_settings_set_stores_and_prints(home, key, value, stored):
    assert home.run("settings", "set", "--key", key, "--value", value) == (0, pretty(stored), "")
    assert json.loads(home.config.read_text()) == stored
    assert home.run("settings", "get")[1] == pretty(stored)


@pytest.mark.parametrize("key, value, message", [
    pytest.param("output.jpegQuality", "abc", "settings set: output.jpegQuality 需要数字,收到:「abc」",
                 id="string_for_a_number"),
    pytest.param("behavior.ocrEnabled", "1", "settings set: behavior.ocrEnabled 需要布尔值,收到:「1」",
                 id="number_for_a_boolean"),
    pytest.param("output.nope", "1", "settings set: 未知字段 nope", id="unknown_field"),
    pytest.param("foo.bar", "1", "settings set: 未知分组 foo", id="unknown_group"),
    pytest.param("language.x", "1", "settings set: 未知字段 x", id="top_level_text_is_no_group"),
    pytest.param("theme", "dark", "settings set: key 需要形如 output.jpegQuality", id="key_without_dot"),
])
def test_settings_set_refusals_write_nothing(home, key, value, message):
    home.config.parent.mkdir(parents=True)
    original = json.dumps({"output": {"jpegQuality": 80}})
    home.config.write_text(original)
    assert home.run("settings", "set", "--key", key, "--value", value) == (1, "", message + "\n")
    assert home.config.read_text() == original
    assert sorted(p.name for p in home.config.parent.iterdir()) == ["config.json"]


def token_with(claims: dict) -> str:
    payload = base64.urlsafe_b64encode(json.dumps(claims).encode()).rstrip(b"=").decode()
    return f"e30.{payload}.sig"


def signed_in(session: dict) -> str:
    return json.dumps({"account.session": json.dumps(session), "account.pkce.verifier": "{}", "ui.lang": "zh"})


SIGNED_OUT = {"configured": True, "email": None, "lastSyncAt": None, "loggedIn": False}


@pytest.mark.parametrize("snapshot, view", [
    pytest.param(None, SIGNED_OUT, id="no_snapshot"),
    pytest.param("garbage", SIGNED_OUT, id="not_json"),
    pytest.param(signed_in({"access_token": token_with({"email": "a@b.c"}), "expires_in": 60,
                            "obtained_at": 1700000000}),
                 {"configured": True, "email": "a@b.c", "lastSyncAt": 1700000000, "loggedIn": True},
                 id="signed_in_with_email"),
    pytest.param(signed_in({"access_token": "opaque", "expires_in": 60}),
                 {"configured": True, "email": None, "lastSyncAt": 0, "loggedIn": True},
                 id="token_without_dots"),
    pytest.param(json.dumps({"access_token": token_with({"email": "nope"}), "expires_in": 1, "obtained_at": 5}),
                 {"configured": True, "email": None, "lastSyncAt": 5, "loggedIn": True},
                 id="session_at_top_level_email_without_at"),
    pytest.param(signed_in({"access_token": "t", "expires_in": "60"}), SIGNED_OUT, id="wrong_type"),
    pytest.param(json.dumps({"account.session": '{"access_token":"t","expires_in":1,"expires_in":2}'}),
                 SIGNED_OUT, id="member_given_twice"),
])
def test_auth_status_prints_the_account_view(home, snapshot, view):
    if snapshot is not None:
        home.snapshot.parent.mkdir(parents=True)
        home.snapshot.write_text(snapshot)
    assert home.run("auth", "status") == (0, json.dumps(view, indent=2) + "\n", "")
    assert home.run("auth") == (0, json.dumps(view, indent=2) + "\n", "")


def test_auth_logout_twice_keeps_other_members(home):
    home.snapshot.parent.mkdir(parents=True)
    home.snapshot.write_text(signed_in({"access_token": "t", "expires_in": 60}))
    assert home.run("auth", "logout") == (0, "已清除本地登录态。\n", "")
    assert json.loads(home.snapshot.read_text()) == {"ui.lang": "zh"}
    assert home.run("auth", "logout") == (0, "未登录。\n", "")
    assert home.run("auth", "status")[1] == json.dumps(SIGNED_OUT, indent=2) + "\n"


def test_auth_logout_of_the_last_members_deletes_the_file(home):
    home.snapshot.parent.mkdir(parents=True)
    home.snapshot.write_text(json.dumps({"account.session": "{}", "account.pkce.verifier": "{}"}))
    assert home.run("auth", "logout") == (0, "已清除本地登录态。\n", "")
    assert not home.snapshot.exists()


def test_auth_logout_reports_a_failed_delete(home):
    # A file that reads as no JSON object and that no process may delete (procfs refuses it even to root).
    home.env["VARNEL_ACCOUNT_SNAPSHOT"] = "/proc/sys/kernel/hostname"
    code, out, err = home.run("auth", "logout")
    assert (code, out) == (1, "") and err.startswith("auth logout 失败: ") and err.endswith("\n")


def tiny_png() -> bytes:
    def chunk(kind: bytes, data: bytes) -> bytes:
        return len(data).to_bytes(4, "big") + kind + data + zlib.crc32(kind + data).to_bytes(4, "big")
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", (2).to_bytes(4, "big") * 2 + bytes([8, 2, 0, 0, 0]))
            + chunk(b"IDAT", zlib.compress((b"\x00" + b"\xff\x00\x00" * 2) * 2)) + chunk(b"IEND", b""))


# The file is read as pins read files: its format by its extension (PNG, JPEG, TIFF).
@pytest.mark.parametrize("name, content, message", [
    pytest.param("image.png", None, "pin 失败: 打开剪贴板: no X display (DISPLAY is not set)",
                 id="readable_image_without_display"),
    pytest.param("image.gif", b"GIF89a", "无法读取图片:image.gif: unsupported image extension", id="unknown_format"),
    pytest.param("image", tiny_png(), "无法读取图片:image: unsupported image extension", id="no_extension"),
    pytest.param("image.png", b"\x89PNG\r\n\x1a\nbroken", "无法读取图片:image.png: ", id="damaged_png"),
    pytest.param("missing.png", b"", "无法读取图片:missing.png: No such file or directory", id="missing_file"),
    pytest.param("bomb.png", bomb_pngs()["header_claims_30000x30000"], "无法读取图片:bomb.png: image too large",
                 id="image_bomb_refused_from_its_header"),
    pytest.param("fifo.png", None, "无法读取图片:fifo.png: not a regular file", id="fifo_refused_at_once"),
])
def test_pin_failures_before_the_application_starts(home, name, content, message):
    if name == "fifo.png":
        os.mkfifo(home.root / name)
    elif name != "missing.png":
        (home.root / name).write_bytes(tiny_png() if content is None else content)
    code, out, err = home.run("pin", name)
    assert (code, out) == (1, "") and err.startswith(message) and err.endswith("\n") and err.count("\n") == 1
