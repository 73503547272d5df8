"""The page's own files: index.html, the brand images, the bundled fonts, and the window icon."""
import json
import os
import re
import subprocess
import time

from harness import REPO, post, x_window_id, x_windows

BRAND = os.path.join(REPO, "ui", "public", "brand")
state = {}


def prepare(env, tmp):
    # The desktop's folder handler: a script that writes down what it was asked to open.
    opened = os.path.join(tmp, "opened")
    script = os.path.join(tmp, "record-folder")
    with open(script, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{opened}'\n")
    os.chmod(script, 0o755)
    apps = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "record-folder.desktop"), "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName=Record folder\nExec={script} %u\n"
                "MimeType=inode/directory;\n")
    with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\ninode/directory=record-folder.desktop\n")
    state["opened"] = opened


def fetch_bytes(d, path):
    """Answers {type, bytes} of one file served to the page."""
    return d.async_js(f"""
      const r = await fetch({json.dumps(path)});
      return {{status: r.status, type: r.headers.get('content-type'),
               bytes: Array.from(new Uint8Array(await r.arrayBuffer()))}};""")


def check_index_html(d, env):
    page = d.async_js("""
      const text = await (await fetch('/index.html')).text();
      const doc = new DOMParser().parseFromString(text, 'text/html');
      const html = doc.documentElement;
      return {
        className: html.className, lang: html.lang, title: doc.title,
        roots: doc.querySelectorAll('#root').length,
        icons: [...doc.querySelectorAll('link[rel~="icon"], link[rel="apple-touch-icon"]')]
          .map(l => [l.rel, l.getAttribute('href'), l.getAttribute('sizes')]),
        modules: [...doc.querySelectorAll('script[type="module"]')].map(s => s.getAttribute('src')),
        sheets: [...doc.querySelectorAll('link[rel="stylesheet"]')].map(l => l.getAttribute('href')),
      };""")
    assert page["className"] == "dark" and page["lang"] == "en", page
    assert page["title"] == "Movane", page
    assert page["roots"] == 1, page
    hrefs = {href.lstrip("."): rel for rel, href, _ in page["icons"]}
    for href in ("/favicon.ico", "/favicon.svg", "/brand/movane-32.png"):
        assert hrefs.get(href) == "icon", page["icons"]
    assert hrefs.get("/brand/movane-180.png") == "apple-touch-icon", page["icons"]
    assert len(page["modules"]) == 1 and re.fullmatch(r"\./assets/index-[\w-]+\.js", page["modules"][0]), page
    assert len(page["sheets"]) == 1 and re.fullmatch(r"\./assets/index-[\w-]+\.css", page["sheets"][0]), page
    # The live document is the same page.
    assert d.js("return document.documentElement.className === 'dark' && document.documentElement.lang === 'en'")


def check_favicon_svg_is_the_icon(d, env):
    with open(os.path.join(BRAND, "movane-icon.svg"), "rb") as f:
        source = list(f.read())
    favicon, icon = fetch_bytes(d, "/favicon.svg"), fetch_bytes(d, "/brand/movane-icon.svg")
    for served in (favicon, icon):
        assert served["status"] == 200 and served["type"] == "image/svg+xml", served["type"]
        assert served["bytes"] == source
    text = bytes(source).decode()
    assert 'viewBox="0 0 1024 1024"' in text and "#1C1C1E" in text and "#3C3C3E" in text, text


def check_mark_svg(d, env):
    mark = fetch_bytes(d, "/brand/movane-mark.svg")
    assert mark["status"] == 200 and mark["type"] == "image/svg+xml", mark["type"]
    text = bytes(mark["bytes"]).decode()
    assert "#ECE9E2" in text and "#45D483" in text, text


def check_png_sizes(d, env):
    sizes = d.async_js("""
      const out = {};
      for (const size of [32, 180, 192, 512]) {
        const path = `/brand/movane-${size}.png`;
        const r = await fetch(path);
        const bitmap = await createImageBitmap(await r.blob());
        out[size] = [r.headers.get('content-type'), bitmap.width, bitmap.height];
      }
      return out;""")
    for size in (32, 180, 192, 512):
        assert sizes[str(size)] == ["image/png", size, size], sizes


def check_favicon_ico(d, env):
    ico = fetch_bytes(d, "/favicon.ico")
    assert ico["status"] == 200 and ico["type"] == "image/x-icon", ico["type"]
    b = ico["bytes"]
    assert b[0:4] == [0, 0, 1, 0], b[:6]  # an icon directory
    count = b[4] | b[5] << 8
    widths = sorted(b[6 + 16 * i] for i in range(count))
    assert widths == [16, 32, 48], widths
    # The browser can decode it.
    assert d.async_js("const b = await (await fetch('/favicon.ico')).blob();"
                      "return (await createImageBitmap(b)).width > 0;")


