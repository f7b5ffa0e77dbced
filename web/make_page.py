#!/usr/bin/python3
"""Makes the one self-contained page: the template with the compiled search (its WebAssembly
inside it) and the page's script inline, and a Content-Security-Policy that lets in exactly that
script and the template's style, and nothing from anywhere else. Its first comment gives
lzhstrip's own licence (the project's LICENSE) and names what it carries of others' code: the
emscripten runtime's JavaScript and musl's strlen, with the licence that COPYRIGHT, emscripten's
copyright file, gives them (in Debian's machine-readable form, the paragraph for all of
emscripten's files with the licences it names, and musl's; else the file whole).

    make_page.py TEMPLATE SEARCH_JS PAGE_JS OUTPUT VERSION EMSCRIPTEN COPYRIGHT

VERSION is lzhstrip's, EMSCRIPTEN names the emscripten that built the search.
"""
import base64
import hashlib
import os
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


def musl_licence(copyright_text):
    """The paragraph of a copyright file of Debian's format for emscripten's musl, or ""."""
    return next((p for p in copyright_text.split("\n\n") if re.match(r"Files:\s*system/lib/libc/musl/\*\s*\n", p)), "")


def notice(version, emscripten, copyright_path):
    with open(copyright_path, encoding="utf-8") as f:
        copyright_text = f.read()
    licence, musl = runtime_licence(copyright_text), musl_licence(copyright_text)
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "LICENSE"), encoding="utf-8") as f:
        own = f.read().strip()
    # SPDX names: Debian's copyright files call MIT "Expat".
    text = (f"lzhstrip {version}, the browser page. lzhstrip is under the MIT licence (SPDX: MIT):\n\n{own}\n\n"
            f"Besides lzhstrip's own code, the archive search compiled to WebAssembly, it carries the\n"
            f"JavaScript runtime of {emscripten}, which built the search, under MIT OR NCSA,\n"
            f"and musl's strlen (MIT), compiled into the search from emscripten's copy of musl,\n"
            f"as {copyright_path} gives them:\n\n{licence}\n" + (f"\n{musl}\n" if musl else ""))
    if "-->" in text or "--!>" in text:
        raise SystemExit(f"{copyright_path} holds what would end an HTML comment")
    return f"<!--\n{text}-->\n"


def main():
    if len(sys.argv) != 8:
        raise SystemExit(__doc__)
    template, search_js, page_js, output, version, emscripten, copyright_path = sys.argv[1:]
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
    page = page.replace("<html", notice(version, emscripten, copyright_path) + "<html", 1)
    with open(output, "w", encoding="utf-8", newline="\n") as f:
        f.write(page)


if __name__ == "__main__":
    main()
