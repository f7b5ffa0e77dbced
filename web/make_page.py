#!/usr/bin/python3
"""Makes the one self-contained page: the template with the compiled search (its WebAssembly
inside it) and the page's script inline, and a Content-Security-Policy that lets in exactly that
script and the template's style, and nothing from anywhere else. Its first comment names what
it carries of others' code: the emscripten runtime's JavaScript, with the licence that
COPYRIGHT, emscripten's copyright file, gives it (in Debian's machine-readable form, the
paragraph for all of emscripten's files and the licences it names; else the file whole); and
lhasa's decoders, with lhasa's notice (LHASA_COPYING).

    make_page.py TEMPLATE SEARCH_JS PAGE_JS OUTPUT VERSION EMSCRIPTEN COPYRIGHT LHASA_VERSION LHASA_COPYING

VERSION is lzhstrip's, EMSCRIPTEN names the emscripten that built the search, LHASA_VERSION is a
file whose line names the lhasa source package the decoders were built from.
"""
import base64
import hashlib
import re
import sys


def digest(text):
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode("utf-8")).digest()).decode() + "'"


def runtime_licence(copyright_text):
    """From a copyright file of Debian's format, the paragraph for every file ("Files: *") and
    the licence paragraphs it names; from any other, the whole text."""
    paragraphs = copyright_text.split("\n\n")
    everything = next((p for p in paragraphs if re.match(r"Files:\s*\*\s*\n\S", p)), None)
    if everything is None:
        return copyright_text.strip()
    licence = re.search(r"^License: (.*)$", everything, re.M).group(1)
    names = re.split(r" or | and ", licence)
    texts = [p for p in paragraphs if re.match(r"License: (\S+)\n", p) and p.split("\n", 1)[0][9:] in names]
    return "\n\n".join([everything] + list(dict.fromkeys(texts)))


def notice(version, emscripten, copyright_path, lhasa_version_path, lhasa_copying_path):
    with open(copyright_path, encoding="utf-8") as f:
        licence = runtime_licence(f.read())
    with open(lhasa_version_path, encoding="utf-8") as f:
        lhasa = f.read().strip()
    with open(lhasa_copying_path, encoding="utf-8") as f:
        lhasa_licence = f.read().strip()
    text = (f"lzhstrip {version}, the browser page. Besides lzhstrip's own code, the archive search compiled\n"
            f"to WebAssembly, it carries the JavaScript runtime of {emscripten}, which built the search,\n"
            f"under this licence, as {copyright_path} gives it:\n\n{licence}\n\n"
            f"It carries the decoders of {lhasa}, compiled to WebAssembly with the search,\n"
            f"under this licence, as lhasa's COPYING gives it:\n\n{lhasa_licence}\n")
    if "-->" in text or "--!>" in text:
        raise SystemExit(f"{copyright_path} holds what would end an HTML comment")
    return f"<!--\n{text}-->\n"


def main():
    if len(sys.argv) != 10:
        raise SystemExit(__doc__)
    template, search_js, page_js, output, version, emscripten, copyright_path, lhasa_version, lhasa_copying = sys.argv[1:]
    with open(template, encoding="utf-8") as f:
        page = f.read().replace("@VERSION@", version)
    with open(search_js, encoding="utf-8") as f, open(page_js, encoding="utf-8") as g:
        script = "\n" + f.read().strip() + "\n\n" + g.read().strip() + "\n"
    style = re.search(r"<style>(.*?)</style>", page, re.S).group(1)
    # The compiled search is instantiated from bytes: 'wasm-unsafe-eval' allows that, and no
    # other code from a string.
    policy = (f"default-src 'none'; script-src {digest(script)} 'wasm-unsafe-eval'; style-src {digest(style)}; "
              "base-uri 'none'; form-action 'none'")
    page = page.replace("@CONTENT_SECURITY_POLICY@", policy).replace("@SCRIPT@", script)
    page = page.replace("<html", notice(version, emscripten, copyright_path, lhasa_version, lhasa_copying) + "<html", 1)
    with open(output, "w", encoding="utf-8", newline="\n") as f:
        f.write(page)


if __name__ == "__main__":
    main()