def check_fonts_hashed_under_assets(d, env):
    urls = d.async_js("""
      const sheet = document.querySelector('link[rel="stylesheet"]').href;
      const css = await (await fetch(sheet)).text();
      const urls = [...css.matchAll(/url\\(([^)]+\\.woff2)\\)/g)].map(m => new URL(m[1], sheet).pathname);
      const out = [];
      for (const u of urls) out.push([u, (await fetch(u)).headers.get('content-type')]);
      return out;""")
    paths = [u for u, _ in urls]
    for subset in ("latin", "latin-ext", "cyrillic", "cyrillic-ext"):
        pattern = rf"/assets/martian-mono-{subset}-wdth-normal-[\w-]{{8}}\.woff2"
        assert sum(1 for p in paths if re.fullmatch(pattern, p)) == 1, (subset, paths)
    assert any(re.fullmatch(r"/assets/inter-latin-wght-normal-[\w-]{8}\.woff2", p) for p in paths), paths
    assert all(t == "font/woff2" for _, t in urls), urls


def check_fonts_load(d, env):
    # One character of each subset: Latin, Latin Extended, Cyrillic, Cyrillic Extended.
    loaded = d.async_js("""
      const mono = await document.fonts.load('16px "Martian Mono Variable"', 'A\\u0141\\u0416\\u04B8');
      const ui = await document.fonts.load('16px "Inter Variable"', 'A');
      await document.fonts.ready;
      return {
        mono: mono.map(f => [f.family, f.status, f.unicodeRange]),
        ui: ui.map(f => [f.family, f.status]),
        faces: [...document.fonts].filter(f => f.status === 'loaded').map(f => f.family),
      };""")
    mono = loaded["mono"]
    assert len(mono) == 4 and all(f[0].strip("'\"") == "Martian Mono Variable" and f[1] == "loaded" for f in mono), mono
    assert len({f[2] for f in mono}) == 4, mono
    assert loaded["ui"] and all(f[0].strip("'\"") == "Inter Variable" and f[1] == "loaded" for f in loaded["ui"]), loaded
    # Text set in the font measures differently from the fallback, so it really renders.
    widths = d.js("""
      const c = document.createElement('canvas').getContext('2d');
      const w = font => { c.font = font; return c.measureText('Movane 0123 iiii WWWW').width; };
      return [w('16px "Martian Mono Variable"'), w('16px serif'), w('16px "Inter Variable"')];""")
    assert widths[0] != widths[1] and widths[2] != widths[1], widths


def check_window_icon(d, env):
    title = "E2E Window Icon"
    assert post(d, "movaneWindow", {"op": "setTitle", "title": title}) == {"ok": "null"}
    wid = None
    for _ in range(50):
        wid = x_window_id(env["DISPLAY"], title)
        if wid:
            break
        time.sleep(0.1)
    assert wid, x_windows(env["DISPLAY"])
    props = subprocess.run(["xprop", "-display", env["DISPLAY"], "-id", wid, "_NET_WM_ICON"],
                           capture_output=True, text=True).stdout
    sizes = re.findall(r"Icon \((\d+) x (\d+)\)", props)
    assert ("32", "32") in sizes and all(w == h for w, h in sizes), props[:500]


def check_reveal_item_opens_its_folder_without_a_file_manager(d, env):
    # No session bus here, so no file manager answers ShowItems: the item's folder opens instead.
    folder = os.path.join(env["HOME"], "reveal me")
    os.makedirs(folder, exist_ok=True)
    item = os.path.join(folder, "notes.txt")
    with open(item, "w") as f:
        f.write("notes\n")
    assert post(d, "movaneOpener", {"op": "revealItemInDir", "path": item}) == {"ok": "null"}
    end = time.time() + 15
    while time.time() < end and not os.path.exists(state["opened"]):
        time.sleep(0.1)
    with open(state["opened"]) as f:
        assert f.read() == folder + "\n"  # GIO hands a local folder to the handler as its path
    missing = os.path.join(folder, "gone.txt")
    assert post(d, "movaneOpener", {"op": "revealItemInDir", "path": missing}) == \
        {"err": f"Cannot show {missing}: no such file or folder"}


CHECKS = [
    check_index_html, check_favicon_svg_is_the_icon, check_mark_svg, check_png_sizes, check_favicon_ico,
    check_fonts_hashed_under_assets, check_fonts_load, check_window_icon,
    check_reveal_item_opens_its_folder_without_a_file_manager,
]
